// The optional behaviours of the running service: a stop bounded in time, the server's
// whole process tree ended by a kill, and a server that ended by itself started again.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>

#include "ProcessRunner.h"
#include "ProcessTree.h"
#include "win/unique_handle.h"

class VelmoraService;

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
void RunServer(VelmoraService& s, const std::function<void()>& announce,
               const std::function<DWORD()>& runServer);

// Records a stop or shutdown request; true when no server runs (not yet started, in a
// restart delay, or ended), and so none will be started any more.
bool NoteStopRequest(VelmoraService& s);

// Terminates the running server with exit code 0, its whole tree with killtree. A
// server that is being started is waited for briefly, so the request is not lost.
void KillServer(VelmoraService& s);

// A stop command line run on a thread of its own, so that a bounded stop can give up
// on it and terminate it (its whole tree with killtree).
class StopCommand {
public:
    StopCommand() = default;
    StopCommand(const StopCommand&) = delete;
    StopCommand& operator=(const StopCommand&) = delete;
    ~StopCommand();

    void Start(VelmoraService& s, const std::wstring& application, const std::wstring& commandLine);
    HANDLE Thread() const { return Thread_.get(); }
    void Terminate();

private:
    static unsigned __stdcall Main(void* self);
    std::wstring Application, CommandLine, WorkingDir;
    ProcessSlot Slot;
    ProcessTree Tree;
    kvd::Handle Thread_;
};

// With stoptimeout: waits for the server (and the stop command, if one runs) to end,
// reporting STOP_PENDING with a hint that covers the remaining time; when the time,
// counted from the request, is up, terminates what still runs.
void AwaitStop(VelmoraService& s, StopCommand& command, ULONGLONG requestedAt);
