// Owner of memory that a Windows call allocated with LocalAlloc and leaves to the caller
// (FormatMessageW's buffer, a converted security descriptor).
#pragma once

#include <windows.h>

#include "win/unique_handle.h"

namespace kvd {

namespace detail {
template <typename T>
BOOL WINAPI FreeLocal(T* p) {
    return LocalFree(p) == nullptr;
}
}  // namespace detail

template <typename T = void>
using LocalMemory = UniqueHandle<NullTraits<T*, detail::FreeLocal<T>>>;

}  // namespace kvd
