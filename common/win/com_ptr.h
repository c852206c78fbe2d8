// One COM interface reference, released when its owner goes: the handle owner with
// Release as the close call.
#pragma once

#include "win/unique_handle.h"

namespace kvd {

namespace detail {
template <typename T>
BOOL WINAPI ReleaseCom(T* p) {
    p->Release();
    return TRUE;
}
}  // namespace detail

template <typename T>
class ComPtr : public UniqueHandle<NullTraits<T*, detail::ReleaseCom<T>>> {
public:
    using UniqueHandle<NullTraits<T*, detail::ReleaseCom<T>>>::UniqueHandle;
    T* operator->() const noexcept { return this->get(); }
};

}  // namespace kvd
