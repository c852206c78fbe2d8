// A copy of the wrapper installed as a real service under its own name, in a folder of its
// own with its configuration and logs; and the process trees such a service leaves behind.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace testkit {

// --- Processes ---------------------------------------------------------------
struct Proc {
    DWORD Pid = 0;
    DWORD Parent = 0;
    std::wstring Exe;  // lower case
};
std::vector<Proc> Snapshot();
// Every process below pid (children, grandchildren, ...), consoles included.
std::vector<Proc> TreeOf(DWORD pid);
// Whether a process with that id and program name still runs.
bool Alive(const Proc& p);
size_t CountAlive(const std::vector<Proc>& procs);
// Ends a process that this test caused to be started.
void EndByPid(DWORD pid);

// Brings up what Wine starts on first use, once per process (WrappedService calls it).
void WarmUp();

// --- Configurations ------------------------------------------------------------
// The test server's path, and elements that run it with these arguments.
std::string ServerExe();
std::string ServerElements(const std::string& start, const std::string& stop,
                           const std::string& extra);

// The usual members of a configuration, written escaped.
struct ServiceConfig {
    std::wstring Executable;
    std::wstring StartArgument;
    std::wstring StopArgument;
    std::wstring WorkingDir;  // empty: not written
    std::wstring LogPath;     // empty: the service's own folder
    std::string Extra;        // further elements, XML as given
};

// --- The service ---------------------------------------------------------------
// Logs are named by kind: "out", "err" or "wrapper".
class WrappedService {
public:
    // A new folder for the copy and no service of that name (a leftover of an interrupted
    // run is removed); nothing is installed yet.
    explicit WrappedService(const std::wstring& name);
    // The same, then the copy and a configuration of elements (XML as given, besides name,
    // displayname and logpath; %DIR% stands for the service's folder) registered with the
    // Service Control Manager as "NAME.exe run"; Installed() tells whether that worked.
    WrappedService(const std::wstring& name, const std::string& elements);
    // Prints the wrapper log when the test failed, ends the Cleanup processes, removes the
    // service and ends a wrapper that a failed test left hanging.
    ~WrappedService();
    WrappedService(const WrappedService&) = delete;
    WrappedService& operator=(const WrappedService&) = delete;

    // Places the copy with this configuration and runs the wrapper's own "install"; the
    // wrapper's exit code.
    DWORD Install(const ServiceConfig& config);
    bool Installed() const { return Installed_; }

    const std::wstring& Name() const { return Name_; }
    const std::wstring& Dir() const { return Dir_; }
    std::string Dirs() const { return Narrow(Dir_); }
    const std::wstring& Exe() const { return Exe_; }
    const std::wstring& LogDir() const { return LogDir_; }  // Dir() unless configured otherwise

    DWORD Start() const { return StartServiceByName(Name_); }
    DWORD State() const { return ServiceState(Name_); }
    SERVICE_STATUS_PROCESS Status() const;
    // Process id of the running service, 0 when there is none.
    DWORD WrapperPid() const { return Status().dwProcessId; }
    // Sends STOP from a program of its own (the handler may hold the request) and returns.
    void RequestStop() const;
    // Stops (when it can) and deletes the service.
    void Remove() const { RemoveService(Name_, 20000); }

    std::wstring LogFile(const std::wstring& kind) const;
    // The current log file's bytes.
    std::string Read(const std::wstring& kind) const;
    // Occurrences of text in the current log file.
    size_t Count(const std::wstring& kind, const std::string& text) const;
    bool WaitLog(const std::wstring& kind, const std::string& text, DWORD timeoutMs,
                 size_t times = 1) const;
    // Every entry of a log across its rotated files, oldest first, rotation headers taken
    // off and the CR that a server's CR LF leaves at the end of an entry dropped; files
    // lists the files read.
    std::vector<std::string> LogLines(const std::wstring& kind,
                                      std::vector<std::wstring>* files = nullptr) const;

    // Processes to end by pid before the service is removed.
    std::vector<DWORD> Cleanup;

private:
    // Copies the wrapper and writes its configuration: 0, or why either failed.
    DWORD Place(const std::string& elements);

    std::wstring Name_, Dir_, Exe_, LogDir_;
    bool Placed_ = false;
    bool Installed_ = false;
    mutable std::vector<kvd::ProcessHandles> StopRequests_;
};

// What a stop looked like from outside: when STOPPED came, and the STOP_PENDING reports seen.
struct StopWatch {
    ULONGLONG StoppedAfterMs = 0;
    bool Stopped = false;
    DWORD MaxCheckPoint = 0;
    DWORD MinHint = 0xFFFFFFFFu, MaxHint = 0;
    int PendingReports = 0;
};
// Sends STOP and watches the status every 50 ms until STOPPED or the time is up.
StopWatch StopAndWatch(const WrappedService& svc, DWORD timeoutMs);

}  // namespace testkit
