// The service behaviour: run the server for the life of the service, pass stop, pause
// and continue on to it, rotate its extra logs, and write progress to the wrapper log.
#include <process.h>

#include <algorithm>
#include <cwchar>

#include "runtime/EventReport.h"
#include "runtime/LogFiles.h"
#include "runtime/LogRetention.h"
#include "runtime/PauseControl.h"
#include "runtime/RestartPolicy.h"
#include "runtime/ServiceCommandLine.h"
#include "runtime/StopControl.h"
#include "runtime/SupervisedService.h"
#include "win/system_message.h"
#include "win/unique_handle.h"

namespace {

bool StopWasRequested(ServerState& x) {
    std::lock_guard<std::mutex> hold(x.Lock);
    return x.Requested;
}

// Runs the server (its start said in the wrapper log) to its end, in a job of its own with
// killtree, and again after the restart delay while it ends without a stop request; a stop
// request that comes while it runs is begun through stop, and pause and continue requests
// are served through pause, also during the restart delay. Once a stop has been requested
// no server is started.
void RunServer(SupervisedService& s, StopWork& stop, PauseWork& pause,
               const ServiceCommand& server) {
    ServerState& x = s.Server;
    RestartPolicy policy(s.Extensions.RestartDelay);
    ServiceCommand run = server;
    run.Setup.Wake.Event = x.Wake.get();
    // A stop is begun before a pause or continue is looked at: it wins over them.
    run.Setup.Wake.Due = [&stop, &pause] {
        const DWORD stopDue = stop.WhileServerRuns();
        const DWORD pauseDue = pause.Serve();
        const DWORD dayDue = DailyLogsDue();  // the three logs rotate at midnight
        return std::min({stopDue, pauseDue, dayDue});
    };
    std::uint32_t restartedAfter = 0;  // seconds waited before this start; 0 for the first
    for (;;) {
        // A stop that came before the start (or during the delay) wins over it: no server
        // is started after a stop request.
        if (!StopWasRequested(x)) WriteWrapperLog(Announcement(L"Starting Server", run.Line));
        {
            std::lock_guard<std::mutex> hold(x.Lock);
            if (x.Requested) {
                x.ServerPhase = ServerState::Phase::Idle;
                return;
            }
            x.ServerPhase = ServerState::Phase::Running;
            // Without a job the server still runs; a kill then ends only the server.
            if (s.Extensions.KillTree) x.Tree.Create();
            // The tree is closed only after the run, on this thread: the handle stays good.
            run.Setup.Job = x.Tree.Job();
        }
        if (restartedAfter)
            ReportServiceEvent(KVD_EVENT_SERVER_RESTARTED, {std::to_wstring(restartedAfter)});
        ReportServiceEvent(KVD_EVENT_SERVER_STARTED, {run.Line});
        const ULONGLONG began = GetTickCount64();
        const DWORD exitCode = RunServiceCommand(run, &x.Process, true);
        const ULONGLONG ran = GetTickCount64() - began;
        bool requested = false;
        {
            std::lock_guard<std::mutex> hold(x.Lock);
            x.Tree.Close();
            x.ServerPhase = ServerState::Phase::Idle;
            requested = x.Requested;
            if (!requested && policy.Enabled()) x.ServerPhase = ServerState::Phase::WaitingToRestart;
        }
        if (requested) return;
        ReportServiceEvent(KVD_EVENT_SERVER_ENDED, {std::to_wstring(exitCode)});
        if (!policy.Enabled()) return;
        const std::uint32_t delay = policy.DelayAfter(ran);
        restartedAfter = delay;
        wchar_t text[128];
        std::swprintf(text, sizeof text / sizeof text[0],
                      L"Server ended unexpectedly with exit code %lu. Restarting in %u seconds.",
                      static_cast<unsigned long>(exitCode), static_cast<unsigned>(delay));
        WriteWrapperLog(text);
        const ULONGLONG until = GetTickCount64() + delay * 1000ull;
        for (;;) {
            const DWORD pauseDue = pause.Serve();
            const ULONGLONG now = GetTickCount64();
            if (StopWasRequested(x) || now >= until) break;
            WaitForSingleObject(x.Wake.get(), std::min(pauseDue, DWORD(until - now)));
        }
    }
}

}  // namespace

void SupervisedService::OnStart(DWORD /*argc*/, LPWSTR* /*argv*/) {
    if (Server.EventError) {
        // Without them a stop request could not be waited for: nothing is started.
        WriteWrapperLog(L"Couldn't create the service's stop events: " +
                        kvd::ErrorText(Server.EventError) + L"; the service is not started.");
        SetExitCode(Server.EventError);
        return;
    }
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

    // Stop and shutdown requests are carried out here, on the service thread, so that the
    // control handler answers them at once however long the stop takes.
    StopWork stop(*this);
    PauseWork pause(*this);
    RunServer(*this, stop, pause, CommandFor(*this, StartArgument, true));
    stop.Finish();

    SetEvent(Server.Ended.get());
    WriteWrapperLog(
        L"Service daemon process terminated. Waiting on rotate log thread termination.");
    if (archiver && idle) ResumeThread(archiver.get());
    if (archiver) WaitForSingleObject(archiver.get(), INFINITE);
    archiver.reset();
    WriteWrapperLog(L"Rotate log thread terminated.");
    Sleep(1000);
    stop.Begin(false);  // a request that came meanwhile: no server runs
    WriteWrapperLog(L"Server stopped.");
    pause.Finish();
    ReportServiceEvent(KVD_EVENT_SERVICE_STOPPED, {});
}

unsigned __stdcall SupervisedService::LogArchivingThread(void* service) {
    SupervisedService& s = *static_cast<SupervisedService*>(service);
    try {
        while (WaitForSingleObject(s.Server.Ended.get(), 50) == WAIT_TIMEOUT) {
            for (const auto& entry : s.RotateLogs) {
                if (WaitForSingleObject(s.Server.Ended.get(), 0) != WAIT_TIMEOUT) break;
                RotateLogIfNeeded(entry->Path, entry->SizeCutoff);
            }
        }
    } catch (...) {
        s.OnUnexpectedError(L"the log archiving thread");
    }
    return 0;
}

void SupervisedService::OnUnexpectedError(const wchar_t* where) noexcept {
    CI_ServiceBase::OnUnexpectedError(where);
    try {
        WriteWrapperLog(std::wstring(L"Unexpected error in ") + where + L"; the service stops.");
        // The server is stopped as by any stop, and the service thread then ends.
        RequestStop(*this, false);
    } catch (...) {
    }
}

bool SupervisedService::StopPendingHint(DWORD& hint) const {
    return FirstStopHint(Extensions, hint);
}

void SupervisedService::OnStop() { RequestStop(*this, false); }

void SupervisedService::OnPause() { RequestControl(*this, ServerState::Control::Pause); }

void SupervisedService::OnContinue() { RequestControl(*this, ServerState::Control::Continue); }

void SupervisedService::OnShutdown() { RequestStop(*this, true); }
