// Runs a command line hidden, optionally capturing its output line by line.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>

#include "win/local_memory.h"
#include "win/unique_handle.h"

enum class OutputSink { Logs, Console };

// What the thread that serves a capturing run's output also looks after: Due is called
// once when the run begins, whenever Event (an auto-reset event, if any) is signalled, and
// whenever the time it last returned has passed, however busy the output; it returns the
// milliseconds until it is due again (INFINITE: only when Event is signalled).
struct RunWake {
    HANDLE Event = nullptr;
    std::function<DWORD()> Due;
};

// How long after the child's end its output may stay held before the wrapper log says so.
constexpr DWORD HeldNoticeMs = 5000;

// Where RunProcess publishes the child's process handle. The runner clears it under
// the lock before it closes the handle, so a kill never acts on a closed handle.
struct ProcessSlot {
    std::mutex Lock;
    HANDLE Process = nullptr;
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
    // When set, the child joins this job before it runs its first instruction, so that
    // everything it starts is in the job too. When a capturing run's child ends, whatever
    // else still runs in the job is ended too, so that the run is over with the child
    // once the output left in the pipes has been read.
    HANDLE Job = nullptr;
    // Capturing runs only.
    RunWake Wake;
    // A priority class (NORMAL_PRIORITY_CLASS, ...); 0: the system's choice for a child.
    DWORD PriorityClass = 0;
};

// applicationName: full path of the program, or null to let Windows take it from the
// command line. workingDirectory: null for the wrapper's own. Blocks until the child
// and, when capturing, every holder of its output pipes have finished; the child's own
// end is noticed when it happens (see ChildSetup::Job); a run to the logs whose output is
// still held HeldNoticeMs after it says so in the wrapper log. Returns the
// exit code, 4294967295 when it cannot be read, or the creation error. The child
// inherits its three standard handles (when capturing) and nothing else. A capture whose
// pipes cannot be made runs nothing: the error is returned, and said in the wrapper log
// (sink Logs) or on standard error (Console).
DWORD RunProcess(const wchar_t* applicationName, const std::wstring& commandLine,
                 const wchar_t* workingDirectory, ProcessSlot* slot, bool capture, OutputSink sink,
                 const ChildSetup& setup = ChildSetup());

// Why a command line was not started, for the wrapper log or standard error:
// Couldn't start "<line>": File not found (error 2).
std::wstring StartFailureText(const std::wstring& commandLine, DWORD error);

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

// The output pipes: names no other process can guess, and only SYSTEM, the Administrators
// and the wrapper's own account may open them.
// A security descriptor that admits only those three; false (with GetLastError) when it
// cannot be made.
bool MakeOutputPipeSecurity(kvd::LocalMemory<>& descriptor);
// How often a pipe is tried under a new name when the one it got was taken.
constexpr int PipeNameAttempts = 4;
// Whether a pipe failed because another pipe (or its client) already had the name.
bool PipeNameTaken(DWORD error);
// Calls make with a fresh name from newName (false with GetLastError when none can be
// had) until it does not fail with a taken name, at most PipeNameAttempts times; 0, or
// the last error.
DWORD UnderFreshName(const std::function<bool(std::wstring&)>& newName,
                     const std::function<DWORD(const std::wstring&)>& make);
