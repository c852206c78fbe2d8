// An unattended run on a machine whose MySQL server package asks for a restart when it is
// uninstalled (3010). Without a user interface Windows Installer would restart the machine
// by itself, in the middle of the sequence; Wine never restarts, so what shows here is that
// every quiet msiexec got the suppression, that the run went on to install the product, that
// 3010 is the exit code, and that the setup log ends by saying a restart is needed.
#include <gtest/gtest.h>

#include <string>

#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

TEST(UpgradeRunQuiet, ARestartRequestIsPassedOnAndNeverMadeMidRun) {
    InstallPackage(L"upgrade_mysql_restart");
    MakeWrappedService(L"C:\\VelmoraMySQL", L"MySqlVelmora", L"MySQL Server (Velmora)");
    const std::wstring logs = LogFolder();

    const QuietRun run = RunQuietSetup(L"/QUIET", 600000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 3010u);
    EXPECT_FALSE(PackageInstalled(L"{B2C30000-0000-4000-8000-0000000051AA}", View::Bits32));
    EXPECT_TRUE(PackageInstalled(kWizardCode, View::Bits64)) << "the run went on";

    // The property reached each quiet msiexec.
    for (const wchar_t* name : {L"DarvelloInstall_MYSQL_UNINSTALL.log",
                                L"DarvelloInstall_MSXML6.log", L"DarvelloInstall.log"}) {
        SCOPED_TRACE(Narrow(name));
        std::string log;
        ASSERT_TRUE(ReadFileBytes(logs + name, log));
        EXPECT_NE(log.find("Property(S): REBOOT = ReallySuppress"), std::string::npos);
    }

    const std::string log = SetupLog();
    EXPECT_NE(log.find("step 17 (Uninstalling Velmora MySQL Server...): done, restart needed, "
                       "code 3010\r\n"),
              std::string::npos)
        << log;
    const std::string last = "a restart is needed to finish the installation: restart the "
                             "computer (setup has not restarted it)\r\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
    EXPECT_NE(log.find("exit code 3010\r\n"), std::string::npos) << log;
}
