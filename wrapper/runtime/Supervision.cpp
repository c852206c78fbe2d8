// The service behaviour: run the server for the life of the service, pass stop, pause
// and continue on to it, rotate its extra logs, and write progress to the wrapper log.
#include <process.h>

#include <cwchar>

#include "runtime/EventReport.h"
#include "runtime/LogFiles.h"
#include "runtime/LogRetention.h"
#include "runtime/ServiceCommandLine.h"
#include "runtime/StopControl.h"
#include "runtime/SupervisedService.h"
#include "win/system_message.h"
#include "win/unique_handle.h"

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
    RunServer(*this, stop, CommandFor(*this, StartArgument, true));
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

// Runs the pause or continue command line, without capture, and waits.
static void RunControlCommand(const SupervisedService& s, const wchar_t* what,
                              const std::wstring& argument) {
    const ServiceCommand command = CommandFor(s, argument, false);
    WriteWrapperLog(Announcement(what, command.Line));
    RunServiceCommand(command, nullptr, false);
}

void SupervisedService::OnPause() {
    RunControlCommand(*this, L"Pausing Server", PauseArgument);
    WriteWrapperLog(L"Server paused.");
}

void SupervisedService::OnContinue() {
    RunControlCommand(*this, L"Continuing Server", ContinueArgument);
    WriteWrapperLog(L"Server continued.");
}

void SupervisedService::OnShutdown() { RequestStop(*this, true); }
