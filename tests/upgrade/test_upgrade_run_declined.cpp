// 1.0 with its MySQL server, and No at the prompt (or a prompt ended without an answer):
// nothing is changed, no wizard.
#include <gtest/gtest.h>

#include "upgrade_old_install.h"
#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

TEST(UpgradeRun, NoAtThePromptChangesNothing) {
    MakeOneZeroWithMySql();
    DeleteTree(TempDir() + L"VelmoraDarvelloSetup");

    const SetupRun run = RunSetup(L"", IDNO, 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u) << "every step did its job";
    ASSERT_TRUE(run.promptSeen);
    EXPECT_EQ(run.promptText, kBothPrompt);

    Sleep(5000);  // anything started late would show by now
    ExpectOldInstallationUntouched();
    EXPECT_FALSE(FileExists(TempDir() + L"VelmoraDarvelloSetup"));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kMsxmlStandInKey, View::Bits64));
}

// A quit message posted to the bootstrapper before its prompt ends the prompt's box without
// an answer: that is no Yes, so nothing is removed and no wizard starts.
TEST(UpgradeRun, APromptEndedWithoutAnswerChangesNothing) {
    if (!PackageInstalled(kMySqlCode, View::Bits32)) InstallPackage(L"upgrade_mysql");
    ASSERT_TRUE(PackageInstalled(kMySqlCode, View::Bits32));
    kvd::ProcessHandles p = Start(L"\"" + BinDir() + L"\\KorvathVelmoraDarvelloSetup.exe\"", false);
    ASSERT_TRUE(p.process);
    HWND dlg = WaitForWindow(L"#32770", L"Korvath Velmora Darvello Setup", 60000, p.processId);
    ASSERT_NE(dlg, nullptr);
    const DWORD uiThread = GetWindowThreadProcessId(dlg, nullptr);
    ASSERT_TRUE(PostThreadMessageW(uiThread, WM_QUIT, 0, 0));

    // A run that goes on removes the MySQL package within some 20 seconds of the prompt.
    const bool ended = WaitForSingleObject(p.process.get(), 60000) == WAIT_OBJECT_0;
    if (!ended) {
        TerminateProcess(p.process.get(), 1);  // our own child, by its handle
        WaitForSingleObject(p.process.get(), 5000);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(PackageInstalled(kMySqlCode, View::Bits32));
    EXPECT_FALSE(PackageInstalled(kWizardCode, View::Bits64));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kMsxmlStandInKey, View::Bits64));
}
