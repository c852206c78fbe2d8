// Protected folders, checked and held files, and a delete that never follows a link.
#include "upgrade/ProtectedFiles.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <vector>

#include "win/local_memory.h"

namespace {

// Owner Administrators; full access for SYSTEM and Administrators only, inherited by
// everything made inside; nothing inherited from the (user-writable) parent.
const wchar_t kProtectedSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr DWORD kChunk = 4u << 20;
constexpr int kAttempts = 3;

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

DWORD Attributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

bool IsTrustedSid(PSID sid) {
    return sid && (IsWellKnownSid(sid, WinLocalSystemSid) ||
                   IsWellKnownSid(sid, WinBuiltinAdministratorsSid));
}

// Owned by SYSTEM or Administrators, with a protected list that lets no one else in.
bool IsProtectedFolder(HANDLE folder) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    kvd::LocalMemory<> own(sd);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!IsTrustedSid(owner) || !dacl || !GetSecurityDescriptorControl(sd, &control, &revision) ||
        !(control & SE_DACL_PROTECTED))
        return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return false;
        if (ace->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        PSID who = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (!IsTrustedSid(who)) return false;
    }
    return true;
}

// Opens a folder by name without following a link, and without delete sharing.
kvd::FileHandle HoldFolder(const std::wstring& path, DWORD extraAccess) {
    return kvd::FileHandle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | READ_CONTROL |
                                                         SYNCHRONIZE | extraAccess,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                       nullptr));
}

// The held object is a folder and no link, both by its handle and by its name (Wine
// reports a link only by name).
bool HeldIsPlainFolder(HANDLE held, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(held, &info)) return false;
    const DWORD byName = Attributes(path);
    const DWORD want = FILE_ATTRIBUTE_DIRECTORY;
    return (info.dwFileAttributes & (want | FILE_ATTRIBUTE_REPARSE_POINT)) == want &&
           byName != INVALID_FILE_ATTRIBUTES &&
           (byName & (want | FILE_ATTRIBUTE_REPARSE_POINT)) == want;
}

const wchar_t kAsideMark[] = L".moved-";

std::wstring AsideName(const std::wstring& path) {
    static LONG counter = 0;  // two renames within one tick get two names
    return path + kAsideMark + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount()) + L"-" +
           std::to_wstring(InterlockedIncrement(&counter));
}

// Renames whatever is at the path (a link itself, not its target) to a fresh name.
DWORD MoveAside(const std::wstring& path, std::wstring& aside) {
    aside = AsideName(path);
    return MoveFileExW(path.c_str(), aside.c_str(), 0) ? 0 : GetLastError();
}

DWORD RemoveLink(const std::wstring& path, DWORD attributes) {
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                                 : DeleteFileW(path.c_str());
    return removed ? 0 : GetLastError();
}

}  // namespace

bool IsLinkByName(const std::wstring& path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

DWORD MakeProtectedFolder(const std::wstring& path, ForeignFolder foreign, HeldFolder& out) {
    kvd::LocalMemory<> sd;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedSddl, SDDL_REVISION_1,
                                                              sd.put(), nullptr))
        return GetLastError();
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};

    DWORD error = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const DWORD a = Attributes(path);
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
            // A link is removed as a link; a rename could move what it points at.
            if ((error = RemoveLink(path, a)) != 0) return error;
        } else if (a != INVALID_FILE_ATTRIBUTES) {
            if (a & FILE_ATTRIBUTE_DIRECTORY) {
                kvd::FileHandle held = HoldFolder(path, 0);
                if (held && HeldIsPlainFolder(held.get(), path) && IsProtectedFolder(held.get())) {
                    out.path = path;
                    out.handle = std::move(held);
                    return 0;
                }
            }
            std::wstring aside;
            if ((error = MoveAside(path, aside)) != 0) return error;
            if (foreign == ForeignFolder::MoveAsideAndDelete) DeleteTreeNoFollow(aside);
        }
        if (!CreateDirectoryW(path.c_str(), &sa)) {
            error = GetLastError();
            if (error == ERROR_ALREADY_EXISTS) continue;  // someone was quicker: look again
            return error;
        }
        kvd::FileHandle held = HoldFolder(path, 0);
        if (!held) return GetLastError();
        // Between making and holding it the folder could have been swapped for a link.
        if (!HeldIsPlainFolder(held.get(), path)) {
            error = ERROR_ACCESS_DENIED;
            continue;
        }
        out.path = path;
        out.handle = std::move(held);
        return 0;
    }
    return error;
}

DWORD WriteHeldFile(HeldFolder folder, const std::wstring& fileName, const BYTE* data,
                    DWORD size, HeldFile& out) {
    if (const DWORD error = WriteHeldFileIn(folder, fileName, data, size, out)) return error;
    out.folder = std::move(folder);
    return 0;
}

