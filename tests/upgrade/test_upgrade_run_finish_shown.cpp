// An interactive run on a machine that an unattended run left with an unfinished upgrade
// (the installer busy at the product step): it asks its own question before it does
// anything. No leaves the machine and the record as they are; Yes installs the product as
// the first run would have; the record goes once a later run finds the product installed.
#include <gtest/gtest.h>

#include <string>

#include "upgrade_old_install.h"
#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

namespace {
const wchar_t kFinishPrompt[] =
    L"An earlier run of this setup removed Korvath Velmora\n"
    L"Darvello 1.0.4 and Velmora MySQL Server 5.1.73, but\n"
    L"Korvath Velmora Darvello has not been installed since.\n"
    L"\n"
    L"Setup will now finish that upgrade: it installs Korvath\n"
    L"Velmora Darvello with the configuration saved from\n"
    L"the older version.\n"
    L"\n"
    L"Do you wish to proceed?";

class FinishShown : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        MakeOneZeroWithMySql();
        const MsiexecStandIn busy("0 1618 KorvathVelmoraDarvello.msi\r\n");
        ASSERT_TRUE(busy.InPlace());
        const QuietRun run = RunQuietSetup(L"/QUIET /INSTALLERWAIT 10", 600000);
        ASSERT_TRUE(run.ended);
        ASSERT_EQ(run.exitCode, 1618u);
        ASSERT_TRUE(UpgradeRecorded());
    }
};
}  // namespace

TEST_F(FinishShown, NoAtTheQuestionChangesNothingAndKeepsTheRecord) {
    const SetupRun run = RunSetup(L"", IDNO, 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_TRUE(run.promptSeen);
    EXPECT_EQ(run.promptText, kFinishPrompt);
    EXPECT_TRUE(run.otherBoxes.empty());
    Sleep(3000);  // a wizard started late would show by now
    EXPECT_FALSE(PackageInstalled(kWizardCode, View::Bits64));
    EXPECT_TRUE(UpgradeRecorded());
    EXPECT_NE(SetupLog().find("finishing the upgrade was not confirmed"), std::string::npos)
        << SetupLog();
}

TEST_F(FinishShown, YesInstallsTheProductAsTheFirstRunWouldHaveAndALaterRunForgetsTheRecord) {
    const SetupRun run = RunSetup(L"", IDYES, 600000);
    ASSERT_TRUE(run.ended);
    ASSERT_TRUE(run.promptSeen);
    EXPECT_EQ(run.promptText, kFinishPrompt);
    EXPECT_EQ(run.exitCode, 0u) << SetupLog();
    ASSERT_TRUE(WaitForWizardInstall(60000));
    EXPECT_EQ(StandInValue(L"TQX_DARVELLO_PRIOR_VERSION_INSTALLED"), L"True");
    std::string secret;
    EXPECT_TRUE(ReadFileBytes(TempDir() + L"velmora_config_backup\\secret.rb", secret));
    EXPECT_EQ(secret, "secret_key_base: typical");
    // The wizard's outcome is its own: the record stays until a run finds the product.
    EXPECT_TRUE(UpgradeRecorded());
    Sleep(3000);  // let the wizard's msiexec end

    const QuietRun later = RunQuietSetup(L"/QUIET", 600000);
    ASSERT_TRUE(later.ended);
    EXPECT_FALSE(UpgradeRecorded()) << SetupLog();
    EXPECT_NE(SetupLog().find("Korvath Velmora Darvello is installed: the upgrade on record is "
                              "finished; its record is removed"),
              std::string::npos)
        << SetupLog();
}
