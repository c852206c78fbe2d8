// Pause and continue on the service thread.
#include "runtime/PauseControl.h"

#include <algorithm>

#include "runtime/LogFiles.h"
#include "runtime/ServiceCommandLine.h"
#include "runtime/SupervisedService.h"

namespace {

// How often the end of a running pause or continue command is looked for.
constexpr DWORD CommandPollMs = 100;
constexpr DWORD ProgressMs = 1000;

bool IsPause(ServerState::Control c) { return c == ServerState::Control::Pause; }

}  // namespace

void RequestControl(SupervisedService& s, ServerState::Control control) {
    ServerState& x = s.Server;
    std::lock_guard<std::mutex> hold(x.Lock);
    x.Controls.push_back(control);
    SetEvent(x.Wake.get());
}

DWORD PauseWork::Serve() {
    ServerState& x = S.Server;
    for (;;) {
        if (Command) {
            if (Command->Running()) {
                const ULONGLONG now = GetTickCount64();
                if (now >= NextReport) {
                    S.ReportControlProgress(
                        IsPause(Doing) ? SERVICE_PAUSE_PENDING : SERVICE_CONTINUE_PENDING,
                        ControlPendingHintMs);
                    NextReport = now + ProgressMs;
                }
                return std::min(CommandPollMs, DWORD(NextReport - now));
            }
            Ended(true);
        }
        ServerState::Control next;
        {
            std::lock_guard<std::mutex> hold(x.Lock);
            if (x.Requested) x.Controls.clear();  // a stop wins over them
            if (x.Controls.empty()) return INFINITE;
            next = x.Controls.front();
            x.Controls.pop_front();
        }
        Begin(next);
    }
}

void PauseWork::Begin(ServerState::Control control) {
    const ServiceCommand command =
        CommandFor(S, IsPause(control) ? S.PauseArgument : S.ContinueArgument, false);
    WriteWrapperLog(
        Announcement(IsPause(control) ? L"Pausing Server" : L"Continuing Server", command.Line));
    Doing = control;
    // The handler reported the pending state just now.
    NextReport = GetTickCount64() + ProgressMs;
    Command.reset(new StartedCommand);
    Command->Start(command, false);
}

void PauseWork::Ended(bool report) {
    Command.reset();
    WriteWrapperLog(IsPause(Doing) ? L"Server paused." : L"Server continued.");
    if (report) S.ReportControlDone(IsPause(Doing) ? SERVICE_PAUSED : SERVICE_RUNNING);
}

void PauseWork::Finish() {
    if (!Command) return;
    ServerState& x = S.Server;
    DWORD waitMs = INFINITE;
    {
        std::lock_guard<std::mutex> hold(x.Lock);
        if (x.Requested && S.Extensions.StopTimeout) {
            const ULONGLONG limit = ULONGLONG(S.Extensions.StopTimeout) * 1000u;
            const ULONGLONG elapsed = GetTickCount64() - x.RequestedAt;
            waitMs = elapsed < limit ? DWORD(limit - elapsed) : 0;
        }
    }
    if (Command->Process() && WaitForSingleObject(Command->Process(), waitMs) == WAIT_TIMEOUT)
        Command->Terminate();
    Ended(false);
}
