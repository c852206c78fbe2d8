// A wrapper copy installed as a real service under its own name, with its own folder and
// configuration, running the test server; and the process trees it leaves behind.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace ext {

struct Proc {
    DWORD Pid = 0;
    DWORD Parent = 0;
    std::wstring Exe;
};

std::vector<Proc> Snapshot();
// Every process below pid (children, grandchildren, ...), consoles included.
std::vector<Proc> TreeOf(DWORD pid);
// Whether a process with that id and program name still runs.
bool Alive(const Proc& p);
size_t CountAlive(const std::vector<Proc>& procs);
// Ends a process that this test caused to be started.
void EndByPid(DWORD pid);
// The id a test server wrote with its pidfile action, 0 while there is none.
DWORD ReadPid(const std::wstring& path);

class WrappedService {
public:
    // elements: the configuration's elements besides name, displayname and logpath; %DIR%
    // stands for the service's own folder.
    WrappedService(const std::wstring& name, const std::string& elements);
    ~WrappedService();

    bool Installed() const { return Installed_; }
    const std::wstring& Name() const { return Name_; }
    const std::wstring& Dir() const { return Dir_; }
    std::string Dirs() const { return testkit::Narrow(Dir_); }
    std::wstring Log(const wchar_t* suffix) const { return Dir_ + L"\\" + Name_ + suffix; }
    std::string Read(const wchar_t* suffix) const;
    // Occurrences of text in a log.
    size_t Count(const wchar_t* suffix, const std::string& text) const;
    bool WaitLog(const wchar_t* suffix, const std::string& text, DWORD timeoutMs,
                 size_t times = 1) const;

    DWORD Start() const { return testkit::StartServiceByName(Name_); }
    DWORD State() const { return testkit::ServiceState(Name_); }
    SERVICE_STATUS_PROCESS Status() const;
    DWORD WrapperPid() const { return Status().dwProcessId; }
    // Sends STOP from a program of its own (the handler may hold the request) and returns.
    void RequestStop() const;
    // Processes to end by pid before the service is removed.
    std::vector<DWORD> Cleanup;

private:
    mutable std::vector<kvd::ProcessHandles> StopRequests;
    std::wstring Name_, Dir_;
    bool Installed_ = false;
};

// The test server's path.
std::string ServerExe();
// Elements that run the test server with these arguments.
std::string ServerElements(const std::string& start, const std::string& stop,
                           const std::string& extra);

}  // namespace ext
