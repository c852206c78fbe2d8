// The packages that the bootstrapper carries as RCDATA resources of its own module.
#pragma once

#include <windows.h>

#include <string>

// The resource's bytes as the loader mapped them: 0, or the lookup's Windows error code
// (see IsMissingResource), with data null and size 0.
DWORD FindEmbeddedPackage(int resourceId, const BYTE*& data, DWORD& size);

// Creates (or truncates) the file by its wide path, so folder names outside the ANSI code
// page work, then writes all bytes of the resource, taken from the mapped resource only.
// Returns 0 when the whole package was written, else the Windows error code of what
// failed; a missing resource leaves the file empty and gives that lookup's error.
DWORD WriteEmbeddedPackage(int resourceId, const std::wstring& path);

bool IsMissingResource(DWORD code);
