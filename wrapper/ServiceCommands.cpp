// The status and restart commands through the Service Control Manager, and validate.
#include "ServiceCommands.h"

#include <string>

#include "Commands.h"
#include "ConfigRules.h"
#include "ConsoleTexts.h"
#include "Extensions.h"
#include "VelmoraService.h"
#include "runtime/ConsoleOutput.h"
#include "runtime/Supervision.h"
#include "win/unique_handle.h"

namespace {

void Write(const std::wstring& text) { WriteConsoleText(STD_OUTPUT_HANDLE, text); }

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// "Service "NAME"" to begin a sentence, "service "NAME"" within one.
std::wstring Subject(const VelmoraService& s) { return L"Service " + Quoted(s.ServiceName); }
std::wstring Object(const VelmoraService& s) { return L"service " + Quoted(s.ServiceName); }

std::wstring Words(DWORD state) {
    const wchar_t* words = kvd::StateWords(state);
    return words ? words : L"in state " + std::to_wstring(state);
}

constexpr DWORD PollMs = 200;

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

// Polls until done(state) holds; ERROR_SERVICE_REQUEST_TIMEOUT when timeoutMs ran out
// first, or the error of a query (printed).
template <typename Done>
DWORD WaitUntil(SC_HANDLE service, DWORD timeoutMs, Done done, SERVICE_STATUS_PROCESS& status) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (const DWORD error = Query(service, status)) return error;
        if (done(status.dwCurrentState)) return ERROR_SUCCESS;
        if (GetTickCount64() >= deadline) return ERROR_SERVICE_REQUEST_TIMEOUT;
        Sleep(PollMs);
    }
}

DWORD TimedOut(const std::wstring& what, DWORD timeoutMs, DWORD state) {
    Write(what + L" within " + std::to_wstring(timeoutMs / 1000) + L" seconds (it is " +
          Words(state) + L").\n");
    PrintSystemMessage(ERROR_SERVICE_REQUEST_TIMEOUT);
    return ERROR_SERVICE_REQUEST_TIMEOUT;
}

bool Settled(DWORD state) {
    return state != SERVICE_START_PENDING && state != SERVICE_CONTINUE_PENDING &&
           state != SERVICE_PAUSE_PENDING;
}

}  // namespace

DWORD RestartStopWaitMs(std::uint32_t stopTimeoutSeconds, std::uint32_t ctrlCTimeoutSeconds) {
    const DWORD seconds = stopTimeoutSeconds ? stopTimeoutSeconds : RestartStopDefaultSeconds;
    // The longest timeouts leave no room for the margin in 32 bits.
    const ULONGLONG ms =
        (ULONGLONG(seconds) + ctrlCTimeoutSeconds) * 1000u + RestartStopMarginMs;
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
    DWORD result = WaitUntil(service.get(), RestartStartWaitMs, Settled, status);
    if (result == ERROR_SERVICE_REQUEST_TIMEOUT)
        return TimedOut(Subject(s) + L" did not settle", RestartStartWaitMs,
                        status.dwCurrentState);
    if (result) return result;

    if (status.dwCurrentState == SERVICE_STOPPED) {
        Write(Subject(s) + L" is not running.\n");
    } else {
        Write(L"Stopping " + Object(s) + L".\n");
        SERVICE_STATUS ignored{};
        if (status.dwCurrentState != SERVICE_STOP_PENDING &&
            !ControlService(service.get(), SERVICE_CONTROL_STOP, &ignored)) {
            const DWORD error = GetLastError();
            // Stopped meanwhile, or a handler slower than the manager's patience: the wait
            // below tells.
            if (error != ERROR_SERVICE_NOT_ACTIVE && error != ERROR_SERVICE_REQUEST_TIMEOUT) {
                PrintSystemMessage(error);
                return error;
            }
        }
        const DWORD stopWait = RestartStopWaitMs(s.Extensions.StopTimeout, s.Extensions.CtrlCTimeout);
        result = WaitUntil(
            service.get(), stopWait, [](DWORD state) { return state == SERVICE_STOPPED; },
            status);
        if (result == ERROR_SERVICE_REQUEST_TIMEOUT)
            return TimedOut(Subject(s) + L" did not stop", stopWait, status.dwCurrentState);
        if (result) return result;
        Write(Subject(s) + L" stopped.\n");
    }

    Write(L"Starting " + Object(s) + L".\n");
    if (!StartServiceW(service.get(), 0, nullptr)) {
        const DWORD error = GetLastError();
        if (error != ERROR_SERVICE_ALREADY_RUNNING) {
            PrintSystemMessage(error);
            return error;
        }
    }
    result = WaitUntil(
        service.get(), RestartStartWaitMs,
        [](DWORD state) { return state == SERVICE_RUNNING || state == SERVICE_STOPPED; }, status);
    if (result == ERROR_SERVICE_REQUEST_TIMEOUT)
        return TimedOut(Subject(s) + L" did not start", RestartStartWaitMs,
                        status.dwCurrentState);
    if (result) return result;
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
        const DWORD error =
            status.dwWin32ExitCode ? status.dwWin32ExitCode : DWORD(ERROR_PROCESS_ABORTED);
        PrintSystemMessage(error);
        return error;
    }
    Write(Subject(s) + L" is running.\n");
    return ERROR_SUCCESS;
}

