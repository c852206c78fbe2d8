// The service's command lines: how each is built, what it runs with, and how the wrapper
// log announces it. Used by the running service and by validate.
#pragma once

#include <windows.h>

#include <string>

#include "runtime/ExtensionValues.h"
#include "runtime/ProcessRunner.h"

class SupervisedService;

// "prefix"exe" argument": every command line the service runs is built this way; the
// argument may be empty, which leaves a trailing blank.
std::wstring BuildCommandLine(const std::wstring& commandPrefix, const std::wstring& executable,
                              const std::wstring& argument);

// The stop argument that means: terminate the server instead of running a command.
bool IsKillKeyword(const std::wstring& stopArgument);

// The priority class a child of the service starts with: the configured one for the server,
// the normal one for its command lines; 0 (the system's choice) without priority.
DWORD PriorityClassFor(kvd::ServerPriority priority, bool server);

// One of the service's command lines, ready to run, or why it cannot be.
struct ServiceCommand {
    std::wstring Line;
    // Full path of the program (cmd.exe from the system folder for a batch file); empty:
    // Windows takes it from the line.
    std::wstring Program;
    const wchar_t* Folder = nullptr;  // working folder; null: the wrapper's own
    ChildSetup Setup;
    // Nonzero when the program cannot be resolved: the line is then not run at all.
    DWORD Error = 0;

    const wchar_t* ProgramOrNull() const { return Program.empty() ? nullptr : Program.c_str(); }
    // The wrapper log's line for a command that cannot be run.
    std::wstring ErrorText() const;
};

// The command line for argument, with the service's environment and, for the server
// (capture on), the NUL device as input when so configured.
ServiceCommand CommandFor(const SupervisedService& s, const std::wstring& argument, bool server);

// Runs the command (RunProcess, output to the logs when capturing) and returns what
// RunProcess does; one that cannot be run is said in the wrapper log and its error returned.
DWORD RunServiceCommand(const ServiceCommand& command, ProcessSlot* slot, bool capture);

// The wrapper log's line before a command line runs: what (L"Stopping Server") and the line.
std::wstring Announcement(const wchar_t* what, const std::wstring& commandLine);
