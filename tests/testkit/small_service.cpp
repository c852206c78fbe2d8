/*
 * Runs one service whose end can be shaped by the caller: normal, delayed, never finished, or
 * failed while starting. RunSmallService stores the options and creates the stop event before the
 * dispatcher starts, because Main and Handler both read them. Main reports RUNNING and sleeps on
 * the event; Handler reports STOP_PENDING and sets it, and Main then reports STOPPED.
 */
#include "small_service.h"

#include "win/unique_handle.h"

namespace testkit {

namespace {

SERVICE_STATUS_HANDLE g_status = nullptr;
SERVICE_STATUS g_st{
    SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
// Manual-reset, so a stop that arrives before Main begins to wait is not lost.
kvd::Handle g_stopped;
SmallServiceStop g_stop;

void RecordControl(DWORD control) {
    kvd::RegKey k;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\KvdTestbed", 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, k.put(), nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(k.get(), L"LastControl", 0, REG_DWORD, reinterpret_cast<BYTE*>(&control),
                   sizeof control);
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control == SERVICE_CONTROL_STOP) {
        // Blocks before any status is reported, so the service still counts as RUNNING while the
        // sender waits for an answer.
        if (g_stop.block) Sleep(INFINITE);
        g_st.dwCurrentState = SERVICE_STOP_PENDING;
        g_st.dwWaitHint = 60000;
        SetServiceStatus(g_status, &g_st);
        SetEvent(g_stopped.get());
        return NO_ERROR;
    }
    if (control == SERVICE_CONTROL_INTERROGATE) {
        SetServiceStatus(g_status, &g_st);
        return NO_ERROR;
    }
    if (control >= 128 && control <= 255) {
        RecordControl(control);
        return NO_ERROR;
    }
    return ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI Main(DWORD, LPWSTR*) {
    g_status = RegisterServiceCtrlHandlerExW(L"", Handler, nullptr);
    if (!g_status) return;
    if (g_stop.ownCode) {
        // Pending a moment first: a service that never got going fails StartService itself.
        g_st.dwWaitHint = 5000;
        SetServiceStatus(g_status, &g_st);
        Sleep(1000);
        g_st.dwCurrentState = SERVICE_STOPPED;
        g_st.dwWaitHint = 0;
        // This code tells the Service Control Manager to take the real reason from
        // dwServiceSpecificExitCode.
        g_st.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        g_st.dwServiceSpecificExitCode = g_stop.ownCode;
        SetServiceStatus(g_status, &g_st);
        return;
    }
    g_st.dwCurrentState = SERVICE_RUNNING;
    SetServiceStatus(g_status, &g_st);
    WaitForSingleObject(g_stopped.get(), INFINITE);
    if (g_stop.never) Sleep(INFINITE);
    Sleep(g_stop.seconds * 1000);
    g_st.dwCurrentState = SERVICE_STOPPED;
    g_st.dwWaitHint = 0;
    SetServiceStatus(g_status, &g_st);
}

}  // namespace

int RunSmallService(const SmallServiceStop& stop) {
    g_stop = stop;
    g_stopped.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    wchar_t name[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{name, Main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : int(GetLastError());
}

}  // namespace testkit
