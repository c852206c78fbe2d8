// Pause and continue carried out on the service thread, so that the control handler
// answers at once however long their command lines take.
#pragma once

#include <windows.h>

#include <memory>

#include "runtime/StopControl.h"

class SupervisedService;

// Records a pause or continue request, on the control handler's thread, which has
// reported the pending state and returns at once.
void RequestControl(SupervisedService& s, ServerState::Control control);

// Pause and continue requests as the service thread carries them out, one after the other:
// the command line is started, the pending state's progress is reported, and PAUSED or
// RUNNING once it has ended. Nothing is reported over a stop: once one is pending,
// requests not begun are dropped and a command that runs is only waited for.
class PauseWork {
public:
    explicit PauseWork(SupervisedService& s) : S(s) {}
    PauseWork(const PauseWork&) = delete;
    PauseWork& operator=(const PauseWork&) = delete;

    // While the server runs or waits to restart: looks after the command that runs and
    // begins the next request; milliseconds until it is due again (INFINITE: when a request
    // comes).
    DWORD Serve();
    // After the server's end: waits for a command that still runs (with stoptimeout, no
    // longer than the stop's time) and says in the wrapper log that it has ended.
    void Finish();

private:
    void Begin(ServerState::Control control);
    void Ended(bool report);

    SupervisedService& S;
    std::unique_ptr<StartedCommand> Command;
    ServerState::Control Doing = ServerState::Control::Pause;
    ULONGLONG NextReport = 0;
};
