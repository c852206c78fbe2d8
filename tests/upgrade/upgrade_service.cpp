// A service for the service-control tests, and small child behaviours for the launch tests.
//   upgrade_service.exe service SECONDS   the service: a stop request is answered with
//                                         STOP_PENDING and STOPPED follows SECONDS later
//                                         (0: at once; "never": it stays pending;
//                                         "block": the handler never answers the stop)
//   upgrade_service.exe exit CODE         ends with that exit code
//   upgrade_service.exe sleep MS          ends with 0 after MS milliseconds
//   upgrade_service.exe cwd FILE          writes its current folder to FILE (UTF-16)
// The service is the test kit's small service (small_service.h).
#include <windows.h>

#include <cstdlib>
#include <string>

#include "small_service.h"
#include "win/unique_handle.h"

int wmain(int argc, wchar_t** argv) {
    const std::wstring verb = argc >= 3 ? argv[1] : L"";
    if (verb == L"service") {
        const std::wstring how = argv[2];
        testkit::SmallServiceStop stop;
        stop.block = how == L"block";
        stop.never = how == L"never";
        if (!stop.block && !stop.never) stop.seconds = DWORD(std::wcstoul(argv[2], nullptr, 10));
        return testkit::RunSmallService(stop);
    }
    if (verb == L"sleep") {
        Sleep(DWORD(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    if (verb == L"exit") return int(std::wcstoul(argv[2], nullptr, 10));
    if (verb == L"cwd") {
        wchar_t dir[MAX_PATH];
        const DWORD n = GetCurrentDirectoryW(MAX_PATH, dir);
        kvd::FileHandle f(
            CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        if (!f) return 1;
        DWORD written = 0;
        return WriteFile(f.get(), dir, n * sizeof(wchar_t), &written, nullptr) ? 0 : 2;
    }
    return 87;
}
