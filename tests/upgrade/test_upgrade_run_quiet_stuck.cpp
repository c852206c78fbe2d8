// An unattended run whose first service never stops: after the 40 s the stop may take the
// run ends with 1460 and has removed nothing: no service deleted, no package uninstalled,
// the old folder in place, neither MSXML 6 nor the product package installed.
#include <gtest/gtest.h>

#include <string>

#include "upgrade_old_install.h"
#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

TEST(UpgradeRunQuiet, AServiceThatNeverStopsEndsTheRunWith1460) {
    const std::wstring delayedJob = L"Velmora Darvello Delayed Job 1";
    OneZeroVariant variant;
    variant.neverStops = delayedJob;
    variant.secret = "secret_key_base: stuck";
    MakeOneZeroWithMySql(variant);

    const QuietRun run = RunQuietSetup(L"/QUIET", 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.window, L"") << "no window may appear";
    EXPECT_EQ(run.exitCode, 1460u);

    EXPECT_TRUE(ServiceExists(delayedJob));
    ExpectOldInstallationUntouched(delayedJob);
    std::wstring installed;
    EXPECT_FALSE(
        RegGetString(HKEY_LOCAL_MACHINE, kMsxmlStandInKey, L"Installed", installed, View::Bits64));

    const std::string log = SetupLog();
    EXPECT_NE(log.find("step 2 (Stopping Korvath Velmora Darvello Delayed Job 1 Service...): "
                       "failed, code 1460\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("stopped after step 2 failed"), std::string::npos) << log;
    EXPECT_NE(log.find("exit code 1460\r\n"), std::string::npos) << log;
}
