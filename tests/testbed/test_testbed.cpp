// The testbed's own checks: programs start under Wine, a GUI is found and driven,
// msiexec installs a real package, and the real Service Control Manager runs a service.
#include <gtest/gtest.h>

#include "testkit.h"

using namespace testkit;

// Only the start and the end within 30 s are checked. The exit code is left open, so the test
// holds whatever the wrapper returns when it gets no arguments.
TEST(Testbed, WrapperStartsAndEnds) {
    const RunResult r = RunProgram(L"\"" + BinDir() + L"\\VelmoraServiceWrapper.exe\"", 30000);
    EXPECT_EQ(r.createError, 0u);
    EXPECT_FALSE(r.timedOut);
}

// The command writes one line to each stream and ends with code 3, so a lost exit code or swapped
// pipes would show. The last check proves that standard error does not leak into the standard
// output text.
TEST(Testbed, CaptureKeepsStreamsAndExitCode) {
    const RunResult r =
        RunSystemTool(L"cmd.exe", L"/c \"echo out-line& echo err-line 1>&2& exit /b 3\"", 30000);
    EXPECT_EQ(r.exitCode, 3u);
    EXPECT_NE(r.out.find("out-line"), std::string::npos);
    EXPECT_NE(r.err.find("err-line"), std::string::npos);
    EXPECT_EQ(r.out.find("err-line"), std::string::npos);
}

TEST(Testbed, WindowIsFoundReadAndClosed) {
    // Started visible (hidden is false) because WaitForWindow skips windows that are not shown.
    kvd::ProcessHandles p = Start(L"\"" + TestBinDir() + L"\\gui_probe.exe\" hello testbed", false);
    ASSERT_TRUE(p.process);
    HWND w = WaitForWindow(L"KvdProbe", L"Kvd Probe", 20000, p.processId);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ControlText(w, 100), L"hello testbed");
    // Posted, not sent, so the call returns at once and the 10 s wait below stays the only bound.
    PostMessageW(w, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(p.process.get(), 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(p.process.get(), &code);
    EXPECT_EQ(code, 7u);
}

TEST(Testbed, MessageBoxIsAnswered) {
    kvd::ProcessHandles p = Start(L"\"" + TestBinDir() + L"\\gui_probe.exe\" /msgbox", false);
    ASSERT_TRUE(p.process);
    // #32770 is the window class of dialogs, which message boxes share, so the title and process
    // id have to pick out the right one.
    HWND box = WaitForWindow(L"#32770", L"Kvd Probe Box", 20000, p.processId);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), L"Probe question?");
    PressButton(box, IDYES);
    ASSERT_EQ(WaitForSingleObject(p.process.get(), 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(p.process.get(), &code);
    EXPECT_EQ(code, DWORD(IDYES));
}

// Needs the right to install for the machine. The steps depend on each other: the uninstall at the
// end proves something only because the keys were seen after the install.
TEST(Testbed, PackageInstallsAndUninstallsThroughMsiexec) {
    // Upgrade code {2B8E4D61-7C3A-4F95-A1D0-6E2F8B4C9D13} and product code
    // {6A1F3C52-0D4B-4E7A-9B21-3C5D7E9F1A02}, packed as Windows Installer does.
    const std::wstring upgradeKey = L"Installer\\UpgradeCodes\\16D4E8B2A3C759F41A0DE6F2B8C4D931";
    // Packing reverses the first three groups and swaps each pair of digits in the rest: 6A1F3C52
    // becomes 25C3F1A6, 0D4B becomes B4D0, and 9B21 becomes B912.
    const std::wstring packedProduct = L"25C3F1A6B4D0A7E4B912C3D5E7F9A120";
    const std::wstring uninstallKey =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6A1F3C52-0D4B-4E7A-9B21-"
        L"3C5D7E9F1A02}";
    const std::wstring msi = BinDir() + L"\\..\\fixtures\\testbed_package.msi";
    ASSERT_TRUE(FileExists(msi));

    RunResult r = RunSystemTool(L"msiexec.exe", L"/i \"" + msi + L"\" /qn", 120000);
    ASSERT_EQ(r.exitCode, 0u);
    const auto names = RegValueNames(HKEY_CLASSES_ROOT, upgradeKey, View::Bits64);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], packedProduct);
    std::wstring version;
    // The entry must be in the 32-bit view and missing from the 64-bit one, which shows that the
    // two views are really kept apart.
    EXPECT_TRUE(
        RegGetString(HKEY_LOCAL_MACHINE, uninstallKey, L"DisplayVersion", version, View::Bits32));
    EXPECT_EQ(version, L"3.2.1");
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, uninstallKey, View::Bits64));

    r = RunSystemTool(L"msiexec.exe", L"/x {6A1F3C52-0D4B-4E7A-9B21-3C5D7E9F1A02} /qn", 120000);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, upgradeKey, View::Bits64));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, uninstallKey, View::Bits32));
}

TEST(Testbed, ServiceRunsUnderTheServiceControlManager) {
    const std::wstring name = L"KvdTestbedService";
    const std::wstring tool = L"\"" + TestBinDir() + L"\\kvd_test_service.exe\" ";
    // A service left by an aborted run would make the create step fail, so it goes first.
    RemoveService(name);
    ASSERT_EQ(RunProgram(tool + L"create " + name).exitCode, 0u);
    ASSERT_EQ(StartServiceByName(name), 0u);
    ASSERT_TRUE(WaitServiceState(name, SERVICE_RUNNING, 20000));

    // Without the old key, RegGetDword fails until the service has written LastControl, so the 130
    // read below can only come from this run.
    RegDeleteTreeIn(HKEY_LOCAL_MACHINE, L"Software\\KvdTestbed", View::Default);
    EXPECT_EQ(ControlServiceCode(name, 130), 0u);
    DWORD last = 0;
    EXPECT_TRUE(WaitFor(10000, [&] {
        return RegGetDword(HKEY_LOCAL_MACHINE, L"Software\\KvdTestbed", L"LastControl", last,
                           View::Default);
    }));
    EXPECT_EQ(last, 130u);
    SERVICE_STATUS st{};
    EXPECT_EQ(ControlServiceCode(name, SERVICE_CONTROL_INTERROGATE, &st), 0u);
    EXPECT_EQ(st.dwCurrentState, DWORD(SERVICE_RUNNING));

    EXPECT_EQ(ControlServiceCode(name, SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(WaitServiceState(name, SERVICE_STOPPED, 20000));
    EXPECT_EQ(RunProgram(tool + L"delete " + name).exitCode, 0u);
    // Deletion only marks the service; it vanishes once the last open handle to it is closed,
    // hence the polling.
    EXPECT_TRUE(WaitFor(10000, [&] { return !ServiceExists(name); }));
}
