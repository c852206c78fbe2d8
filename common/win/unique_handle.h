// One owner type for every Windows handle: the close function is part of the type.
#pragma once

#include <windows.h>

#include <utility>

namespace kvd {

// Traits give the invalid value and the close call of one handle kind.
template <typename T, BOOL(WINAPI* Close)(T)>
struct NullTraits {
    using Type = T;
    static T invalid() noexcept { return nullptr; }
    static BOOL close(T h) noexcept { return Close(h); }
};
template <BOOL(WINAPI* Close)(HANDLE)>
struct InvalidValueTraits {
    using Type = HANDLE;
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static BOOL close(HANDLE h) noexcept { return Close(h); }
};

// Closing keeps GetLastError intact, so a code read after cleanup is still the caller's.
template <typename Traits>
class UniqueHandle {
public:
    using Type = typename Traits::Type;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(Type h) noexcept : h_(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Type get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return valid(); }
    bool valid() const noexcept { return h_ != Traits::invalid() && h_ != Type(); }

    Type release() noexcept { return std::exchange(h_, Traits::invalid()); }
    void reset(Type h = Traits::invalid()) noexcept {
        if (valid()) {
            const DWORD saved = GetLastError();
            Traits::close(h_);
            SetLastError(saved);
        }
        h_ = h;
    }
    // Closes what is held and says how that went: 0 or the close's Windows code (a file's
    // last write can fail only there). Nothing held gives 0.
    DWORD close() noexcept {
        if (!valid()) return 0;
        return Traits::close(release()) ? 0 : GetLastError();
    }
    // For out-parameters: closes what is held and hands out the slot.
    Type* put() noexcept {
        reset();
        return &h_;
    }

private:
    Type h_ = Traits::invalid();
};

namespace detail {
inline BOOL WINAPI CloseRegKey(HKEY k) { return RegCloseKey(k) == ERROR_SUCCESS; }
inline BOOL WINAPI CloseFind(HANDLE h) { return FindClose(h); }
}  // namespace detail

// Kernel objects where null means "none" (processes, threads, events, mutexes, pipes, jobs).
using Handle = UniqueHandle<NullTraits<HANDLE, CloseHandle>>;
// File handles, where INVALID_HANDLE_VALUE means "none" (null is treated as none too).
using FileHandle = UniqueHandle<InvalidValueTraits<CloseHandle>>;
using FindHandle = UniqueHandle<InvalidValueTraits<detail::CloseFind>>;
using RegKey = UniqueHandle<NullTraits<HKEY, detail::CloseRegKey>>;
using ScHandle = UniqueHandle<NullTraits<SC_HANDLE, CloseServiceHandle>>;

// Both handles of a created process.
struct ProcessHandles {
    Handle process;
    Handle thread;
    DWORD processId = 0;

    static ProcessHandles From(const PROCESS_INFORMATION& pi) {
        ProcessHandles p;
        p.process.reset(pi.hProcess);
        p.thread.reset(pi.hThread);
        p.processId = pi.dwProcessId;
        return p;
    }
};

}  // namespace kvd
