// The status and restart commands, through the Service Control Manager.
#include "ServiceCommands.h"

#include <string>

#include "Console.h"
#include "ConsoleTexts.h"
#include "VelmoraService.h"
#include "win/unique_handle.h"

namespace {

// "Service "NAME"" to begin a sentence, "service "NAME"" within one.
std::wstring Subject(const VelmoraService& s) { return L"Service " + kvd::Quoted(s.ServiceName); }
std::wstring Object(const VelmoraService& s) { return L"service " + kvd::Quoted(s.ServiceName); }

// A state that StateWords does not know is shown by its number, since a null pointer must not
// reach the string.
std::wstring Words(DWORD state) {
    const wchar_t* words = kvd::StateWords(state);
    return words ? words : L"in state " + std::to_wstring(state);
}

// The pause between two state queries; a wait can overrun its limit by about this long.
constexpr DWORD PollMs = 200;

// The service opened with the access given; on failure the error is printed (a service
// that is not installed says so) and returned.
DWORD Open(const VelmoraService& s, DWORD access, kvd::ScHandle& service) {
    kvd::ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return PrintAndReturn(GetLastError());
    service.reset(OpenServiceW(manager.get(), s.ServiceName, access));
    if (service) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    if (error != ERROR_SERVICE_DOES_NOT_EXIST) return PrintAndReturn(error);
    Write(Subject(s) + L" is not installed.\n");
    return error;
}

DWORD Query(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                             sizeof status, &needed))
        return ERROR_SUCCESS;
    return PrintAndReturn(GetLastError());
}

// Polls until done(status) holds. When timeoutMs runs out first, prints "<what> within N
// seconds (it is <state>)." and the system's text, and returns 1053; a query's error is
// printed and returned.
template <typename Done>
DWORD WaitUntil(SC_HANDLE service, DWORD timeoutMs, Done done, const std::wstring& what,
                SERVICE_STATUS_PROCESS& status) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (const DWORD error = Query(service, status)) return error;
        if (done(status)) return ERROR_SUCCESS;
        if (GetTickCount64() >= deadline) break;
        Sleep(PollMs);
    }
    Write(what + L" within " + std::to_wstring(timeoutMs / 1000) + L" seconds (it is " +
          Words(status.dwCurrentState) + L").\n");
    return PrintAndReturn(ERROR_SERVICE_REQUEST_TIMEOUT);
}

bool Settled(const SERVICE_STATUS_PROCESS& status) {
    const DWORD state = status.dwCurrentState;
    return state != SERVICE_START_PENDING && state != SERVICE_CONTINUE_PENDING &&
           state != SERVICE_PAUSE_PENDING;
}

bool RunningOrStopped(const SERVICE_STATUS_PROCESS& status) {
    return status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_STOPPED;
}

}  // namespace

DWORD RestartStopWaitMs(std::uint32_t stopTimeoutSeconds, std::uint32_t ctrlCTimeoutSeconds) {
    const DWORD seconds = stopTimeoutSeconds ? stopTimeoutSeconds : RestartStopDefaultSeconds;
    // The longest timeouts leave no room for the margin in 32 bits.
    const ULONGLONG ms = (ULONGLONG(seconds) + ctrlCTimeoutSeconds) * 1000u + RestartStopMarginMs;
    return ms < MAXDWORD ? DWORD(ms) : MAXDWORD - 1;
}

DWORD ShowStatus(const VelmoraService& s) {
    kvd::ScHandle service;
    if (const DWORD error = Open(s, SERVICE_QUERY_STATUS, service)) return error;
    SERVICE_STATUS_PROCESS status{};
    if (const DWORD error = Query(service.get(), status)) return error;
    Write(Subject(s) + L": " + Words(status.dwCurrentState) + L".\n");
    return ERROR_SUCCESS;
}

DWORD RestartService(const VelmoraService& s) {
    kvd::ScHandle service;
    if (const DWORD error =
            Open(s, SERVICE_QUERY_STATUS | SERVICE_STOP | SERVICE_START, service))
        return error;
    SERVICE_STATUS_PROCESS status{};
    // A start, pause or continue in progress ends before the stop is asked for.
    if (const DWORD error = WaitUntil(service.get(), RestartStartWaitMs, Settled,
                                      Subject(s) + L" did not settle", status))
        return error;

    if (status.dwCurrentState == SERVICE_STOPPED) {
        Write(Subject(s) + L" is not running.\n");
    } else {
        Write(L"Stopping " + Object(s) + L".\n");
        // Another caller may stop the service and start it again between two looks:
        // starting, or another process, is as much a stop gone through as STOPPED itself.
        const DWORD stoppingPid = status.dwProcessId;
        auto wentThroughStop = [stoppingPid](const SERVICE_STATUS_PROCESS& now) {
            return now.dwCurrentState == SERVICE_STOPPED ||
                   now.dwCurrentState == SERVICE_START_PENDING ||
                   (now.dwProcessId != 0 && now.dwProcessId != stoppingPid);
        };
        SERVICE_STATUS ignored{};
        if (status.dwCurrentState != SERVICE_STOP_PENDING &&
            !ControlService(service.get(), SERVICE_CONTROL_STOP, &ignored)) {
            const DWORD error = GetLastError();
            // Stopped or stopping meanwhile (for another caller the stop is refused, or under
            // Wine finds the ending process's pipe broken), or a handler slower than the
            // manager's patience: the wait below tells.
            if (error != ERROR_SERVICE_NOT_ACTIVE && error != ERROR_SERVICE_REQUEST_TIMEOUT) {
                SERVICE_STATUS_PROCESS now{};
                if (const DWORD queried = Query(service.get(), now)) return queried;
                if (now.dwCurrentState != SERVICE_STOP_PENDING && !wentThroughStop(now))
                    return PrintAndReturn(error);
            }
        }
        const DWORD stopWait =
            RestartStopWaitMs(s.Extensions.StopTimeout, s.Extensions.CtrlCTimeout);
        if (const DWORD error = WaitUntil(service.get(), stopWait, wentThroughStop,
                                          Subject(s) + L" did not stop", status))
            return error;
        Write(Subject(s) + L" stopped.\n");
    }

    Write(L"Starting " + Object(s) + L".\n");
    // Already running or starting: another caller's start, which is waited for as ours.
    if (!StartServiceW(service.get(), 0, nullptr)) {
        const DWORD error = GetLastError();
        if (error != ERROR_SERVICE_ALREADY_RUNNING) return PrintAndReturn(error);
    }
    if (const DWORD error = WaitUntil(service.get(), RestartStartWaitMs, RunningOrStopped,
                                      Subject(s) + L" did not start", status))
        return error;
    if (status.dwCurrentState == SERVICE_STOPPED) {
        Write(Subject(s) + L" stopped again while it was starting.\n");
        if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
            // The service's own code means nothing to the system's message table.
            PrintSystemMessage(ERROR_SERVICE_SPECIFIC_ERROR);
            Write(L"The service's own code is " +
                  std::to_wstring(status.dwServiceSpecificExitCode) + L".\n");
            return status.dwServiceSpecificExitCode ? status.dwServiceSpecificExitCode
                                                    : DWORD(ERROR_SERVICE_SPECIFIC_ERROR);
        }
        return PrintAndReturn(status.dwWin32ExitCode ? status.dwWin32ExitCode
                                                     : DWORD(ERROR_PROCESS_ABORTED));
    }
    Write(Subject(s) + L" is running.\n");
    return ERROR_SUCCESS;
}
