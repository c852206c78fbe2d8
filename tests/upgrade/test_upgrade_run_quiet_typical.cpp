// The typical machine upgraded unattended: 1.0 with its MySQL server taken apart without a
// window or a question, and the product package installed with the prior-version
// properties before the process ends, exit code 0: the end state of the interactive Yes run.
#include <gtest/gtest.h>

#include "upgrade_old_install.h"
#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

TEST(UpgradeRunQuiet, OneZeroWithMySqlEndsAsAfterYes) {
    MakeOneZeroWithMySql();
    const std::wstring logs = LogFolder();

    const QuietRun run = RunQuietSetup(L"-QUIET", 600000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.window, L"") << "no window may appear";
    EXPECT_EQ(run.exitCode, 0u);

    // The product package was waited for: it is there when the process has ended.
    EXPECT_TRUE(PackageInstalled(kWizardCode, View::Bits64));
    EXPECT_EQ(StandInValue(L"TQX_DARVELLO_PRIOR_VERSION_INSTALLED"), L"True");
    EXPECT_EQ(StandInValue(L"TQX_BACKUP_DIR"), L"");
    std::wstring installed;
    EXPECT_TRUE(
        RegGetString(HKEY_LOCAL_MACHINE, kMsxmlStandInKey, L"Installed", installed, View::Bits64));

    ExpectOneZeroWithMySqlGone();

    for (const wchar_t* name :
         {L"DarvelloInstall.log", L"DarvelloInstall_DARVELLO10_UNINSTALL.log",
          L"DarvelloInstall_MYSQL_UNINSTALL.log", L"DarvelloInstall_MSXML6.log"}) {
        SCOPED_TRACE(Narrow(name));
        EXPECT_TRUE(FileExists(logs + name));
    }

    // Every step of the interactive Yes run, in its order, each done.
    const std::string log = SetupLog();
    size_t at = 0;
    for (int step : {0, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}) {
        SCOPED_TRACE(step);
        const size_t found = log.find("step " + std::to_string(step) + " (", at);
        ASSERT_NE(found, std::string::npos) << log;
        const size_t end = log.find("\r\n", found);
        EXPECT_NE(log.substr(found, end - found).find("): done"), std::string::npos) << log;
        at = end;
    }
    EXPECT_NE(log.find("the upgrade was confirmed by the unattended start"), std::string::npos);
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    EXPECT_NE(log.find("exit code 0\r\n"), std::string::npos) << log;
    // Both msiexec runs have ended: neither package, nor their folder, stays behind; the
    // upgrade is finished, so neither does its record.
    EXPECT_FALSE(FileExists(TempDir() + L"VelmoraDarvelloSetup"));
    EXPECT_FALSE(UpgradeRecorded());
}
