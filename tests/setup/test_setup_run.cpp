// A whole normal run of the built bootstrapper on a machine with nothing older installed:
// the progress dialog runs detection, MSXML 6 and the wizard launch, asks nothing, ignores
// Enter, Escape and Alt+F4, keeps answering, and closes by itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <string>
#include <utility>
#include <vector>

#include "setup_driver.h"
#include "testkit.h"

using namespace testkit;
using namespace setupdriver;

namespace {

// Keys and commands that would end an ordinary dialog.
void SendClosingInput(HWND w) {
    PostMessageW(w, WM_KEYDOWN, VK_RETURN, 0x001C0001);
    PostMessageW(w, WM_KEYUP, VK_RETURN, LPARAM(0xC01C0001));
    PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageW(w, WM_KEYUP, VK_ESCAPE, LPARAM(0xC0010001));
    PostMessageW(w, WM_SYSKEYDOWN, VK_F4, 0x203E0001);  // with Alt held
    PostMessageW(w, WM_SYSKEYUP, VK_F4, LPARAM(0xE03E0001));
    PostMessageW(w, WM_COMMAND, IDOK, 0);
    PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
    PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    PostMessageW(w, WM_CLOSE, 0, 0);
}

// A window on a thread of our own: answers through the same channel as the dialog, so
// a stall of the whole machine shows up here as well.
struct ControlWindow {
    HWND hwnd = nullptr;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    static DWORD WINAPI Main(LPVOID p) {
        ControlWindow* self = static_cast<ControlWindow*>(p);
        self->hwnd = CreateWindowExW(0, L"STATIC", L"control", 0, 0, 0, 10, 10, nullptr, nullptr,
                                     nullptr, nullptr);
        SetEvent(self->ready);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        return 0;
    }
    ControlWindow() {
        thread = CreateThread(nullptr, 0, Main, this, 0, nullptr);
        WaitForSingleObject(ready, 5000);
    }
    ~ControlWindow() {
        PostMessageW(hwnd, WM_QUIT, 0, 0);
        WaitForSingleObject(thread, 5000);
        CloseHandle(thread);
        CloseHandle(ready);
    }
};

}  // namespace

TEST(SetupRun, NothingInstalledRunsThreeStepsAndClosesByItself) {
    kvd::ProcessHandles p = StartSetup(L"");
    ASSERT_TRUE(p.process);
    EndOnExit guard{p};
    HWND dlg = WaitForWindow(L"#32770", kDialogTitle, 60000, p.processId);
    ASSERT_NE(dlg, nullptr);
    HWND status = GetDlgItem(dlg, 1000);
    HWND bar = GetDlgItem(dlg, 1001);
    ASSERT_NE(status, nullptr);
    ASSERT_NE(bar, nullptr);

    std::vector<std::pair<std::wstring, DWORD_PTR>> seen;  // status text, bar range then
    int timeouts = 0, answered = 0;
    std::string stalls;
    ControlWindow control;
    bool inputSent = false, otherWindow = false, barShown = false, barMoved = false;
    bool closedBeforeRunEnded = false;
    const DWORD start = GetTickCount();
    while (WaitForSingleObject(p.process.get(), 5) == WAIT_TIMEOUT) {
        ASSERT_LT(GetTickCount() - start, 300000u) << "the run did not end";
        wchar_t buf[256] = {};
        DWORD_PTR len = 0;
        // A dialog that stops pumping stalls for a whole step (seconds); a loaded machine
        // delays an answer by a fraction of one, which is not what this looks for.
        if (!SendMessageTimeoutW(status, WM_GETTEXT, 256, LPARAM(buf), SMTO_NORMAL, 1000, &len)) {
            // Once hidden, the dialog has ended itself; the testbed's X server without a window
            // manager then keeps its thread in the hide for a while.
            if (GetLastError() != ERROR_TIMEOUT || !IsWindowVisible(dlg)) continue;
            // A stall of the whole machine is not the dialog's: our own window stalls too.
            wchar_t cbuf[32];
            DWORD_PTR clen = 0;
            const bool machineStalled = !SendMessageTimeoutW(control.hwnd, WM_GETTEXT, 32,
                                                             LPARAM(cbuf), SMTO_NORMAL, 100, &clen);
            if (!machineStalled) ++timeouts;
            stalls += std::string(machineStalled ? "machine stall" : "dialog stall") + " during " +
                      Narrow(seen.empty() ? L"(before the first step)" : seen.back().first) +
                      " at " + std::to_string(GetTickCount() - start) + " ms\n";
            continue;
        }
        ++answered;
        DWORD_PTR high = 0, pos = 0;
        SendMessageTimeoutW(bar, PBM_GETRANGE, FALSE, 0, SMTO_NORMAL, 100, &high);
        SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 100, &pos);
        if (IsWindowVisible(bar)) barShown = true;
        if (pos > 0) barMoved = true;
        const std::wstring text(buf);
        if (!text.empty() && (seen.empty() || seen.back().first != text))
            seen.push_back({text, high});
        if (!seen.empty() && !inputSent) {
            SendClosingInput(dlg);
            inputSent = true;
        }
        for (HWND w : VisibleWindows(p.processId))
            if (w != dlg) otherWindow = true;  // a prompt or any other window
        if (!IsWindowVisible(dlg) && seen.size() < 3) closedBeforeRunEnded = true;  // or hidden
    }
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(p.process.get(), &code);
    EXPECT_EQ(code, 0u);

    const std::vector<std::pair<std::wstring, DWORD_PTR>> expected = {
        {L"Detecting older software versions...", 9030000},
        {L"Extracting and installing MSXML6, if necessary...", 45030000},
        {L"Extracting and launching Korvath Velmora Darvello Setup Wizard...", 30030000},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(inputSent);
    EXPECT_FALSE(closedBeforeRunEnded);
    EXPECT_FALSE(otherWindow);
    EXPECT_TRUE(barShown);
    EXPECT_TRUE(barMoved);
    // The dialog was asked throughout (the three steps' animations now last their fixed
    // time of a few seconds, not minutes).
    EXPECT_GT(answered, 20);
    EXPECT_EQ(timeouts, 0) << stalls;
}

// A second bootstrapper while one runs would work on the same services and packages: it
// brings the first one's dialog to the front and ends with ERROR_ALREADY_EXISTS.
TEST(SetupRun, ASecondRunBringsTheFirstToTheFrontAndEnds) {
    kvd::ProcessHandles first = StartSetup(L"");
    ASSERT_TRUE(first.process);
    EndOnExit guard{first};
    HWND dlg = WaitForWindow(L"#32770", kDialogTitle, 60000, first.processId);
    ASSERT_NE(dlg, nullptr);
    EXPECT_LE(OffCentre(dlg), 1) << "the dialog opens centred on the screen";

    // Something else in front first, so the way back to the dialog shows.
    HWND other = CreateWindowExW(0, L"STATIC", L"in front", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                 nullptr, nullptr, nullptr, nullptr);
    SetForegroundWindow(other);
    const Watched second = RunWatched(L"/nolog", 60000);
    EXPECT_TRUE(second.ended);
    EXPECT_EQ(second.exitCode, DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(second.windowSeen);
    EXPECT_TRUE(WaitFor(5000, [&] { return GetForegroundWindow() == dlg; }));
    DestroyWindow(other);

    EXPECT_EQ(WaitExit(first, 300000), 0u) << "the first run goes on to its end";
}
