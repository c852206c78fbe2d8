// A tiny service for the testbed's own tests and wherever a service must only run, and a
// command line to drive services (a stop sent from a process of its own, say).
//   kvd_test_service.exe service            the service itself (as installed)
//   kvd_test_service.exe create NAME        installs NAME running "this.exe service"
//   kvd_test_service.exe start|stop|delete NAME
//   kvd_test_service.exe state NAME         prints the state number, e.g. 4 for RUNNING
// The service records each user control it receives in
// HKLM\Software\KvdTestbed\LastControl.
#include <windows.h>

#include <cstdio>
#include <string>

#include "win/unique_handle.h"

namespace {
SERVICE_STATUS_HANDLE g_status = nullptr;
SERVICE_STATUS g_st{
    SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
HANDLE g_stop = nullptr;

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control == SERVICE_CONTROL_STOP) {
        g_st.dwCurrentState = SERVICE_STOP_PENDING;
        SetServiceStatus(g_status, &g_st);
        SetEvent(g_stop);
        return NO_ERROR;
    }
    if (control == SERVICE_CONTROL_INTERROGATE) {
        SetServiceStatus(g_status, &g_st);
        return NO_ERROR;
    }
    if (control >= 128 && control <= 255) {
        HKEY k = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\KvdTestbed", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &k, nullptr) == ERROR_SUCCESS) {
            RegSetValueExW(k, L"LastControl", 0, REG_DWORD, reinterpret_cast<BYTE*>(&control),
                           sizeof control);
            RegCloseKey(k);
        }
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
    g_st.dwCurrentState = SERVICE_STOPPED;
    SetServiceStatus(g_status, &g_st);
}

int Cli(const std::wstring& verb, const std::wstring& name) {
    kvd::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) return int(GetLastError());
    if (verb == L"create") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const std::wstring path = L"\"" + std::wstring(self) + L"\" service";
        kvd::ScHandle s(CreateServiceW(scm.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr));
        return s ? 0 : int(GetLastError());
    }
    kvd::ScHandle s(OpenServiceW(scm.get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (!s) return int(GetLastError());
    SERVICE_STATUS st{};
    if (verb == L"start") return StartServiceW(s.get(), 0, nullptr) ? 0 : int(GetLastError());
    if (verb == L"stop")
        return ControlService(s.get(), SERVICE_CONTROL_STOP, &st) ? 0 : int(GetLastError());
    if (verb == L"delete") return DeleteService(s.get()) ? 0 : int(GetLastError());
    if (verb == L"state") {
        if (!QueryServiceStatus(s.get(), &st)) return int(GetLastError());
        std::printf("%lu\n", st.dwCurrentState);
        return 0;
    }
    return 87;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"service") {
        g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        wchar_t name[] = L"";
        SERVICE_TABLE_ENTRYW table[] = {{name, Main}, {nullptr, nullptr}};
        return StartServiceCtrlDispatcherW(table) ? 0 : int(GetLastError());
    }
    if (argc == 3) return Cli(argv[1], argv[2]);
    std::fprintf(stderr,
                 "usage: kvd_test_service.exe service | create|start|stop|delete|state NAME\n");
    return 87;
}
