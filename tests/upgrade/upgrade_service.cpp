// A service for the service-control tests, and small child behaviours for the launch tests.
//   upgrade_service.exe service SECONDS   the service: a stop request is answered with
//                                         STOP_PENDING and STOPPED follows SECONDS later
//                                         (0: at once; "never": it stays pending;
//                                         "block": the handler never answers the stop)
//   upgrade_service.exe exit CODE         ends with that exit code
//   upgrade_service.exe sleep MS          ends with 0 after MS milliseconds
//   upgrade_service.exe cwd FILE          writes its current folder to FILE (UTF-16)
#include <windows.h>

#include <cstdlib>
#include <string>

#include "win/unique_handle.h"

namespace {
SERVICE_STATUS_HANDLE g_status = nullptr;
SERVICE_STATUS g_st{
    SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
HANDLE g_stop = nullptr;
long g_stopSeconds = 0;  // < 0: never
bool g_blockStop = false;

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control == SERVICE_CONTROL_STOP) {
        if (g_blockStop) Sleep(INFINITE);
        g_st.dwCurrentState = SERVICE_STOP_PENDING;
        g_st.dwWaitHint = 60000;
        SetServiceStatus(g_status, &g_st);
        SetEvent(g_stop);
        return NO_ERROR;
    }
    if (control == SERVICE_CONTROL_INTERROGATE) {
        SetServiceStatus(g_status, &g_st);
        return NO_ERROR;
    }
    return ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI Main(DWORD, LPWSTR*) {
    g_status = RegisterServiceCtrlHandlerExW(L"", Handler, nullptr);
    if (!g_status) return;
    g_st.dwCurrentState = SERVICE_RUNNING;
    SetServiceStatus(g_status, &g_st);
    WaitForSingleObject(g_stop, INFINITE);
    if (g_stopSeconds < 0) Sleep(INFINITE);
    Sleep(DWORD(g_stopSeconds) * 1000);
    g_st.dwCurrentState = SERVICE_STOPPED;
    g_st.dwWaitHint = 0;
    SetServiceStatus(g_status, &g_st);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring verb = argc >= 3 ? argv[1] : L"";
    if (verb == L"service") {
        const std::wstring how = argv[2];
        g_blockStop = how == L"block";
        g_stopSeconds = how == L"never" ? -1 : std::wcstol(argv[2], nullptr, 10);
        g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        wchar_t name[] = L"";
        SERVICE_TABLE_ENTRYW table[] = {{name, Main}, {nullptr, nullptr}};
        return StartServiceCtrlDispatcherW(table) ? 0 : int(GetLastError());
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
