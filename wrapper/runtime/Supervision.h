// Runtime state of the supervised server, shared by the service thread and the
// control handler.
#pragma once

#include <windows.h>

#include <string>

#include "runtime/ProcessRunner.h"
#include "runtime/ServiceExtensions.h"

struct SupervisionState {
    // ServerProcess: published by RunProcess while the server runs.
    ProcessSlot ServerProcess;
};

// "prefix"exe" argument": every command line the service runs is built this way; the
// argument may be empty, which leaves a trailing blank.
std::wstring BuildCommandLine(const std::wstring& commandPrefix, const std::wstring& executable,
                              const std::wstring& argument);

// The program to run a command line with: none (empty) for a plain executable, cmd.exe
// from the system folder for a batch file; false when that folder cannot be found, for
// cmd.exe is then not run at all.
bool ApplicationFor(const std::wstring& commandPrefix, std::wstring& application);

// The priority class a child of the service starts with: the configured one for the server,
// the normal one for its command lines; 0 (the system's choice) without priority.
DWORD PriorityClassFor(kvd::ServerPriority priority, bool server);

class SupervisedService;
// What the service's children are started with: its environment block, and for the server
// (capture on) the NUL device as input when so configured.
ChildSetup ChildSetupFor(const SupervisedService& s, bool server);

// The stop argument that means: terminate the server instead of running a command.
bool IsKillKeyword(const std::wstring& stopArgument);
