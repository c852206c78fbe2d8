// Writing an embedded package: every byte comes from the resource the loader mapped, never
// from a second read of the executable file (which may have been replaced meanwhile).
#include "EmbeddedPackage.h"

#include "win/unique_handle.h"

namespace {
// Finds an RCDATA resource in the running executable and copies it to a file. WriteEmbeddedPackage
// opens the target first, gets pointer and size from FindEmbeddedPackage, then writes from that
// memory in pieces of at most kChunk bytes. Both return 0 or a Windows error code, and
// IsMissingResource picks out the codes that mean the resource is not there.
constexpr DWORD kChunk = 4u << 20;
}  // namespace

bool IsMissingResource(DWORD code) {
    return code == ERROR_RESOURCE_DATA_NOT_FOUND || code == ERROR_RESOURCE_TYPE_NOT_FOUND ||
           code == ERROR_RESOURCE_NAME_NOT_FOUND;
}

DWORD FindEmbeddedPackage(int resourceId, const BYTE*& data, DWORD& size) {
    data = nullptr;
    size = 0;
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC res = FindResourceW(self, MAKEINTRESOURCEW(resourceId), RT_RCDATA);
    if (!res) return GetLastError();
    HGLOBAL loaded = LoadResource(self, res);
    const BYTE* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    // The last error can be 0 here, which callers would read as success, so a fixed code takes its
    // place.
    if (!bytes) return GetLastError() ? GetLastError() : ERROR_RESOURCE_DATA_NOT_FOUND;
    data = bytes;
    size = SizeofResource(self, res);
    return 0;
}

DWORD WriteEmbeddedPackage(int resourceId, const std::wstring& path) {
    kvd::FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return GetLastError();
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (const DWORD error = FindEmbeddedPackage(resourceId, data, size)) return error;
    for (DWORD done = 0; done < size;) {
        const DWORD want = size - done < kChunk ? size - done : kChunk;
        DWORD wrote = 0;
        if (!WriteFile(file.get(), data + done, want, &wrote, nullptr)) return GetLastError();
        if (wrote != want) return ERROR_WRITE_FAULT;
        done += wrote;
    }
    return file.close();
}
