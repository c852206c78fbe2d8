// An interactive run on a machine with nothing older installed whose product wizard meets
// another installation (its msiexec ends at once with 1618): the wizard is started again
// after the pause, as every msiexec of the run is, and no box interrupts.
#include <gtest/gtest.h>

#include <string>

#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

TEST(UpgradeRunWizard, AWizardThatMeetsAnotherInstallationIsStartedAgain) {
    const MsiexecStandIn standIn("1 1618 KorvathVelmoraDarvello.msi\r\n");
    ASSERT_TRUE(standIn.InPlace());

    const SetupRun run = RunSetup(L"/INSTALLERWAIT 60", IDYES, 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u) << SetupLog();
    EXPECT_TRUE(run.otherBoxes.empty())
        << Narrow(run.otherBoxes.empty() ? L"" : run.otherBoxes[0].text);
    EXPECT_TRUE(WaitForWizardInstall(60000)) << standIn.Calls();
    const std::string log = SetupLog();
    EXPECT_NE(log.find("msiexec answered 1618 (another installation is in progress) for the "
                       "product's setup wizard: the same command again in 10 s"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("step 19 (Extracting and launching Korvath Velmora Darvello Setup "
                       "Wizard...): done\r\n"),
              std::string::npos)
        << log;
}
