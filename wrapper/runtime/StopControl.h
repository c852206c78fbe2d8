// The optional behaviours of the running service: a stop bounded in time, the server's
// whole process tree ended by a kill, and a server that ended by itself started again.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>

#include "runtime/ProcessRunner.h"
#include "runtime/ProcessTree.h"
#include "win/unique_handle.h"

class SupervisedService;

// Shared by the service thread and the control handler.
struct ExtensionRuntime {
    ExtensionRuntime();

    enum class Phase { Idle, Running, WaitingToRestart };

    std::mutex Lock;  // guards ServerPhase, ServerTree and the request flag's meaning
    Phase ServerPhase = Phase::Idle;
    ProcessTree ServerTree;     // the running server's job, with killtree
    kvd::Handle StopRequested;  // manual-reset; set by the first stop or shutdown request
};

// Runs the server through runServer (after announce has logged its start) to its end, in
// a job of its own with killtree, and again after the restart delay while it ends without
// a stop request. Once a stop has been requested no server is started.
void RunServer(SupervisedService& s, const std::function<void()>& announce,
               const std::function<DWORD()>& runServer);

// Records a stop or shutdown request; true when no server runs (not yet started, in a
// restart delay, or ended), and so none will be started any more.
bool NoteStopRequest(SupervisedService& s);

// Terminates the running server with exit code 0, its whole tree with killtree. A
// server that is being started is waited for briefly, so the request is not lost.
void KillServer(SupervisedService& s);

// A stop command line started without waiting, so that a bounded stop waits for it
// beside the server and can give up on it and terminate it (its whole tree with killtree).
class StopCommand {
public:
    StopCommand() = default;
    StopCommand(const StopCommand&) = delete;
    StopCommand& operator=(const StopCommand&) = delete;
    // Waits for the command to end, as a stop always did.
    ~StopCommand();

    void Start(SupervisedService& s, const std::wstring& application,
               const std::wstring& commandLine);
    // Signalled when the command has ended; null when none was started.
    HANDLE Process() const { return Child.process.get(); }
    void Terminate();

private:
    ProcessSlot Slot;
    ProcessTree Tree;
    kvd::ProcessHandles Child;
};

// The wait hint of a bounded stop with remainingMs left: that time and the cleanup after it.
DWORD BoundedStopHint(ULONGLONG remainingMs);

// With stoptimeout: reports STOP_PENDING with a hint that covers the time left and the
// cleanup after it; before the stop command starts, as creating a process takes a while.
void ReportStopTimeLeft(SupervisedService& s, ULONGLONG requestedAt);

// With stoptimeout: waits for the server (and the stop command, if one runs) to end,
// reporting STOP_PENDING with a hint that covers the remaining time; when the time,
// counted from the request, is up, terminates what still runs.
void AwaitStop(SupervisedService& s, StopCommand& command, ULONGLONG requestedAt);
