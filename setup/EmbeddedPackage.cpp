// Writing an embedded package: one buffer at a time from the executable file.
#include "EmbeddedPackage.h"

#include <cstring>
#include <vector>

#include "win/unique_handle.h"

namespace {

// Where a block of this module's image lies in the executable file; false when the
// section table does not say.
bool FileOffsetInImage(HMODULE module, const BYTE* p, DWORD size, LONGLONG& offset) {
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (!base || dos->e_magic != IMAGE_DOS_SIGNATURE || p < base) return false;
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
    const ULONGLONG rva = ULONGLONG(p - base);
    const IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++sec) {
        if (rva >= sec->VirtualAddress &&
            rva + size <= ULONGLONG(sec->VirtualAddress) + sec->SizeOfRawData) {
            offset = LONGLONG(rva - sec->VirtualAddress + sec->PointerToRawData);
            return true;
        }
    }
    return false;
}

// The executable file opened for reading at offset, or an empty handle.
kvd::FileHandle OpenImageAt(LONGLONG offset) {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
    if (n == 0 || n >= path.size()) return kvd::FileHandle();
    path.resize(n);
    kvd::FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (file && !SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) file.reset();
    return file;
}

}  // namespace

bool IsMissingResource(DWORD code) {
    return code == ERROR_RESOURCE_DATA_NOT_FOUND || code == ERROR_RESOURCE_TYPE_NOT_FOUND ||
           code == ERROR_RESOURCE_NAME_NOT_FOUND;
}

DWORD WriteEmbeddedPackage(int resourceId, const std::wstring& path) {
    kvd::FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return GetLastError();

    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC res = FindResourceW(self, MAKEINTRESOURCEW(resourceId), RT_RCDATA);
    if (!res) return GetLastError();
    HGLOBAL loaded = LoadResource(self, res);
    const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    if (!data) return GetLastError() ? GetLastError() : ERROR_RESOURCE_DATA_NOT_FOUND;
    const DWORD size = SizeofResource(self, res);

    // The bytes are read from the executable file where the image says they lie, so the
    // package passes through one buffer instead of bringing all its pages into memory; the
    // mapped resource serves when the file cannot be read (or does not match).
    LONGLONG offset = 0;
    kvd::FileHandle image;
    if (FileOffsetInImage(self, data, size, offset)) image = OpenImageAt(offset);
    const DWORD kChunk = 4u << 20;
    std::vector<BYTE> buffer(image ? kChunk : 0);
    DWORD done = 0;
    while (done < size) {
        const DWORD want = size - done < kChunk ? size - done : kChunk;
        const BYTE* from = data + done;
        if (image) {
            DWORD got = 0;
            const bool read =
                ReadFile(image.get(), buffer.data(), want, &got, nullptr) && got == want;
            if (read && (done > 0 || std::memcmp(buffer.data(), from, want) == 0))
                from = buffer.data();
            else
                image.reset();
        }
        DWORD wrote = 0;
        if (!WriteFile(file.get(), from, want, &wrote, nullptr)) return GetLastError();
        if (wrote != want) return ERROR_WRITE_FAULT;
        done += wrote;
    }
    if (!CloseHandle(file.release())) return GetLastError();
    return ERROR_SUCCESS;
}
