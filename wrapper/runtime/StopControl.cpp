// Bounded stops, process-tree kills and restarts of the running service.
#include "runtime/StopControl.h"

#include <cwchar>

#include "runtime/LogFiles.h"
#include "runtime/RestartPolicy.h"
#include "runtime/Supervision.h"
#include "runtime/SupervisedService.h"

namespace {

// What the service still does once the server has ended: join the archiving thread,
// pause a second, report STOPPED.
constexpr DWORD CleanupHintMs = 3000;
// Longest a kill waits for a server that is being started to be published.
constexpr DWORD StartingServerWaitMs = 2000;
// How often the service thread looks for a stop request that no event announces.
constexpr DWORD NoEventPollMs = 100;

bool IsSet(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

bool StopWasRequested(ExtensionRuntime& x) {
    std::lock_guard<std::mutex> hold(x.Lock);
    return x.Requested;
}

}  // namespace

ExtensionRuntime::ExtensionRuntime() : StopRequested(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

namespace {

// What the service thread looks after while it serves the server's output: a stop
// request, and the progress of a bounded stop.
class ServerWatch : public RunWatch {
public:
    ServerWatch(SupervisedService& s, StopWork& stop) : S(s), Stop(stop) {}

    void OutputHeld(DWORD exitCode) override {
        wchar_t text[160];
        std::swprintf(text, sizeof text / sizeof text[0],
                      L"Server process ended with exit code %lu, but its output is still held "
                      L"open by other processes; it is captured until they close it.",
                      static_cast<unsigned long>(exitCode));
        WriteWrapperLog(text);
    }
    DWORD WatchHandles(HANDLE* handles, DWORD& dueInMs) override {
        dueInMs = Stop.DueIn();
        if (Stop.Begun()) return 0;
        if (!S.Extended.StopRequested) {
            // Without the event a request is still seen, if later.
            if (dueInMs > NoEventPollMs) dueInMs = NoEventPollMs;
            return 0;
        }
        handles[0] = S.Extended.StopRequested.get();
        return 1;
    }
    void Wake() override {
        if (!Stop.Begun()) Stop.Begin(true);
        Stop.Tick(true);
    }

private:
    SupervisedService& S;
    StopWork& Stop;
};

std::wstring Quoted(const wchar_t* before, const std::wstring& commandLine) {
    return std::wstring(before) + L"\"" + commandLine + L"\".";
}

}  // namespace

void RunServer(SupervisedService& s, StopWork& stop, const std::function<void()>& announce,
               const std::function<DWORD()>& runServer) {
    ExtensionRuntime& x = s.Extended;
    RestartPolicy policy(s.Extensions.RestartDelay);
    ServerWatch watch(s, stop);
    struct Unwatch {
        ProcessSlot& Slot;
        ~Unwatch() { Slot.Watch = nullptr; }
    } unwatch{s.Runtime.ServerProcess};
    s.Runtime.ServerProcess.Watch = &watch;
    for (;;) {
        // A stop that came before the start (or during the delay) wins over it: no server
        // is started after a stop request.
        if (!StopWasRequested(x)) announce();
        {
            std::lock_guard<std::mutex> hold(x.Lock);
            if (x.Requested) {
                x.ServerPhase = ExtensionRuntime::Phase::Idle;
                return;
            }
            x.ServerPhase = ExtensionRuntime::Phase::Running;
            // Without a job the server still runs; a kill then ends only the server.
            if (s.Extensions.KillTree) x.ServerTree.Create();
            s.Runtime.ServerProcess.Job = x.ServerTree.Job();
        }
        const ULONGLONG began = GetTickCount64();
        const DWORD exitCode = runServer();
        const ULONGLONG ran = GetTickCount64() - began;
        {
            std::lock_guard<std::mutex> hold(x.Lock);
            s.Runtime.ServerProcess.Job = nullptr;
            x.ServerTree.Close();
            x.ServerPhase = ExtensionRuntime::Phase::Idle;
            if (!policy.Enabled() || x.Requested) return;
            x.ServerPhase = ExtensionRuntime::Phase::WaitingToRestart;
        }
        const std::uint32_t delay = policy.DelayAfter(ran);
        wchar_t text[128];
        std::swprintf(text, sizeof text / sizeof text[0],
                      L"Server ended unexpectedly with exit code %lu. Restarting in %u seconds.",
                      static_cast<unsigned long>(exitCode), static_cast<unsigned>(delay));
        WriteWrapperLog(text);
        // Without the event the delay still holds; only a stop cannot cut it short.
        if (WaitForSingleObject(x.StopRequested.get(), delay * 1000u) == WAIT_FAILED)
            Sleep(delay * 1000u);
    }
}

void RequestStop(SupervisedService& s, bool shutdown) {
    ExtensionRuntime& x = s.Extended;
    std::lock_guard<std::mutex> hold(x.Lock);
    if (!x.Requested) {
        x.Requested = true;
        x.Shutdown = shutdown;
        x.RequestedAt = GetTickCount64();
    }
    SetEvent(x.StopRequested.get());
}

void KillServer(SupervisedService& s) {
    ExtensionRuntime& x = s.Extended;
    ProcessSlot& slot = s.Runtime.ServerProcess;
    for (DWORD waited = 0;; waited += 10) {
        {
            std::lock_guard<std::mutex> hold(x.Lock);
            x.ServerTree.Terminate(0);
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
            if (x.ServerPhase != ExtensionRuntime::Phase::Running) return;
        }
        Sleep(10);
    }
}

StopCommand::~StopCommand() {
    if (Child.process) WaitForSingleObject(Child.process.get(), INFINITE);
    std::lock_guard<std::mutex> hold(Slot.Lock);
    Slot.Process = nullptr;
}

void StopCommand::Start(SupervisedService& s, const std::wstring& application,
                        const std::wstring& commandLine, bool inTree) {
    if (inTree && Tree.Create()) Slot.Job = Tree.Job();
    // A command that cannot be started counts as ended at once.
    StartProcess(application.empty() ? nullptr : application.c_str(), commandLine,
                 s.WorkingDir.empty() ? nullptr : s.WorkingDir.c_str(), &Slot, Child,
                 ChildSetupFor(s, false));
    Child.thread.reset();
}

bool StopCommand::Running() const { return Child.process && !IsSet(Child.process.get()); }

void StopCommand::Terminate() {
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
        ExtensionRuntime& x = S.Extended;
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
        CtrlC.Send(S.Runtime.ServerProcess, S.Extensions.CtrlCTimeout)) {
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
        const std::wstring commandLine =
            BuildCommandLine(S.CommandPrefix, S.Executable, S.StopArgument);
        WriteWrapperLog(Quoted(L"Stopping Server. Commmand Line = ", commandLine));
        std::wstring app;
        if (ApplicationFor(S.CommandPrefix, app)) {
            // Creating a process takes a while: the time left is told first.
            if (Bounded()) Tick(true);
            Command.Start(S, app, commandLine, Bounded() && S.Extensions.KillTree);
        }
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
