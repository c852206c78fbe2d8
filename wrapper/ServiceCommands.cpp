// The status command through the Service Control Manager.
#include "ServiceCommands.h"

#include <string>

#include "Commands.h"
#include "ConsoleTexts.h"
#include "VelmoraService.h"
#include "runtime/ConsoleOutput.h"
#include "win/unique_handle.h"

namespace {

void Write(const std::wstring& text) { WriteConsoleText(STD_OUTPUT_HANDLE, text); }

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// "Service "NAME"" to begin a sentence.
std::wstring Subject(const VelmoraService& s) { return L"Service " + Quoted(s.ServiceName); }

std::wstring Words(DWORD state) {
    const wchar_t* words = kvd::StateWords(state);
    return words ? words : L"in state " + std::to_wstring(state);
}

// The service opened with the access given; on failure the error is printed (a service
// that is not installed says so) and returned.
DWORD Open(const VelmoraService& s, DWORD access, kvd::ScHandle& service) {
    kvd::ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        const DWORD error = GetLastError();
        PrintSystemMessage(error);
        return error;
    }
    service.reset(OpenServiceW(manager.get(), s.ServiceName, access));
    if (service) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_DOES_NOT_EXIST)
        Write(Subject(s) + L" is not installed.\n");
    else
        PrintSystemMessage(error);
    return error;
}

DWORD Query(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                             sizeof status, &needed))
        return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    PrintSystemMessage(error);
    return error;
}

}  // namespace

DWORD ShowStatus(const VelmoraService& s) {
    kvd::ScHandle service;
    if (const DWORD error = Open(s, SERVICE_QUERY_STATUS, service)) return error;
    SERVICE_STATUS_PROCESS status{};
    if (const DWORD error = Query(service.get(), status)) return error;
    Write(Subject(s) + L": " + Words(status.dwCurrentState) + L".\n");
    return ERROR_SUCCESS;
}
