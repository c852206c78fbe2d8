// A machine without any older installation: no prompt, MSXML 6 installed, the wizard
// started with the /MSICL properties and logging to the default log.
#include <gtest/gtest.h>

#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

// Runs setup once and judges it from outside: the process result, then the values the installed
// package left, then the files on disk. The ASSERTs stop the test where later checks would mean
// nothing.
TEST(UpgradeRun, NothingInstalledGoesStraightToTheWizard) {
    const SetupRun run = RunSetup(L"/msicl \"KVD_TEST_PROPERTY=a b\"", IDNO, 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u) << "every step did its job";
    EXPECT_FALSE(run.promptSeen) << Narrow(run.promptText);

    // An interactive run can end before the wizard's package is in place, so this wait has to
    // precede the reads of its values.
    ASSERT_TRUE(WaitForWizardInstall(120000));
    EXPECT_EQ(StandInValue(L"KVD_TEST_PROPERTY"), L"a b");
    EXPECT_EQ(StandInValue(L"TQX_DARVELLO_PRIOR_VERSION_INSTALLED"), L"");
    std::wstring installed;
    EXPECT_TRUE(WaitFor(60000, [&] {
        return RegGetString(HKEY_LOCAL_MACHINE, kMsxmlStandInKey, L"Installed", installed,
                            View::Bits64);
    }));

    const std::wstring logs = LogFolder();
    EXPECT_TRUE(WaitFor(30000, [&] { return FileExists(logs + L"DarvelloInstall.log"); }));
    EXPECT_TRUE(FileExists(logs + L"DarvelloInstall_MSXML6.log"));
    // No uninstall log and no backup folder: the removal steps left no trace.
    EXPECT_FALSE(FileExists(logs + L"DarvelloInstall_DARVELLO10_UNINSTALL.log"));
    EXPECT_FALSE(FileExists(logs + L"DarvelloInstall_MYSQL_UNINSTALL.log"));
    EXPECT_FALSE(FileExists(TempDir() + L"velmora_config_backup"));
}
