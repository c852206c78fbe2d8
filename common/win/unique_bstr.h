// Owner of one BSTR. The free call comes with the owner, so a program that loads automation
// only for a while (the wrapper's configuration read) needs no import of it.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <utility>

namespace kvd {

class UniqueBstr {
public:
    using FreeFunction = void(WINAPI*)(BSTR);

    explicit UniqueBstr(FreeFunction free) noexcept : free_(free) {}
    UniqueBstr(FreeFunction free, BSTR b) noexcept : free_(free), b_(b) {}
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;
    ~UniqueBstr() { reset(); }

    BSTR get() const noexcept { return b_; }
    BSTR release() noexcept { return std::exchange(b_, nullptr); }
    void reset(BSTR b = nullptr) noexcept {
        if (b_ != nullptr) free_(b_);
        b_ = b;
    }
    // For out-parameters: frees what is held and hands out the slot.
    BSTR* put() noexcept {
        reset();
        return &b_;
    }

private:
    FreeFunction free_;
    BSTR b_ = nullptr;
};

}  // namespace kvd
