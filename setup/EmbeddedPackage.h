// Writing a package that the bootstrapper carries as an RCDATA resource to a file.
#pragma once

#include <windows.h>

#include <string>

// Creates (or truncates) the file by its wide path, so folder names outside the ANSI code
// page work, then writes all bytes of the resource. Returns 0 when the whole package was
// written, else the Windows error code of what failed; a missing resource leaves the file
// empty and gives that lookup's error (see IsMissingResource).
DWORD WriteEmbeddedPackage(int resourceId, const std::wstring& path);

bool IsMissingResource(DWORD code);
