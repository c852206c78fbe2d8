// Where the system's own programs are.
#pragma once

#include <windows.h>

#include <string>

namespace kvd {

// Full path of a program in the system folder (sc.exe, cmd.exe); empty (with GetLastError
// set) when the system folder cannot be found, for such a program is never looked for
// anywhere else.
inline std::wstring SystemProgramPath(const wchar_t* fileName) {
    std::wstring dir(MAX_PATH, L'\0');
    UINT n = GetSystemDirectoryW(&dir[0], static_cast<UINT>(dir.size()));
    if (n >= dir.size()) {  // the size needed, terminator included
        dir.assign(n, L'\0');
        n = GetSystemDirectoryW(&dir[0], static_cast<UINT>(dir.size()));
    }
    if (n == 0 || n >= dir.size()) {
        if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_PATH_NOT_FOUND);
        return std::wstring();
    }
    dir.resize(n);
    if (dir.back() != L'\\') dir += L'\\';
    return dir + fileName;
}

}  // namespace kvd