size_t RemoveMovedAside(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    const std::wstring parent = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW fd;
    {
        kvd::FindHandle find(FindFirstFileW((path + kAsideMark + L"*").c_str(), &fd));
        if (!find) return 0;
        do {
            found.push_back(parent + fd.cFileName);
        } while (FindNextFileW(find.get(), &fd));
    }
    size_t left = 0;
    for (const std::wstring& aside : found)
        if (DeleteTreeNoFollow(aside) != 0) ++left;
    return left;
}

DWORD WriteHeldFileIn(const HeldFolder& folder, const std::wstring& fileName, const BYTE* data,
                      DWORD size, HeldFile& out) {
    const std::wstring path = folder.path + L"\\" + fileName;
    // A file of that name (maybe held open by someone) goes aside: whoever holds it keeps
    // a handle to the old file, not to what we write.
    std::wstring aside;
    if (Attributes(path) != INVALID_FILE_ATTRIBUTES && MoveAside(path, aside) != 0) {
        aside.clear();
        if (!DeleteFileW(path.c_str())) return GetLastError();
    }
    const auto restore = [&] {
        if (!aside.empty()) MoveFileExW(aside.c_str(), path.c_str(), 0);
    };
    {
        kvd::FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                         CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr));
        if (!file) {
            const DWORD error = GetLastError();
            restore();
            return error;
        }
        for (DWORD done = 0; done < size;) {
            const DWORD want = size - done < kChunk ? size - done : kChunk;
            DWORD wrote = 0;
            // A short write is carried on: on a full volume the next one says so (112).
            SetLastError(0);
            if (!WriteFile(file.get(), data + done, want, &wrote, nullptr) || wrote == 0) {
                const DWORD error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
                file.reset();
                DeleteFileW(path.c_str());
                restore();
                return error;
            }
            done += wrote;
        }
        if (const DWORD error = file.close()) {
            DeleteFileW(path.c_str());
            restore();
            return error;
        }
    }
    // Held for reading with read sharing only: from here on no one can open it to write,
    // and a writer that came in before this open makes it fail.
    kvd::FileHandle held(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                     nullptr));
    if (!held) return GetLastError();
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(held.get(), &length)) return GetLastError();
    if (length.QuadPart != LONGLONG(size) || IsLinkByName(path)) return ERROR_FILE_CORRUPT;
    std::vector<BYTE> buffer(size < kChunk ? size : kChunk);
    for (DWORD done = 0; done < size;) {
        const DWORD want = size - done < kChunk ? size - done : kChunk;
        DWORD got = 0;
        if (!ReadFile(held.get(), buffer.data(), want, &got, nullptr)) return GetLastError();
        if (got != want || std::memcmp(buffer.data(), data + done, want) != 0)
            return ERROR_FILE_CORRUPT;
        done += got;
    }
    LARGE_INTEGER start{};
    SetFilePointerEx(held.get(), start, nullptr, FILE_BEGIN);
    if (!aside.empty()) DeleteFileW(aside.c_str());
    out.path = path;
    out.handle = std::move(held);
    return 0;
}

DWORD DeleteTreeNoFollow(const std::wstring& path, std::vector<Remained>* remained) {
    const auto left = [&](DWORD error) {
        if (error && remained) remained->push_back(Remained{path, error});
        return error;
    };
    const DWORD a = Attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return IsMissing(error) ? 0 : left(error);
    }
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return left(RemoveLink(path, a));
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        return left(DeleteFileW(path.c_str()) ? 0 : GetLastError());
    }
    // Held while it is emptied, so that it cannot be swapped for a link meanwhile. The
    // handle asks for no delete access, or the search below could not open the folder.
    {
        kvd::FileHandle held = HoldFolder(path, 0);
        if (!held) return left(GetLastError());
        if (!HeldIsPlainFolder(held.get(), path)) return left(ERROR_ACCESS_DENIED);
        DWORD first = 0;
        WIN32_FIND_DATAW fd;
        kvd::FindHandle find(FindFirstFileW((path + L"\\*").c_str(), &fd));
        if (!find) return left(GetLastError());
        do {
            const std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            const DWORD error = DeleteTreeNoFollow(path + L"\\" + name, remained);
            if (error && !first) first = error;
        } while (FindNextFileW(find.get(), &fd));
        if (first) return first;  // what stayed inside is named already
    }
    // Removes an empty folder, or a link put in its place since: never anything behind one.
    if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_DIRECTORY);
    return left(RemoveDirectoryW(path.c_str()) ? 0 : GetLastError());
}
