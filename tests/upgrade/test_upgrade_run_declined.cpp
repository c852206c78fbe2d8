// 1.0 with its MySQL server, and No at the prompt: nothing is changed, no wizard.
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
    ASSERT_TRUE(run.promptSeen);
    EXPECT_EQ(run.promptText, kBothPrompt);

    Sleep(5000);  // anything started late would show by now
    for (const OldService& s : kOldServices) {
        SCOPED_TRACE(Narrow(s.name));
        EXPECT_EQ(ServiceState(s.name), DWORD(SERVICE_RUNNING));
    }
    EXPECT_TRUE(PackageInstalled(kD10Code, View::Bits32));
    EXPECT_TRUE(PackageInstalled(kMySqlCode, View::Bits32));
    EXPECT_TRUE(FileExists(kSecretFile));
    EXPECT_FALSE(FileExists(TempDir() + L"VelmoraDarvelloSetup"));
    EXPECT_FALSE(PackageInstalled(kWizardCode, View::Bits64));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kMsxmlStandInKey, View::Bits64));
}
