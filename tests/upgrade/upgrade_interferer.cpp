// An ordinary program of the same user that gets in the bootstrapper's way, until it is
// ended:
//   upgrade_interferer hold PATH none|read   holds a file or folder open with that sharing
//   upgrade_interferer remake FOLDER         makes the folder again whenever it is gone
//   upgrade_interferer sit                   only waits (started in a folder, it keeps that
//                                            folder as its current one, as a console does)
//   upgrade_interferer mutex NAME MS         owns the named mutex for MS milliseconds (as
//                                            an installation in progress holds its own),
//                                            then lets it go and waits
// Once in the way it sets the event KvdInterfererReady.PID.
#include <windows.h>

#include <string>

#include "win/unique_handle.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring command = argv[1];
    kvd::Handle ready(CreateEventW(
        nullptr, TRUE, FALSE,
        (L"KvdInterfererReady." + std::to_wstring(GetCurrentProcessId())).c_str()));
    const DWORD limitMs = 15 * 60 * 1000;  // never outlives a test by long
    if (command == L"hold" && argc >= 4) {
        const DWORD share = std::wstring(argv[3]) == L"read" ? FILE_SHARE_READ : 0;
        kvd::FileHandle held(CreateFileW(argv[2], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!held) return int(GetLastError());
        SetEvent(ready.get());
        Sleep(limitMs);
        return 0;
    }
    if (command == L"remake" && argc >= 3) {
        const DWORD start = GetTickCount();
        CreateDirectoryW(argv[2], nullptr);
        SetEvent(ready.get());
        while (GetTickCount() - start < limitMs) {
            if (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES)
                CreateDirectoryW(argv[2], nullptr);
            else
                SwitchToThread();
        }
        return 0;
    }
    if (command == L"mutex" && argc >= 4) {
        kvd::Handle mutex(CreateMutexW(nullptr, TRUE, argv[2]));
        if (!mutex) return int(GetLastError());
        SetEvent(ready.get());
        Sleep(DWORD(_wtoi(argv[3])));
        ReleaseMutex(mutex.get());
        Sleep(limitMs);
        return 0;
    }
    if (command == L"sit") {
        SetEvent(ready.get());
        Sleep(limitMs);
        return 0;
    }
    return 2;
}
