// How long to wait before starting a server again that ended by itself.
#include "runtime/RestartPolicy.h"

std::uint32_t RestartPolicy::DelayAfter(std::uint64_t ranMs) {
    if (ranMs >= ShortRunMs) Next = Base;
    const std::uint32_t now = Next;
    if (ranMs < ShortRunMs && Next < MaxDoubledSeconds) {
        const std::uint32_t doubled = Next * 2;
        Next = doubled < MaxDoubledSeconds ? doubled : MaxDoubledSeconds;
    }
    return now;
}