int ShowSettings(const VelmoraService& s) {
    auto line = [](const std::wstring& what, const std::wstring& value) {
        Write(what + L": " + value + L"\n");
    };
    auto commandLine = [&](const std::wstring& argument) {
        return BuildCommandLine(s.CommandPrefix, s.Executable, argument);
    };
    auto seconds = [](std::uint32_t n) {
        return n ? std::to_wstring(n) + L" seconds" : std::wstring(L"none");
    };

    line(L"Configuration file", Quoted(s.ConfigPath));
    line(L"Service name", Quoted(s.ServiceName));
    line(L"Display name", Quoted(kvd::ShownName(s.DisplayName, s.Description)));
    line(L"Description", Quoted(s.Description));
    line(L"Dependencies", s.Dependencies.empty() ? L"none" : Quoted(s.Dependencies));
    line(L"Account", s.ServiceAccount.empty() ? L"LocalSystem" : Quoted(s.ServiceAccount));
    if (s.PasswordGiven) line(L"Password", L"********");
    line(L"Start command line", commandLine(s.StartArgument));
    line(L"Stop command line", IsKillKeyword(s.StopArgument)
                                   ? std::wstring(L"none, the server is terminated")
                                   : commandLine(s.StopArgument));
    if (s.PauseArgument.empty() || s.ContinueArgument.empty()) {
        line(L"Pause and continue", L"not accepted");
    } else {
        line(L"Pause command line", commandLine(s.PauseArgument));
        line(L"Continue command line", commandLine(s.ContinueArgument));
    }
    line(L"Working folder", s.WorkingDir.empty() ? L"the wrapper's own" : Quoted(s.WorkingDir));
    line(L"Error log", Quoted(s.ErrLogPath));
    line(L"Output log", Quoted(s.OutLogPath));
    line(L"Wrapper log", Quoted(s.WrapperLogPath));
    for (const auto& entry : s.RotateLogs)
        line(L"Rotated log file", Quoted(entry->Path) + L", size cutoff " +
                                      std::to_wstring(entry->SizeCutoff) + L" bytes");
    const kvd::ServiceExtensions& x = s.Extensions;
    line(L"Stop timeout", seconds(x.StopTimeout));
    line(L"Kill tree", x.KillTree ? L"true" : L"false");
    line(L"Log retention",
         x.LogRetention ? std::to_wstring(x.LogRetention) + L" rotated files per log"
                        : std::wstring(L"none, every rotated file is kept"));
    line(L"Restart delay", seconds(x.RestartDelay));
    line(L"Standard input", x.StdinNul ? L"the NUL device" : L"a pipe that is never written");
    line(L"Ctrl+C timeout", seconds(x.CtrlCTimeout));
    for (const kvd::EnvironmentVariable& v : s.Environment) line(L"Environment variable", v.Name);
    Write(L"The configuration is valid.\n");
    return 0;
}
