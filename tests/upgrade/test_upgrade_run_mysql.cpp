// Only the companion MySQL server is installed, and logging is off: the MySQL-only
// prompt, then its service and package go, and no installer log is written anywhere.
#include <gtest/gtest.h>

#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

TEST(UpgradeRun, OnlyMySqlWithoutLogs) {
    InstallPackage(L"upgrade_mysql");
    const std::wstring mysqlDir = L"C:\\VelmoraMySQL";
    MakeWrappedService(mysqlDir, L"MySqlVelmora", L"MySQL Server (Velmora)");
    const std::wstring logs = TempDir() + L"VelmoraLog";
    DeleteTree(logs);

    const SetupRun run = RunSetup(L"/NOLOG", IDYES, 600000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u) << "every step did its job";
    ASSERT_TRUE(run.promptSeen);
    EXPECT_EQ(run.promptText,
              L"Before proceeding with the upgrade, we recommend you\n"
              L"back up your Darvello database and configuration files.\n"
              L"For help, please refer to the Darvello documentation.\n"
              L"\n"
              L"An older version of Velmora MySQL Server (5.1.73) has\n"
              L"been detected. Proceeding with the installation will\n"
              L"replace it with the MySQL version included in this\n"
              L"package.\n"
              L"\n"
              L"Do you wish to proceed?");

    EXPECT_TRUE(WaitFor(20000, [] { return !ServiceExists(L"MySQL Server (Velmora)"); }));
    EXPECT_NE(ServerOutput(mysqlDir, L"MySqlVelmora").find("MySqlVelmora stopped"),
              std::string::npos);
    EXPECT_FALSE(PackageInstalled(kMySqlCode, View::Bits32));

    ASSERT_TRUE(WaitForWizardInstall(120000));
    EXPECT_EQ(StandInValue(L"TQX_DARVELLO_PRIOR_VERSION_INSTALLED"), L"");
    Sleep(3000);  // the wizard's msiexec would have written its log by now
    EXPECT_TRUE(FileExists(logs));
    EXPECT_TRUE(FolderIsEmpty(logs));
}
