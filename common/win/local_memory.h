// Owner of memory that a Windows call allocated with LocalAlloc and leaves to the caller
// (FormatMessageW's buffer, a converted security descriptor).
#pragma once

#include <windows.h>

#include "win/unique_handle.h"

namespace kvd {

template <typename T>
struct LocalMemoryTraits {
    using Type = T*;
    static T* invalid() noexcept { return nullptr; }
    static void close(T* p) noexcept { LocalFree(p); }
};

template <typename T = void>
using LocalMemory = UniqueHandle<LocalMemoryTraits<T>>;

}  // namespace kvd
