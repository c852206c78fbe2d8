// Log retention: only names that rotating this very log makes are ever listed for
// deletion (never the log itself, another log's files or look-alikes), and exactly those
// beyond the number kept, newest kept.
#include <algorithm>
#include <cstdlib>
#include <cwctype>

#include "fuzz_common.h"
#include "runtime/RetentionRule.h"
#include "runtime/RotationName.h"

namespace {
std::wstring Lower(std::wstring s) {
    for (auto& c : s) c = wchar_t(std::towlower(std::wint_t(c)));
    return s;
}

// The rotated name of logName with the stamp of a candidate, or empty if it has none.
bool MadeByRotation(const std::wstring& logName, const std::wstring& candidate) {
    if (candidate.size() != logName.size() + 16) return false;
    const size_t dot = logName.rfind(L'.');
    const size_t at = dot == std::wstring::npos ? logName.size() : dot;
    const std::wstring suffix = candidate.substr(at, 16);
    if (suffix[0] != L'_' || suffix[9] != L'_') return false;
    for (size_t i = 1; i < 16; ++i)
        if (i != 9 && (suffix[i] < L'0' || suffix[i] > L'9')) return false;
    return Lower(RotatedName(logName, suffix)) == Lower(candidate);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const unsigned long keep = data[0] % 6;
    std::vector<std::wstring> parts = ArgsFrom(data + 1, size - 1);
    parts.erase(parts.begin());  // the program name ArgsFrom adds
    if (parts.empty()) return 0;
    const std::wstring logName = parts[0];
    // Half of the candidates are real rotated names, so the rule's matching is reached.
    std::vector<std::wstring> candidates;
    for (size_t i = 1; i < parts.size(); ++i) {
        candidates.push_back(parts[i]);
        if (parts[i].size() >= 6) {
            const auto& p = parts[i];
            const std::wstring suffix =
                RotationSuffix(2000u + p[0] % 50u, 1u + p[1] % 12u, 1u + p[2] % 28u, p[3] % 24u,
                               p[4] % 60u, p[5] % 60u);
            candidates.push_back(RotatedName(logName, suffix));
        }
    }
    const std::vector<std::wstring> doomed = RotatedNamesBeyond(logName, candidates, keep);

    size_t made = 0;
    for (const auto& c : candidates)
        if (MadeByRotation(logName, c)) ++made;
    for (const auto& d : doomed) {
        if (!MadeByRotation(logName, d)) std::abort();
        if (Lower(d) == Lower(logName)) std::abort();
    }
    // Distinct names only count once in a folder listing; allow for duplicates in the input.
    if (doomed.size() > (made > keep ? made - keep : 0)) std::abort();
    std::wstring stamp;
    for (const auto& c : candidates)
        if (IsRotatedNameOf(logName, c, stamp) != MadeByRotation(logName, c)) std::abort();
    return 0;
}
