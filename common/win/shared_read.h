// A file opened for reading while others keep writing, renaming or deleting it (a log in
// use, a configuration an editor holds).
#pragma once

#include <windows.h>

#include <string>

#include "win/unique_handle.h"

namespace kvd {

// Not valid when the file cannot be opened, with GetLastError telling why.
inline FileHandle OpenSharedRead(const std::wstring& path, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return FileHandle(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, flags, nullptr));
}

}  // namespace kvd
