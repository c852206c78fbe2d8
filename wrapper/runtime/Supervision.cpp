// The service behaviour: run the server for the life of the service, pass stop, pause
// and continue on to it, rotate its extra logs, and write progress to the wrapper log.
#include "runtime/Supervision.h"

#include <process.h>

#include <cwchar>

#include "runtime/LogFiles.h"
#include "runtime/LogRetention.h"
#include "runtime/SupervisedService.h"
#include "win/system_path.h"
#include "win/unique_handle.h"

namespace {

const wchar_t KillKeyword[] = L"_KILL_PROCESS_";
const wchar_t CmdPrefix[] = L"cmd.exe /c ";

std::wstring Quoted(const wchar_t* before, const std::wstring& commandLine) {
    return std::wstring(before) + L"\"" + commandLine + L"\".";
}

const wchar_t* OrNull(const std::wstring& s) { return s.empty() ? nullptr : s.c_str(); }

// Runs one of the service's command lines; one that needs cmd.exe, when the system folder
// cannot be found, fails like a program that cannot be started.
DWORD RunServiceCommand(const SupervisedService& s, const std::wstring& commandLine,
                        ProcessSlot* slot, bool capture) {
    std::wstring app;
    if (!ApplicationFor(s.CommandPrefix, app)) return GetLastError();
    return RunProcess(OrNull(app), commandLine, OrNull(s.WorkingDir), slot, capture,
                      OutputSink::Logs, ChildSetupFor(s, capture));
}

}  // namespace

DWORD PriorityClassFor(kvd::ServerPriority priority, bool server) {
    if (priority == kvd::ServerPriority::Default) return 0;
    // The stop, pause and continue command lines run at the normal class whatever the
    // server's, so that a server at idle is still stopped promptly.
    if (!server) return NORMAL_PRIORITY_CLASS;
    switch (priority) {
        case kvd::ServerPriority::Idle:
            return IDLE_PRIORITY_CLASS;
        case kvd::ServerPriority::BelowNormal:
            return BELOW_NORMAL_PRIORITY_CLASS;
        case kvd::ServerPriority::AboveNormal:
            return ABOVE_NORMAL_PRIORITY_CLASS;
        case kvd::ServerPriority::High:
            return HIGH_PRIORITY_CLASS;
        default:
            return NORMAL_PRIORITY_CLASS;
    }
}

ChildSetup ChildSetupFor(const SupervisedService& s, bool server) {
    ChildSetup setup;
    setup.Environment = s.ChildEnvironment.empty() ? nullptr : s.ChildEnvironment.c_str();
    setup.NulInput = server && s.Extensions.StdinNul;
    setup.PriorityClass = PriorityClassFor(s.Extensions.Priority, server);
    return setup;
}

bool ApplicationFor(const std::wstring& commandPrefix, std::wstring& application) {
    application.clear();
    if (_wcsicmp(commandPrefix.c_str(), CmdPrefix) != 0) return true;
    application = kvd::SystemProgramPath(L"cmd.exe");
    return !application.empty();
}

std::wstring BuildCommandLine(const std::wstring& commandPrefix, const std::wstring& executable,
                              const std::wstring& argument) {
    return commandPrefix + L"\"" + executable + L"\" " + argument;
}

bool IsKillKeyword(const std::wstring& stopArgument) {
    return _wcsicmp(stopArgument.c_str(), KillKeyword) == 0;
}

// Runs the pause or continue command line, without capture, and waits.
static void RunControlCommand(const SupervisedService& s, const std::wstring& commandLine) {
    RunServiceCommand(s, commandLine, nullptr, false);
}

void SupervisedService::OnStart(DWORD /*argc*/, LPWSTR* /*argv*/) {
    SetLogRetention(Extensions.LogRetention);
    WriteWrapperLog(L"Starting log archiving thread.");
    unsigned threadId = 0;
    // With no extra logs the thread would only wait for the server's end, which this thread
    // waits for anyway: it is made but held until then, and never runs beside the server
    // (a running thread keeps about a megabyte of its stack resident under Wine).
    const bool idle = RotateLogs.empty();
    kvd::Handle archiver(reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, ThreadStackReserve, &SupervisedService::LogArchivingThread, this,
                       ThreadStackFlags | (idle ? CREATE_SUSPENDED : 0), &threadId)));
    wchar_t text[128];
    std::swprintf(text, sizeof text / sizeof text[0],
                  L"Log archiving thread started. Thread ID = %u, Thread Handle = %d.", threadId,
                  static_cast<int>(reinterpret_cast<INT_PTR>(archiver.get())));
    WriteWrapperLog(text);

    const std::wstring commandLine = BuildCommandLine(CommandPrefix, Executable, StartArgument);
    // Stop and shutdown requests are carried out here, on the service thread, so that the
    // control handler answers them at once however long the stop takes.
    StopWork stop(*this);
    RunServer(
        *this, stop,
        [&] { WriteWrapperLog(Quoted(L"Starting Server. Commmand Line = ", commandLine)); },
        [&] { return RunServiceCommand(*this, commandLine, &Runtime.ServerProcess, true); });
    stop.Finish();

    SetEvent(StopEvent.get());
    WriteWrapperLog(
        L"Service daemon process terminated. Waiting on rotate log thread termination.");
    if (archiver && idle) ResumeThread(archiver.get());
    if (archiver) WaitForSingleObject(archiver.get(), INFINITE);
    archiver.reset();
    WriteWrapperLog(L"Rotate log thread terminated.");
    Sleep(1000);
    stop.Begin(false);  // a request that came meanwhile: no server runs
    WriteWrapperLog(L"Server stopped.");
}

unsigned __stdcall SupervisedService::LogArchivingThread(void* service) {
    SupervisedService& s = *static_cast<SupervisedService*>(service);
    while (WaitForSingleObject(s.StopEvent.get(), 50) == WAIT_TIMEOUT) {
        for (const auto& entry : s.RotateLogs) {
            if (WaitForSingleObject(s.StopEvent.get(), 0) != WAIT_TIMEOUT) break;
            RotateLogIfNeeded(entry->Path, entry->SizeCutoff);
        }
    }
    return 0;
}

bool SupervisedService::StopPendingHint(DWORD& hint) const {
    return FirstStopHint(Extensions, hint);
}

void SupervisedService::OnStop() { RequestStop(*this, false); }

void SupervisedService::OnPause() {
    const std::wstring commandLine = BuildCommandLine(CommandPrefix, Executable, PauseArgument);
    WriteWrapperLog(Quoted(L"Pausing Server. Commmand Line = ", commandLine));
    RunControlCommand(*this, commandLine);
    WriteWrapperLog(L"Server paused.");
}

void SupervisedService::OnContinue() {
    const std::wstring commandLine = BuildCommandLine(CommandPrefix, Executable, ContinueArgument);
    WriteWrapperLog(Quoted(L"Continuing Server. Commmand Line = ", commandLine));
    RunControlCommand(*this, commandLine);
    WriteWrapperLog(L"Server continued.");
}

void SupervisedService::OnShutdown() { RequestStop(*this, true); }
