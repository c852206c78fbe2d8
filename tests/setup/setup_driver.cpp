// Drives the built bootstrapper from a test.
#include "setup_driver.h"

#include <cstdlib>

namespace setupdriver {

// Starts the built bootstrapper as a child process and watches it from outside, through its
// process handle and its visible windows. StartSetup launches it. RunWatched then polls
// VisibleWindows until the process ends or runs out of time, while WaitExit only waits for the
// exit code. EndOnExit ends a child that is still running when a test leaves its scope.
const wchar_t* const kDialogTitle = L"Korvath Velmora Darvello Setup";

std::wstring SetupExe() { return testkit::BinDir() + L"\\KorvathVelmoraDarvelloSetup.exe"; }

// The arguments are appended as given, so a caller must quote an operand that holds spaces.
kvd::ProcessHandles StartSetup(const std::wstring& args) {
    return testkit::Start(L"\"" + SetupExe() + L"\" " + args, false);
}

namespace {
struct Search {
    DWORD pid;
    std::vector<HWND> found;
};
// lp points to the Search on the stack of VisibleWindows, which outlives the enumeration.
// Returning TRUE keeps EnumWindows going after a match.
BOOL CALLBACK Collect(HWND w, LPARAM lp) {
    Search* s = reinterpret_cast<Search*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == s->pid && IsWindowVisible(w)) s->found.push_back(w);
    return TRUE;
}
}  // namespace

std::vector<HWND> VisibleWindows(DWORD processId) {
    Search s{processId, {}};
    EnumWindows(Collect, LPARAM(&s));
    return s.found;
}

EndOnExit::~EndOnExit() {
    if (p.process && WaitForSingleObject(p.process.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(p.process.get(), 1);  // our own child, by its handle
        WaitForSingleObject(p.process.get(), 5000);
    }
}

long OffCentre(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    MONITORINFO m{};
    m.cbSize = sizeof m;
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &m);
    // Both sums are twice a centre, so halving comes last: edges 100 and 301 against a work area
    // from 0 to 400 give |401 - 400| / 2 = 0.
    const long dx = labs((r.left + r.right) - (m.rcWork.left + m.rcWork.right)) / 2;
    const long dy = labs((r.top + r.bottom) - (m.rcWork.top + m.rcWork.bottom)) / 2;
    return dx > dy ? dx : dy;
}

DWORD WaitExit(const kvd::ProcessHandles& p, DWORD timeoutMs) {
    if (WaitForSingleObject(p.process.get(), timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(p.process.get(), &code);
    return code;
}

Watched RunWatched(const std::wstring& args, DWORD timeoutMs) {
    Watched w;
    kvd::ProcessHandles p = StartSetup(args);
    if (!p.process) return w;
    const DWORD start = GetTickCount();
    for (;;) {
        if (!VisibleWindows(p.processId).empty()) w.windowSeen = true;
        if (WaitForSingleObject(p.process.get(), 5) == WAIT_OBJECT_0) break;
        // The unsigned difference stays right when the tick count wraps to zero.
        if (GetTickCount() - start > timeoutMs) {
            TerminateProcess(p.process.get(), 1);  // our own child, by its handle
            WaitForSingleObject(p.process.get(), 5000);
            // ended is still false here, as after a failed start, so exitCode means nothing until
            // ended has been checked.
            return w;
        }
    }
    w.ended = true;
    GetExitCodeProcess(p.process.get(), &w.exitCode);
    return w;
}

}  // namespace setupdriver
