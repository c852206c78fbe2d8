// Starting programs: hidden and waited for, or visible and left running once idle.
#include <gtest/gtest.h>

#include "testkit.h"
#include "upgrade/ProcessLaunch.h"
#include "win/system_path.h"
#include "win/unique_handle.h"

using namespace testkit;

namespace {
// Starts small helper programs through RunAndWait and LaunchAndWaitForIdle and checks results,
// durations, the working folder and which executable gets run. RunAndWait returns the child's exit
// code, or a Win32 error when the start fails or the time limit passes; LaunchAndWaitForIdle
// returns 0 for a started child and leaves it running. Durations are unsigned tick differences,
// which stay right when the tick count wraps. The current folder belongs to the whole process, so
// tests that change it restore it through CurrentDirectory.
DWORD MsSince(DWORD start) { return GetTickCount() - start; }
std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }
// Quoted, so that a blank in the folder's path does not split the program name.
std::wstring Tool() { return Quoted(TestBinDir() + L"\\upgrade_service.exe"); }

// Restores the current folder when a test changed it.
struct CurrentDirectory {
    wchar_t saved[MAX_PATH];
    CurrentDirectory() { GetCurrentDirectoryW(MAX_PATH, saved); }
    ~CurrentDirectory() { SetCurrentDirectoryW(saved); }
};

// Takes the bytes as UTF-16 without a byte order mark. The text for a failed read contains
// characters no Windows path can have, so it never equals an expected folder.
std::wstring ReadWide(const std::wstring& path) {
    std::string bytes;
    if (!ReadFileBytes(path, bytes)) return L"<unreadable>";
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
}
}  // namespace

