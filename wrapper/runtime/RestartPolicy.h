// How long to wait before starting a server again that ended by itself. Plain rules, no
// Windows calls.
#pragma once

#include <cstdint>

class RestartPolicy {
public:
    // Runs shorter than this count as a crash loop and double the next delay.
    static constexpr std::uint64_t ShortRunMs = 60 * 1000;
    // Doubling stops here (a configured delay above it stays as configured).
    static constexpr std::uint32_t MaxDoubledSeconds = 300;

    explicit RestartPolicy(std::uint32_t delaySeconds) : Base(delaySeconds), Next(delaySeconds) {}

    bool Enabled() const { return Base != 0; }
    // The delay before the restart that follows a run of ranMs: the configured delay
    // after a run of a minute or more, else the delay the previous short runs built up.
    std::uint32_t DelayAfter(std::uint64_t ranMs);

private:
    std::uint32_t Base;
    std::uint32_t Next;
};
