// A whole run against a 1.0 registration whose uninstallation fails, with a delayed-job
// service that takes 20 seconds to stop: the failure is shown in a box owned by the
// dialog that offers Retry and Cancel only; Retry runs the uninstallation again, Cancel
// ends the run as an unattended one ends (the old folder kept, nothing after the step
// run, the failed step's code, the same setup log lines); a quit message posted during the
// long stop leaves the process idle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upgrade_old_install.h"
#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

namespace {
const wchar_t kDelayedJob[] = L"Velmora Darvello Delayed Job 1";
const wchar_t kDelayedJobStopText[] = L"Stopping Korvath Velmora Darvello Delayed Job 1 Service...";

// A procfs file, read to its end (its size reads as 0).
std::string ReadProc(const std::wstring& path) {
    kvd::FileHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    std::string s;
    char buf[4096];
    DWORD n = 0;
    while (f && ReadFile(f.get(), buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
    return s;
}

// The Linux process whose command line holds the tag (Wine keeps the Windows one there).
std::wstring ProcFolderOf(const std::string& tag) {
    WIN32_FIND_DATAW fd;
    kvd::FindHandle find(FindFirstFileW(L"Z:\\proc\\*", &fd));
    if (!find) return std::wstring();
    do {
        const std::wstring name = fd.cFileName;
        if (name.empty() || name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        const std::wstring folder = L"Z:\\proc\\" + name;
        const std::string cmd = ReadProc(folder + L"\\cmdline");
        if (cmd.find(tag) != std::string::npos &&
            cmd.find("KorvathVelmoraDarvelloSetup.exe") != std::string::npos)
            return folder;
    } while (FindNextFileW(find.get(), &fd));
    return std::wstring();
}

// User and system CPU time of a Linux process in clock ticks (1/100 s).
long long CpuTicks(const std::wstring& procFolder) {
    const std::string stat = ReadProc(procFolder + L"\\stat");
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return -1;
    // Fields after the command name: state is field 3; utime and stime are 14 and 15.
    long long utime = 0, stime = 0;
    int field = 2;
    for (size_t i = at + 1; i < stat.size() && field < 15;) {
        while (i < stat.size() && stat[i] == ' ') ++i;
        const size_t end = stat.find(' ', i);
        ++field;
        const std::string v = stat.substr(i, end - i);
        if (field == 14) utime = std::stoll(v);
        if (field == 15) stime = std::stoll(v);
        i = end;
    }
    return utime + stime;
}

std::wstring StatusText(HWND dlg) {
    wchar_t buf[256] = {};
    DWORD_PTR len = 0;
    SendMessageTimeoutW(GetDlgItem(dlg, 1000), WM_GETTEXT, 256, LPARAM(buf), SMTO_NORMAL, 200,
                        &len);
    return buf;
}

HWND PromptBox(DWORD pid, HWND dlg) {
    for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        wchar_t cls[32] = {};
        GetClassNameW(w, cls, 32);
        if (owner == pid && w != dlg && IsWindowVisible(w) && lstrcmpW(cls, L"#32770") == 0)
            return w;
    }
    return nullptr;
}
}  // namespace

TEST(UpgradeRun, AFailedUninstallIsReportedAndAQuitDuringALongStopCostsNoCpu) {
    PlantUnknownOneZero();
    WriteSecretFile("secret_key_base: failed run");
    MakeSlowService(kDelayedJob, L"20");
    const std::wstring logs = LogFolder();
    DeleteFileW((logs + L"DarvelloInstall_SETUP.log").c_str());

    // By the test's Linux pid: Wine's own pids repeat in the prefixes of other suites. The
    // closing letter keeps pid 12 from matching 123.
    const std::string self = ReadProc(L"Z:\\proc\\self\\stat");
    ASSERT_FALSE(self.empty());
    const std::string tag = "KVD_RUN_TAG=t" + self.substr(0, self.find(' ')) + "z";
    kvd::ProcessHandles p = Start(L"\"" + BinDir() + L"\\KorvathVelmoraDarvelloSetup.exe\" /MSICL " +
                                      Widen(tag),
                                  false);
    ASSERT_TRUE(p.process);
    struct EndOnExit {
        kvd::ProcessHandles& p;
        ~EndOnExit() {
            if (WaitForSingleObject(p.process.get(), 0) == WAIT_TIMEOUT) {
                TerminateProcess(p.process.get(), 1);  // our own child, by its handle
                WaitForSingleObject(p.process.get(), 5000);
            }
        }
    } guard{p};
    HWND dlg = WaitForWindow(L"#32770", L"Korvath Velmora Darvello Setup", 60000, p.processId);
    ASSERT_NE(dlg, nullptr);

    bool answered = false;
    DWORD stopSeen = 0;
    const DWORD start = GetTickCount();
    while (WaitForSingleObject(p.process.get(), 50) == WAIT_TIMEOUT) {
        ASSERT_LT(GetTickCount() - start, 300000u) << "no long stop seen";
        if (!answered) {
            if (HWND box = PromptBox(p.processId, dlg)) {
                Sleep(300);
                answered = PressButton(box, IDYES);
            }
            continue;
        }
        if (StatusText(dlg) == kDelayedJobStopText) {
            stopSeen = GetTickCount();
            break;
        }
    }
    ASSERT_NE(stopSeen, 0u);
    // Past the step's 150 ticks the dialog waits for the worker with a message wait.
    Sleep(4000);
    const DWORD uiThread = GetWindowThreadProcessId(dlg, nullptr);
    ASSERT_TRUE(PostThreadMessageW(uiThread, WM_QUIT, 0, 0));
    Sleep(500);
    const std::wstring proc = ProcFolderOf(tag);
    ASSERT_FALSE(proc.empty());
    const long long before = CpuTicks(proc);
    Sleep(8000);
    const long long after = CpuTicks(proc);
    EXPECT_EQ(StatusText(dlg), kDelayedJobStopText) << "the stop was to last 20 s";
    ASSERT_GE(before, 0);
    EXPECT_LT(after - before, 100) << "CPU ticks (1/100 s) in 8 s while the stop ran";

    // The failed uninstallation is shown in a box owned by the dialog, again after Retry;
    // the run ends after Cancel.
    std::vector<std::wstring> failureTexts;
    std::vector<bool> retryAndCancel;
    HWND answeredBox = nullptr;
    const DWORD waitStart = GetTickCount();
    while (WaitForSingleObject(p.process.get(), 100) == WAIT_TIMEOUT) {
        ASSERT_LT(GetTickCount() - waitStart, 600000u) << "the run did not end";
        HWND box = PromptBox(p.processId, dlg);
        if (!box || box == answeredBox) continue;
        Sleep(300);
        answeredBox = box;
        failureTexts.push_back(MessageBoxText(box));
        EXPECT_EQ(GetWindow(box, GW_OWNER), dlg);
        retryAndCancel.push_back(GetDlgItem(box, IDRETRY) && GetDlgItem(box, IDCANCEL) &&
                                 !GetDlgItem(box, IDOK));
        PressButton(box, failureTexts.size() == 1 ? IDRETRY : IDCANCEL);
    }
    DWORD code = 0;
    GetExitCodeProcess(p.process.get(), &code);
    EXPECT_EQ(code, 1605u) << "msiexec's answer for a product it does not know";
    ASSERT_EQ(failureTexts.size(), 2u);
    EXPECT_EQ(retryAndCancel, std::vector<bool>({true, true}));
    EXPECT_FALSE(ServiceExists(kDelayedJob)) << "the steps before it ran";
    EXPECT_TRUE(FileExists(kSecretFile)) << "the old folder stays";
    EXPECT_FALSE(PackageInstalled(kWizardCode, View::Bits64)) << "nothing after it ran";
    EXPECT_FALSE(FileExists(logs + L"DarvelloInstall_MSXML6.log"));

    std::string log;
    ASSERT_TRUE(ReadFileBytes(logs + L"DarvelloInstall_SETUP.log", log));
    const std::string failed =
        "step 14 (Uninstalling Korvath Velmora Darvello...): failed, code 1605";
    // In this order; the end as the unattended run ends.
    size_t at = ExpectLogLine(
        log, "step 2 (Stopping Korvath Velmora Darvello Delayed Job 1 Service...): done\r\n");
    at = ExpectLogLine(log, failed + "; tried again\r\n", at);
    at = ExpectLogLine(log, failed + "\r\n", at);
    at = ExpectLogLine(log,
                       "stopped after step 14 failed: going on would not be safe; not run: "
                       "step 18, step 19\r\n",
                       at);
    ExpectLogLine(log, "exit code 1605\r\n", at);
    EXPECT_EQ(log.find("step 18 ("), std::string::npos) << log;

    for (const std::wstring& text : failureTexts) {
        EXPECT_EQ(text.rfind(L"Step 14 (Uninstalling Korvath Velmora Darvello...) failed with "
                             L"code 1605: ",
                             0),
                  0u)
            << Narrow(text);
        EXPECT_NE(text.find(L"\n\nGoing on with the next steps would not be safe. Retry runs the "
                            L"step again; Cancel ends setup here, without the steps after it."
                            L"\n\nWhat the machine is left with:\n"),
                  std::wstring::npos)
            << Narrow(text);
        EXPECT_NE(text.find(L"\n\nThe setup log is " + logs + L"DarvelloInstall_SETUP.log"),
                  std::wstring::npos)
            << Narrow(text);
    }
}