TEST(UpgradeLaunch, MissingProgramFailsAtOnceWithFileNotFound) {
    DWORD start = GetTickCount();
    EXPECT_EQ(RunAndWait(L"kvd_no_such_program.exe /x", nullptr), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_LT(MsSince(start), 900u);
    start = GetTickCount();
    EXPECT_EQ(LaunchAndWaitForIdle(L"kvd_no_such_program.exe /x"), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_LT(MsSince(start), 900u);  // no settling second after a failed start
}

TEST(UpgradeLaunch, RunAndWaitReturnsTheExitCode) {
    // Exit codes and start errors share one DWORD: a child that exits with 2 looks like
    // ERROR_FILE_NOT_FOUND. The last code has its top bit set, so all 32 bits must come through.
    const DWORD codes[] = {0, 3, 1603, 0xC0000005};
    for (DWORD code : codes)
        EXPECT_EQ(RunAndWait((Tool() + L" exit " + std::to_wstring(code)).c_str(), nullptr), code);
    // An application name given: the command line is only its arguments' carrier.
    const std::wstring cmd = kvd::SystemProgramPath(L"cmd.exe");
    EXPECT_EQ(RunAndWait(L"cmd.exe /c exit 9", nullptr, cmd.c_str()), 9u);
    // A bounded wait: a child still running then is reported, not waited for.
    DWORD start = GetTickCount();
    EXPECT_EQ(RunAndWait((Tool() + L" sleep 8000").c_str(), nullptr, nullptr, 1000),
              DWORD(ERROR_TIMEOUT));
    EXPECT_LT(MsSince(start), 5000u);
    start = GetTickCount();
    // The limit is only an upper bound: a child done after 200 ms must not cost the full 20
    // seconds.
    EXPECT_EQ(RunAndWait((Tool() + L" sleep 200").c_str(), nullptr, nullptr, 20000), 0u);
    EXPECT_LT(MsSince(start), 10000u);
}

TEST(UpgradeLaunch, WorkingDirectoryIsOursUnlessGiven) {
    // Declared first, so that the folder is restored even when a failed ASSERT returns from the
    // test.
    CurrentDirectory keep;
    const std::wstring here = MakeTempDir(L"upgrade_cwd_here");
    const std::wstring there = MakeTempDir(L"upgrade_cwd_there");
    const std::wstring out = here + L"\\cwd.txt";
    ASSERT_TRUE(SetCurrentDirectoryW(here.c_str()));
    wchar_t expected[MAX_PATH];
    // Read back from the system, because the child reports its folder the same way and the
    // spelling may differ from the path that was set.
    GetCurrentDirectoryW(MAX_PATH, expected);

    ASSERT_EQ(RunAndWait((Tool() + L" cwd " + Quoted(out)).c_str(), nullptr), 0u);
    EXPECT_EQ(ReadWide(out), expected);
    // The output path is absolute, so the file still lands in the first folder while the child
    // runs in the second.
    ASSERT_EQ(RunAndWait((Tool() + L" cwd " + Quoted(out)).c_str(), there.c_str()), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(there.c_str()));
    GetCurrentDirectoryW(MAX_PATH, expected);
    EXPECT_EQ(ReadWide(out), expected);
}

TEST(UpgradeLaunch, MsiexecFromTheSystemFolderIgnoresOneInTheCurrentFolder) {
    CurrentDirectory keep;
    const std::wstring dir = MakeTempDir(L"upgrade_planted");
    ASSERT_TRUE(CopyFileW((TestBinDir() + L"\\upgrade_service.exe").c_str(),
                          (dir + L"\\msiexec.exe").c_str(), FALSE));
    // Given no application name, CreateProcess searches the current folder before the system
    // folder.
    ASSERT_TRUE(SetCurrentDirectoryW(dir.c_str()));
    const wchar_t* cmd = L"msiexec.exe /X {00000000-0000-4000-8000-000000000000} /qn";

    // By name alone the planted copy runs (it answers 87 to these arguments) ...
    EXPECT_EQ(RunAndWait(cmd, nullptr), 87u);
    // ... by the system path the real one does: the product is unknown to it.
    const std::wstring msiexec = kvd::SystemProgramPath(L"msiexec.exe");
    ASSERT_FALSE(msiexec.empty());
    EXPECT_EQ(RunAndWait(cmd, nullptr, msiexec.c_str()), DWORD(ERROR_UNKNOWN_PRODUCT));
}

TEST(UpgradeLaunch, LaunchReturnsAboutASecondAfterTheChildIsIdleAndLeavesItRunning) {
    const std::wstring probe = Quoted(TestBinDir() + L"\\gui_probe.exe") + L" launched probe";
    const DWORD start = GetTickCount();
    ASSERT_EQ(LaunchAndWaitForIdle(probe.c_str()), 0u);
    const DWORD took = MsSince(start);
    EXPECT_GE(took, 1000u);
    EXPECT_LT(took, 15000u);
    HWND w = WaitForWindow(L"KvdProbe", L"Kvd Probe", 5000);
    ASSERT_NE(w, nullptr);  // still running after the launcher let go
    EXPECT_EQ(ControlText(w, 100), L"launched probe");
    // The launcher hands out no process handle, so the window is the way to end the child.
    PostMessageW(w, WM_CLOSE, 0, 0);
}

// Waiting for idle fails at once for a program without a message queue. The settling second still
// follows, and the result is 0 although the child has ended by then.
TEST(UpgradeLaunch, LaunchStillSettlesForAChildWithoutMessageQueue) {
    const DWORD start = GetTickCount();
    EXPECT_EQ(LaunchAndWaitForIdle((Tool() + L" exit 0").c_str()), 0u);
    const DWORD took = MsSince(start);
    EXPECT_GE(took, 1000u);
    EXPECT_LT(took, 15000u);
}

TEST(UpgradeLaunch, LaunchGivesUpWaitingForIdleAfterTwentySeconds) {
    const std::wstring busy = Quoted(TestBinDir() + L"\\upgrade_busy_gui.exe");
    const DWORD start = GetTickCount();
    ASSERT_EQ(LaunchAndWaitForIdle(busy.c_str()), 0u);
    // 20 s of waiting plus the settling second make 21000 ms; 100 ms are left for the coarse tick
    // count.
    EXPECT_GE(MsSince(start), 20900u);
    // A named event exists only while some process holds it open, so being able to open it shows
    // that the child is alive.
    kvd::Handle alive(OpenEventW(SYNCHRONIZE, FALSE, L"KvdUpgradeBusyGuiAlive"));
    EXPECT_TRUE(alive) << "the child no longer runs";
    kvd::Handle end(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"KvdUpgradeBusyGuiEnd"));
    if (end) SetEvent(end.get());
}
