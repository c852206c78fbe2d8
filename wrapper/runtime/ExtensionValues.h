// The optional behaviours of the running service, as values: a stop bounded in time, the
// server's whole process tree ended by a kill, rotated logs kept in number, a server that
// ended by itself started again, a server whose input is the NUL device, the server's
// priority, the size and daily rotation of the three logs, events in the Application log,
// and a stop that first tries Ctrl+C.
#pragma once

#include <cstdint>

namespace kvd {

// The server's priority class; Default starts it as the runner always did.
enum class ServerPriority : std::uint32_t { Default, Idle, BelowNormal, Normal, AboveNormal, High };

// Zero (or false) means the element is absent and the service behaves without it.
struct ServiceExtensions {
    std::uint32_t StopTimeout = 0;   // seconds a stop or shutdown may take
    bool KillTree = false;           // the server's whole tree runs in one job
    std::uint32_t LogRetention = 0;  // rotated files kept per log
    std::uint32_t RestartDelay = 0;  // seconds before a server that ended is started again
    bool StdinNul = false;           // the server reads end of file, not a silent pipe
    ServerPriority Priority = ServerPriority::Default;
    std::uint32_t LogSizeCutoff = 0;  // bytes at which the three logs rotate; 0: 1 MiB
    bool DailyLogs = false;           // the three logs also rotate at local midnight
    bool EventLog = false;            // the service reports to the Application log
    std::uint32_t CtrlCTimeout = 0;   // seconds a stop first waits for the server to end on Ctrl+C
};

}  // namespace kvd
