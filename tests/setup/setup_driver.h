// Drives the built bootstrapper from a test: start it, watch its windows, wait for it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace setupdriver {

extern const wchar_t* const kDialogTitle;

std::wstring SetupExe();
kvd::ProcessHandles StartSetup(const std::wstring& args);
// Visible top-level windows of a process.
std::vector<HWND> VisibleWindows(DWORD processId);

struct Watched {
    bool ended = false;
    DWORD exitCode = 0;
    bool windowSeen = false;
};
// Runs the bootstrapper and looks for any window of it until it ends.
Watched RunWatched(const std::wstring& args, DWORD timeoutMs = 60000);

// Ends the process at scope exit if it still runs (a failed check leaves no window behind).
struct EndOnExit {
    const kvd::ProcessHandles& p;
    ~EndOnExit();
};

// How far the window's centre lies from the centre of its monitor's work area, in pixels
// (the larger of the two directions).
long OffCentre(HWND w);

// The exit code, or STILL_ACTIVE when the process did not end within timeoutMs.
DWORD WaitExit(const kvd::ProcessHandles& p, DWORD timeoutMs);

}  // namespace setupdriver
