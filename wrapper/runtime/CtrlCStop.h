// The first step of a stop with ctrlctimeout: Ctrl+C to the server's console, then a wait
// of up to that many seconds for the server's run to be over, before the configured stop.
#pragma once

#include <windows.h>

#include <cstdint>

#include "runtime/ProcessRunner.h"

class CtrlCStop {
public:
    // Logs the stop and sends Ctrl+C to the server published in the slot; false when it
    // could not be sent (the reason is logged) or no server runs any more: the configured
    // stop then follows at once.
    bool Send(ProcessSlot& server, std::uint32_t seconds);
    bool Waiting() const { return Waiting_; }
    // Milliseconds of the wait left; 0 once it is up.
    ULONGLONG Left() const;
    // The wait is up and the server still runs: logs that the configured stop follows.
    void GiveUp();
    // The server's run ended during the wait: logs that Ctrl+C ended it.
    void Ended();

private:
    bool Waiting_ = false;
    std::uint32_t Seconds = 0;
    ULONGLONG Deadline = 0;
};
