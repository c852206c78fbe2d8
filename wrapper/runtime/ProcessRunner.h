// Runs a command line hidden, optionally capturing its output line by line.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#include "win/unique_handle.h"

enum class OutputSink { Logs, Console };

// Where RunProcess publishes the child's process handle. The runner clears it under
// the lock before it closes the handle, so a kill never acts on a closed handle.
struct ProcessSlot {
    std::mutex Lock;
    HANDLE Process = nullptr;
    // When set, the child joins this job before it runs its first instruction, so
    // everything it starts is in the job too.
    HANDLE Job = nullptr;
    // Terminates the published process if it still runs; false when there is none.
    bool Terminate(UINT exitCode);
};

// What a child is started with besides its command line; the defaults start it as the
// runner always did.
struct ChildSetup {
    // NAME=VALUE strings, each ended by a NUL, and one more NUL; null: the wrapper's own.
    const wchar_t* Environment = nullptr;
    // When capturing, standard input is the NUL device (end of file at once) instead of a
    // pipe that is never written.
    bool NulInput = false;
};

// applicationName: full path of the program, or null to let Windows take it from the
// command line. workingDirectory: null for the wrapper's own. Blocks until the child
// and, when capturing, every holder of its output pipes have finished. Returns the
// exit code, 4294967295 when it cannot be read, or the creation error. The child
// inherits its three standard handles (when capturing) and nothing else.
DWORD RunProcess(const wchar_t* applicationName, const std::wstring& commandLine,
                 const wchar_t* workingDirectory, ProcessSlot* slot, bool capture, OutputSink sink,
                 const ChildSetup& setup = ChildSetup());

// Starts the command line hidden, without capture, like RunProcess, and returns at once:
// 0 with child set, or the creation error. The child is published in the slot (if any);
// the caller clears the slot under its lock before it closes the child's handles.
DWORD StartProcess(const wchar_t* applicationName, const std::wstring& commandLine,
                   const wchar_t* workingDirectory, ProcessSlot* slot, kvd::ProcessHandles& child,
                   const ChildSetup& setup = ChildSetup());

// The stack a thread of the service reserves (they run no deep calls), and the flag that
// makes _beginthreadex take it as a reservation rather than a commitment.
constexpr unsigned ThreadStackReserve = 256 * 1024;
constexpr unsigned ThreadStackFlags = STACK_SIZE_PARAM_IS_A_RESERVATION;
