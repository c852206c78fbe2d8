// The temporary folder as the process sees it (TMP, TEMP, or the Windows folder's own).
#pragma once

#include <windows.h>

#include <string>

namespace kvd {

// Always ends in a backslash (a lone one when Windows gives none); also a folder longer than
// 260 characters comes back whole.
inline std::wstring TempDirectory() {
    std::wstring dir(MAX_PATH, L'\0');
    DWORD n = GetTempPathW(DWORD(dir.size()), &dir[0]);
    if (n > dir.size()) {  // longer than the usual buffer: ask again with room for it
        dir.assign(n, L'\0');
        n = GetTempPathW(DWORD(dir.size()), &dir[0]);
        if (n >= dir.size()) n = 0;
    }
    dir.resize(n);
    if (dir.empty() || dir.back() != L'\\') dir += L'\\';
    return dir;
}

}  // namespace kvd
