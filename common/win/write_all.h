// Every byte to a file or pipe handle, however many writes that takes.
#pragma once

#include <windows.h>

#include <string>

namespace kvd {

// False when a write fails or takes nothing. Each write hands over at most piece bytes.
inline bool WriteAll(HANDLE h, const std::string& bytes, DWORD piece = MAXDWORD) {
    for (size_t done = 0; done < bytes.size();) {
        const size_t left = bytes.size() - done;
        DWORD written = 0;
        if (!WriteFile(h, bytes.data() + done, left < piece ? DWORD(left) : piece, &written,
                       nullptr) ||
            written == 0)
            return false;
        done += written;
    }
    return true;
}

}  // namespace kvd
