// Bounded stops, process-tree kills and restarts of the running service.
#include "runtime/StopControl.h"

#include <cwchar>

#include "runtime/LogFiles.h"
#include "runtime/RestartPolicy.h"
#include "runtime/SupervisedService.h"

namespace {

// What the service still does once the server has ended: join the archiving thread,
// pause a second, report STOPPED.
constexpr DWORD CleanupHintMs = 3000;
// Longest a kill waits for a server that is being started to be published.
constexpr DWORD StartingServerWaitMs = 2000;

bool IsSet(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

}  // namespace

ExtensionRuntime::ExtensionRuntime() : StopRequested(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

void RunServer(SupervisedService& s, const std::function<void()>& announce,
               const std::function<DWORD()>& runServer) {
    ExtensionRuntime& x = s.Extended;
    RestartPolicy policy(s.Extensions.RestartDelay);
    for (;;) {
        // A stop that came before the start (or during the delay) wins over it: no server
        // is started after a stop request.
        if (!IsSet(x.StopRequested.get())) announce();
        {
            std::lock_guard<std::mutex> hold(x.Lock);
            if (IsSet(x.StopRequested.get())) {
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
            x.ServerTree.Close();  // ends whatever of the tree no longer holds the pipes
            x.ServerPhase = ExtensionRuntime::Phase::Idle;
            if (!policy.Enabled() || IsSet(x.StopRequested.get())) return;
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

bool NoteStopRequest(SupervisedService& s) {
    ExtensionRuntime& x = s.Extended;
    std::lock_guard<std::mutex> hold(x.Lock);
    SetEvent(x.StopRequested.get());
    return x.ServerPhase != ExtensionRuntime::Phase::Running;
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
                        const std::wstring& commandLine) {
    if (s.Extensions.KillTree && Tree.Create()) Slot.Job = Tree.Job();
    // A command that cannot be started counts as ended at once.
    StartProcess(application.empty() ? nullptr : application.c_str(), commandLine,
                 s.WorkingDir.empty() ? nullptr : s.WorkingDir.c_str(), &Slot, Child,
                 ChildSetupFor(s, false));
    Child.thread.reset();
}

void StopCommand::Terminate() {
    Tree.Terminate(0);
    Slot.Terminate(0);
}

DWORD BoundedStopHint(ULONGLONG remainingMs) {
    // The longest timeout leaves no room for the cleanup in a 32-bit hint.
    return remainingMs < MAXDWORD - CleanupHintMs ? DWORD(remainingMs) + CleanupHintMs
                                                  : MAXDWORD - 1;
}

void ReportStopTimeLeft(SupervisedService& s, ULONGLONG requestedAt) {
    const ULONGLONG limit = ULONGLONG(s.Extensions.StopTimeout) * 1000u;
    const ULONGLONG elapsed = GetTickCount64() - requestedAt;
    s.ReportStopProgress(BoundedStopHint(elapsed < limit ? limit - elapsed : 0));
}

void AwaitStop(SupervisedService& s, StopCommand& command, ULONGLONG requestedAt) {
    const ULONGLONG limit = ULONGLONG(s.Extensions.StopTimeout) * 1000u;
    bool serverEnded = false, commandEnded = false;
    for (;;) {
        serverEnded = IsSet(s.StopEvent.get());
        commandEnded = !command.Process() || IsSet(command.Process());
        if (serverEnded && commandEnded) return;
        const ULONGLONG elapsed = GetTickCount64() - requestedAt;
        if (elapsed >= limit) break;
        const DWORD remaining = DWORD(limit - elapsed);
        ReportStopTimeLeft(s, requestedAt);
        HANDLE waits[2];
        DWORD count = 0;
        if (!serverEnded) waits[count++] = s.StopEvent.get();
        if (!commandEnded) waits[count++] = command.Process();
        WaitForMultipleObjects(count, waits, FALSE, remaining < 1000 ? remaining : 1000);
    }
    if (!serverEnded) {
        wchar_t text[128];
        std::swprintf(text, sizeof text / sizeof text[0],
                      L"Server did not stop within %u seconds. Terminating process.",
                      static_cast<unsigned>(s.Extensions.StopTimeout));
        WriteWrapperLog(text);
        KillServer(s);
    }
    if (!commandEnded) command.Terminate();
    s.ReportStopProgress(CleanupHintMs);
}
