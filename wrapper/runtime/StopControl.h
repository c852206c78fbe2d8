// The stop path of the running service, with its optional behaviours: a stop that begins
// with Ctrl+C, a stop bounded in time and the server's whole process tree ended by a kill;
// and the server's state.
#pragma once

#include <windows.h>

#include <deque>
#include <mutex>
#include <string>

#include "runtime/CtrlCStop.h"
#include "runtime/ExtensionValues.h"
#include "runtime/ProcessRunner.h"
#include "runtime/ProcessTree.h"
#include "win/unique_handle.h"

class SupervisedService;
struct ServiceCommand;

// The running server's state, shared by the service thread, the control handler and the
// log archiving thread.
struct ServerState {
    ServerState();

    enum class Phase { Idle, Running, WaitingToRestart };
    enum class Control { Pause, Continue };

    // When either could not be made the service does not start.
    kvd::Handle Wake;   // auto-reset; set by every stop, shutdown, pause or continue request
    kvd::Handle Ended;  // manual-reset; set when the server has ended for good
    DWORD EventError = 0;  // why one of them could not be made

    // Published by RunProcess while the server runs; it keeps its own lock, the runner's.
    ProcessSlot Process;

    std::mutex Lock;  // guards what follows
    Phase ServerPhase = Phase::Idle;
    ProcessTree Tree;        // the running server's job, with killtree
    bool Requested = false;  // the first stop request: when, and whether a shutdown
    bool Shutdown = false;
    ULONGLONG RequestedAt = 0;
    std::deque<Control> Controls;  // pause and continue requests not yet begun, in order
};

// A stop, pause or continue command line started without waiting, so that the service
// thread waits for it beside the server, and a bounded stop can give up on it and terminate
// it (its whole tree with killtree).
class StartedCommand {
public:
    StartedCommand() = default;
    StartedCommand(const StartedCommand&) = delete;
    StartedCommand& operator=(const StartedCommand&) = delete;
    // Waits for the command to end, as a stop always did.
    ~StartedCommand();

    // A command that cannot be run counts as ended at once; why is said in the wrapper log.
    void Start(const ServiceCommand& command, bool inTree);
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
    // Once begun, while Ctrl+C is waited for: reports the time left, or when it is up,
    // goes on with the configured stop. With stoptimeout, then: reports the time left, or
    // when it is up, terminates what still runs (the server when serverRuns).
    void Tick(bool serverRuns);
    // Milliseconds until Tick is due; INFINITE when it is not.
    DWORD DueIn() const;
    // What the server's run looks after while it serves the output (RunWake::Due): begins
    // a request that has come, ticks, and says when it is due again.
    DWORD WhileServerRuns();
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
    StartedCommand Command;
};

// Terminates the running server with exit code 0, its whole tree with killtree. A
// server that is being started is waited for briefly, so the request is not lost.
void KillServer(SupervisedService& s);

// The wait hint of a bounded stop with remainingMs left: that time and the cleanup after it.
DWORD BoundedStopHint(ULONGLONG remainingMs);
// The wait hint of the first STOP_PENDING report; false when a stop is not bounded at all.
bool FirstStopHint(const kvd::ServiceExtensions& extensions, DWORD& hint);
