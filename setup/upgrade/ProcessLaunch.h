// Starting the msiexec command lines of the setup steps.
#pragma once

#include <windows.h>

#include <string>

#include "exit_code.h"

// Runs hidden in a new console and waits, without a time limit unless limitMs is given.
// Returns the exit code, kvd::NoExitCode when it cannot be read, ERROR_TIMEOUT when the
// child still runs after limitMs (it is left running), or the creation error.
// workingDirectory null: ours. applicationName null: Windows searches for the first token of
// the command line; setup passes the full path of a system program (kvd::SystemProgramPath).
DWORD RunAndWait(const wchar_t* commandLine, const wchar_t* workingDirectory,
                 const wchar_t* applicationName = nullptr, DWORD limitMs = INFINITE);

// Starts visibly, waits until the child is idle (at most 20 s) and one second more, and
// leaves it running. Returns 0 or the creation error. When ended is given, it tells whether
// the child has already ended by then, and exitCode (when given) receives its code.
DWORD LaunchAndWaitForIdle(const wchar_t* commandLine, const wchar_t* applicationName = nullptr,
                           bool* ended = nullptr, DWORD* exitCode = nullptr);

// Starts like LaunchAndWaitForIdle (shown as showCommand), then waits for the child to
// end, at most limitMs. 0 with the child's exit code; ERROR_TIMEOUT when it still runs
// (it is left running); else the creation error.
DWORD LaunchAndWaitForExit(const wchar_t* commandLine, const wchar_t* applicationName,
                           DWORD limitMs, DWORD& exitCode, int showCommand = SW_SHOWNORMAL);
