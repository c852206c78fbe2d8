// Ctrl+C sent to another process's console, as a console program's user would type it.
#pragma once

#include <windows.h>

// Sends CTRL_C_EVENT to every process attached to the console of process (a handle the
// caller keeps open, so that its id cannot go to another process meanwhile). 0 when it
// was sent, else the error of the step that failed (ERROR_PROCESS_ABORTED when the process
// has ended).
//
// A process has one console at a time, so the calling process leaves its own console (if
// any) for the moment of the send, and every thread's console use goes to the other
// console meanwhile; sends are serialised. The caller itself ignores the event: it
// receives its own copy, being attached, and takes it without ending. Its console, its
// standard handles and its own reaction to Ctrl+C are as before once the call returns.
DWORD SendCtrlC(HANDLE process);

// How long a send waits for the caller's own copy of the event before it gives the
// console back; should the copy not come by then, the caller ignores Ctrl+C from then on
// rather than risk being ended by a copy that comes late.
constexpr DWORD OwnCopyWaitMs = 2000;
