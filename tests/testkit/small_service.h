// A service that only runs, for tests that need one under the real Service Control
// Manager: RUNNING until a stop request, then STOP_PENDING and, after the time it is
// given, STOPPED. It answers INTERROGATE and records each user control (128 to 255) in
// HKLM\Software\KvdTestbed\LastControl.
#pragma once

#include <windows.h>

namespace testkit {

struct SmallServiceStop {
    DWORD seconds = 0;   // from STOP_PENDING to STOPPED
    bool never = false;  // stays STOP_PENDING
    bool block = false;  // the handler never answers the stop request
    DWORD ownCode = 0;   // not 0: stops while starting, with this service-specific exit code
};

// Runs the dispatcher for the process's one service until it has stopped; the exit code
// for the program (the dispatcher's error, or 0).
int RunSmallService(const SmallServiceStop& stop);

}  // namespace testkit
