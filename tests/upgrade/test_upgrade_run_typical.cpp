// The typical run: 1.0 with its MySQL server, no arguments, Yes at the prompt.
#include <gtest/gtest.h>

#include <cstdio>

#include "upgrade_old_install.h"
#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

TEST(UpgradeRun, OneZeroWithMySqlIsTakenApartAndTheWizardHearsOfIt) {
    MakeOneZeroWithMySql();
    const std::wstring logs = LogFolder();

    const DWORD start = GetTickCount();
    const SetupRun run = RunSetup(L"", IDYES, 840000);
    // For the record, not a bound: the animation's fixed time (about 15 s) plus the work.
    std::printf("the interactive upgrade took %.1f s\n", (GetTickCount() - start) / 1000.0);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u) << "every step did its job";
    ASSERT_TRUE(run.promptSeen);
    EXPECT_EQ(run.promptText, kBothPrompt);

    ExpectOneZeroWithMySqlGone();

    EXPECT_TRUE(FileExists(logs + L"DarvelloInstall_DARVELLO10_UNINSTALL.log"));
    EXPECT_TRUE(FileExists(logs + L"DarvelloInstall_MYSQL_UNINSTALL.log"));
    EXPECT_TRUE(FileExists(logs + L"DarvelloInstall_MSXML6.log"));
    std::wstring installed;
    EXPECT_TRUE(WaitFor(60000, [&] {
        return RegGetString(HKEY_LOCAL_MACHINE, kMsxmlStandInKey, L"Installed", installed,
                            View::Bits64);
    }));

    ASSERT_TRUE(WaitForWizardInstall(120000));
    EXPECT_EQ(StandInValue(L"TQX_DARVELLO_PRIOR_VERSION_INSTALLED"), L"True");
    EXPECT_EQ(StandInValue(L"TQX_BACKUP_DIR"), L"");
    EXPECT_TRUE(WaitFor(30000, [&] { return FileExists(logs + L"DarvelloInstall.log"); }));
    // The MSXML 6 package goes once its installation has ended; the wizard reads the
    // product's after the bootstrapper has ended.
    const std::wstring packages = TempDir() + L"VelmoraDarvelloSetup\\";
    EXPECT_FALSE(FileExists(packages + L"msxml6_x64.msi"));
    EXPECT_TRUE(FileExists(packages + L"KorvathVelmoraDarvello.msi"));
}
