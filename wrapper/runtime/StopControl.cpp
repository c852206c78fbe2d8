// Bounded stops, process-tree kills and restarts of the running service.
#include "StopControl.h"

#include <process.h>

#include <cwchar>

#include "LogFiles.h"
#include "RestartPolicy.h"
#include "VelmoraService.h"

namespace {

// What the service still does once the server has ended: join the archiving thread,
// pause a second, report STOPPED.
constexpr DWORD CleanupHintMs = 3000;
// Longest a kill waits for a server that is being started to be published.
constexpr DWORD StartingServerWaitMs = 2000;

bool IsSet(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

}  // namespace

ExtensionRuntime::ExtensionRuntime() : StopRequested(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

void RunServer(VelmoraService& s, const std::function<void()>& announce,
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

bool NoteStopRequest(VelmoraService& s) {
    ExtensionRuntime& x = s.Extended;
    std::lock_guard<std::mutex> hold(x.Lock);
    SetEvent(x.StopRequested.get());
    return x.ServerPhase != ExtensionRuntime::Phase::Running;
}

void KillServer(VelmoraService& s) {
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
    if (Thread_) WaitForSingleObject(Thread_.get(), INFINITE);
}

void StopCommand::Start(VelmoraService& s, const std::wstring& application,
                        const std::wstring& commandLine) {
    Application = application;
    CommandLine = commandLine;
    WorkingDir = s.WorkingDir;
    if (s.Extensions.KillTree && Tree.Create()) Slot.Job = Tree.Job();
    Thread_.reset(reinterpret_cast<HANDLE>(_beginthreadex(
        nullptr, ThreadStackReserve, &StopCommand::Main, this, ThreadStackFlags, nullptr)));
    // Without a thread of its own it runs here, unbounded, as a stop always did.
    if (!Thread_) Main(this);
}

unsigned __stdcall StopCommand::Main(void* self) {
    StopCommand& c = *static_cast<StopCommand*>(self);
    RunProcess(c.Application.empty() ? nullptr : c.Application.c_str(), c.CommandLine,
               c.WorkingDir.empty() ? nullptr : c.WorkingDir.c_str(), &c.Slot, false,
               OutputSink::Logs);
    return 0;
}

void StopCommand::Terminate() {
    Tree.Terminate(0);
    Slot.Terminate(0);
}

void AwaitStop(VelmoraService& s, StopCommand& command, ULONGLONG requestedAt) {
    const ULONGLONG limit = ULONGLONG(s.Extensions.StopTimeout) * 1000u;
    bool serverEnded = false, commandEnded = false;
    for (;;) {
        serverEnded = IsSet(s.StopEvent.get());
        commandEnded = !command.Thread() || IsSet(command.Thread());
        if (serverEnded && commandEnded) return;
        const ULONGLONG elapsed = GetTickCount64() - requestedAt;
        if (elapsed >= limit) break;
        const DWORD remaining = DWORD(limit - elapsed);
        // The longest timeout leaves no room for the cleanup in a 32-bit hint.
        s.ReportStopProgress(remaining < MAXDWORD - CleanupHintMs ? remaining + CleanupHintMs
                                                                  : MAXDWORD - 1);
        HANDLE waits[2];
        DWORD count = 0;
        if (!serverEnded) waits[count++] = s.StopEvent.get();
        if (!commandEnded) waits[count++] = command.Thread();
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
