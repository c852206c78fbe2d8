// Bounded stops and process-tree kills of the running service.
#include "runtime/StopControl.h"

#include <cwchar>

#include "runtime/EventReport.h"
#include "runtime/LogFiles.h"
#include "runtime/ServiceCommandLine.h"
#include "runtime/SupervisedService.h"

namespace {

// What the service still does once the server has ended: join the archiving thread,
// pause a second, report STOPPED.
constexpr DWORD CleanupHintMs = 3000;
// Longest a kill waits for a server that is being started to be published.
constexpr DWORD StartingServerWaitMs = 2000;

bool IsSet(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

}  // namespace

ServerState::ServerState()
    : Wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      Ended(Wake ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr),
      EventError(Ended ? 0 : GetLastError()) {}

void RequestStop(SupervisedService& s, bool shutdown) {
    ServerState& x = s.Server;
    std::lock_guard<std::mutex> hold(x.Lock);
    if (!x.Requested) {
        x.Requested = true;
        x.Shutdown = shutdown;
        x.RequestedAt = GetTickCount64();
    }
    SetEvent(x.Wake.get());
}

void KillServer(SupervisedService& s) {
    ServerState& x = s.Server;
    ProcessSlot& slot = x.Process;
    for (DWORD waited = 0;; waited += 10) {
        {
            std::lock_guard<std::mutex> hold(x.Lock);
            x.Tree.Terminate(0);
        }
        if (slot.Terminate(0)) return;
        bool published = false;
        {
            std::lock_guard<std::mutex> hold(slot.Lock);
            published = slot.Process != nullptr;
        }
        // Published but already ended: only its pipes' holders keep it going.
        if (published || waited >= StartingServerWaitMs) return;
        {
            std::lock_guard<std::mutex> hold(x.Lock);
            if (x.ServerPhase != ServerState::Phase::Running) return;
        }
        Sleep(10);
    }
}

StartedCommand::~StartedCommand() {
    if (Child.process) WaitForSingleObject(Child.process.get(), INFINITE);
    std::lock_guard<std::mutex> hold(Slot.Lock);
    Slot.Process = nullptr;
}

void StartedCommand::Start(const ServiceCommand& command, bool inTree) {
    if (command.Error) {
        WriteWrapperLog(command.ErrorText());
        return;
    }
    ChildSetup setup = command.Setup;
    if (inTree && Tree.Create()) setup.Job = Tree.Job();
    if (const DWORD error = StartProcess(command.ProgramOrNull(), command.Line, command.Folder,
                                         &Slot, Child, setup))
        WriteWrapperLog(StartFailureText(command.Line, error));
    Child.thread.reset();
}

bool StartedCommand::Running() const { return Child.process && !IsSet(Child.process.get()); }

void StartedCommand::Terminate() {
    Tree.Terminate(0);
    Slot.Terminate(0);
}

DWORD BoundedStopHint(ULONGLONG remainingMs) {
    // The longest timeout leaves no room for the cleanup in a 32-bit hint.
    return remainingMs < MAXDWORD - CleanupHintMs ? DWORD(remainingMs) + CleanupHintMs
                                                  : MAXDWORD - 1;
}

bool FirstStopHint(const kvd::ServiceExtensions& extensions, DWORD& hint) {
    if (!extensions.StopTimeout && !extensions.CtrlCTimeout) return false;
    hint = BoundedStopHint((ULONGLONG(extensions.CtrlCTimeout) + extensions.StopTimeout) * 1000u);
    return true;
}

bool StopWork::Bounded() const { return S.Extensions.StopTimeout != 0; }

DWORD StopWork::CtrlCHint(ULONGLONG leftMs) const {
    return BoundedStopHint(leftMs + ULONGLONG(S.Extensions.StopTimeout) * 1000u);
}

void StopWork::Begin(bool serverRuns) {
    if (Begun_) return;
    bool shutdown = false;
    {
        ServerState& x = S.Server;
        std::lock_guard<std::mutex> hold(x.Lock);
        if (!x.Requested) return;
        shutdown = x.Shutdown;
        RequestedAt = x.RequestedAt;
    }
    Begun_ = true;
    NextTick = GetTickCount64();
    ClockFrom = RequestedAt;
    if (shutdown) WriteWrapperLog(L"System Shutting Down.");
    // Only a server that runs is sent Ctrl+C; the configured stop follows when it cannot be.
    if (S.Extensions.CtrlCTimeout && serverRuns &&
        CtrlC.Send(S.Server.Process, S.Extensions.CtrlCTimeout)) {
        S.ReportStopProgress(CtrlCHint(CtrlC.Left()));
        NextTick = GetTickCount64() + 1000;
        return;
    }
    ConfiguredStop(serverRuns);
}

void StopWork::ConfiguredStop(bool serverRuns) {
    if (IsKillKeyword(S.StopArgument)) {
        WriteWrapperLog(L"Stopping Server by terminating process.");
        // Acts only on a server that still runs: the slot is empty once it has ended.
        if (serverRuns) KillServer(S);
    } else if (serverRuns) {
        const ServiceCommand command = CommandFor(S, S.StopArgument, false);
        WriteWrapperLog(Announcement(L"Stopping Server", command.Line));
        // Creating a process takes a while: the time left is told first.
        if (Bounded() && !command.Error) Tick(true);
        Command.Start(command, Bounded() && S.Extensions.KillTree);
    }
}

DWORD StopWork::DueIn() const {
    if (Begun_ && CtrlC.Waiting()) {
        const ULONGLONG now = GetTickCount64();
        return NextTick > now ? DWORD(NextTick - now) : 0;
    }
    if (!Begun_ || !Bounded() || TimeUp) return INFINITE;
    const ULONGLONG now = GetTickCount64();
    return NextTick > now ? DWORD(NextTick - now) : 0;
}

DWORD StopWork::WhileServerRuns() {
    Begin(true);
    Tick(true);
    return DueIn();
}

void StopWork::Tick(bool serverRuns) {
    if (Begun_ && CtrlC.Waiting()) {
        const ULONGLONG now = GetTickCount64();
        if (now < NextTick) return;
        if (const ULONGLONG left = CtrlC.Left()) {
            S.ReportStopProgress(CtrlCHint(left));
            NextTick = now + (left < 1000 ? left : 1000);
            return;
        }
        CtrlC.GiveUp();
        ClockFrom = now;
        // An unbounded stop reports as a stop always did: no time it would keep to.
        if (!Bounded()) S.ReportStopProgress(0xFFFFFFFFu);
        ConfiguredStop(serverRuns);
        return;
    }
    if (!Begun_ || !Bounded() || TimeUp) return;
    const ULONGLONG now = GetTickCount64();
    if (now < NextTick) return;
    const ULONGLONG limit = ULONGLONG(S.Extensions.StopTimeout) * 1000u;
    const ULONGLONG elapsed = now - ClockFrom;
    if (elapsed < limit) {
        const ULONGLONG remaining = limit - elapsed;
        S.ReportStopProgress(BoundedStopHint(remaining));
        NextTick = now + (remaining < 1000 ? remaining : 1000);
        return;
    }
    TimeUp = true;
    if (serverRuns) {
        wchar_t text[128];
        std::swprintf(text, sizeof text / sizeof text[0],
                      L"Server did not stop within %u seconds. Terminating process.",
                      static_cast<unsigned>(S.Extensions.StopTimeout));
        WriteWrapperLog(text);
        ReportServiceEvent(KVD_EVENT_STOP_TIMED_OUT, {std::to_wstring(S.Extensions.StopTimeout)});
        KillServer(S);
    }
    if (Command.Running()) Command.Terminate();
    S.ReportStopProgress(CleanupHintMs);
}

void StopWork::Finish() {
    Begin(false);
    if (!Begun_) return;
    if (CtrlC.Waiting()) {
        // The run is over within the wait: no stop command line, no kill.
        CtrlC.Ended();
        S.ReportStopProgress(CleanupHintMs);
        return;
    }
    if (!Bounded()) {
        // As long as it takes, as a stop always did.
        if (Command.Process()) WaitForSingleObject(Command.Process(), INFINITE);
        return;
    }
    while (!TimeUp && Command.Running()) {
        const DWORD due = DueIn();
        WaitForSingleObject(Command.Process(), due < 1000 ? due : 1000);
        Tick(false);
    }
    if (!TimeUp) S.ReportStopProgress(CleanupHintMs);
}
