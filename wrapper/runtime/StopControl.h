// The optional behaviours of the running service: a stop bounded in time, the server's
// whole process tree ended by a kill, and a server that ended by itself started again.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>

#include "runtime/CtrlCStop.h"
#include "runtime/ProcessRunner.h"
#include "runtime/ProcessTree.h"
#include "runtime/ServiceExtensions.h"
#include "win/unique_handle.h"

class SupervisedService;

// Shared by the service thread and the control handler.
struct ExtensionRuntime {
    ExtensionRuntime();

    enum class Phase { Idle, Running, WaitingToRestart };

    std::mutex Lock;  // guards ServerPhase, ServerTree and the request below
    Phase ServerPhase = Phase::Idle;
    ProcessTree ServerTree;     // the running server's job, with killtree
    kvd::Handle StopRequested;  // manual-reset; set by the first stop or shutdown request
    bool Requested = false;     // the first request: when, and whether a shutdown
    bool Shutdown = false;
    ULONGLONG RequestedAt = 0;
};

// A stop command line started without waiting, so that the stop waits for it beside the
// server, and a bounded stop can give up on it and terminate it (its whole tree with
// killtree).
class StopCommand {
public:
    StopCommand() = default;
    StopCommand(const StopCommand&) = delete;
    StopCommand& operator=(const StopCommand&) = delete;
    // Waits for the command to end, as a stop always did.
    ~StopCommand();

    void Start(SupervisedService& s, const std::wstring& application,
               const std::wstring& commandLine, bool inTree);
    // Signalled when the command has ended; null when none was started.
    HANDLE Process() const { return Child.process.get(); }
    bool Running() const;
    void Terminate();

private:
    ProcessSlot Slot;
    ProcessTree Tree;
    kvd::ProcessHandles Child;
};

// Records a stop or shutdown request, on the control handler's thread, which returns at
// once: the service thread carries it out.
void RequestStop(SupervisedService& s, bool shutdown);

// A stop or shutdown request as the service thread carries it out: with ctrlctimeout it
// first sends Ctrl+C and waits for the server's end; then it runs the stop command line or
// kills the server, and with stoptimeout reports the time left about once a second and
// terminates what still runs when the time, counted from then, is up.
class StopWork {
public:
    explicit StopWork(SupervisedService& s) : S(s) {}
    StopWork(const StopWork&) = delete;
    StopWork& operator=(const StopWork&) = delete;

    // Carries out a request that has come and not been begun; serverRuns: whether a
    // server runs now (none is started after a request).
    void Begin(bool serverRuns);
    bool Begun() const { return Begun_; }
    // With stoptimeout, once begun: reports the time left, or when it is up, terminates
    // what still runs (the server when serverRuns).
    void Tick(bool serverRuns);
    // Milliseconds until Tick is due; INFINITE when it is not.
    DWORD DueIn() const;
    // After the server's last run: begins a request not yet begun and waits for the stop
    // command to end (with stoptimeout, until the time is up).
    void Finish();

private:
    bool Bounded() const;
    // The stop command line or the kill, after Ctrl+C when that came first.
    void ConfiguredStop(bool serverRuns);
    // The wait hint while Ctrl+C has leftMs to go: that, the stop timeout after it, cleanup.
    DWORD CtrlCHint(ULONGLONG leftMs) const;

    SupervisedService& S;
    bool Begun_ = false;
    bool TimeUp = false;
    ULONGLONG RequestedAt = 0;
    // Where stoptimeout counts from: the request, or the end of the wait for Ctrl+C.
    ULONGLONG ClockFrom = 0;
    ULONGLONG NextTick = 0;
    CtrlCStop CtrlC;
    StopCommand Command;
};

// Runs the server through runServer (after announce has logged its start) to its end, in
// a job of its own with killtree, and again after the restart delay while it ends without
// a stop request; a request that comes while it runs is begun through stop. Once a stop
// has been requested no server is started.
void RunServer(SupervisedService& s, StopWork& stop, const std::function<void()>& announce,
               const std::function<DWORD()>& runServer);

// Terminates the running server with exit code 0, its whole tree with killtree. A
// server that is being started is waited for briefly, so the request is not lost.
void KillServer(SupervisedService& s);

// The wait hint of a bounded stop with remainingMs left: that time and the cleanup after it.
DWORD BoundedStopHint(ULONGLONG remainingMs);
// The wait hint of the first STOP_PENDING report; false when a stop is not bounded at all.
bool FirstStopHint(const kvd::ServiceExtensions& extensions, DWORD& hint);
