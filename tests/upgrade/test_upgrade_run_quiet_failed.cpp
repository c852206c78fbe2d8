// An unattended run against a 1.0 registration whose uninstallation fails: the services
// before it are taken apart, then the run stops: msiexec's code is the exit code, the old
// folder stays, the MySQL server, MSXML 6 and the product package are left alone, and the
// setup log names the failed step and the steps not run.
#include <gtest/gtest.h>

#include <string>

#include "upgrade_old_install.h"
#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

TEST(UpgradeRunQuiet, AFailedUninstallStopsTheRunWithMsiexecsCode) {
    OneZeroVariant variant;
    variant.unknownPackage = true;
    variant.secret = "secret_key_base: failed quiet run";
    MakeOneZeroWithMySql(variant);

    const QuietRun run = RunQuietSetup(L"/QUIET", 600000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.window, L"") << "no window may appear";
    // msiexec's answer for a product it does not know.
    EXPECT_EQ(run.exitCode, 1605u);

    // The steps before the uninstallation ran.
    for (const OldService& s : kOldServices) {
        if (std::wstring(s.name) == L"MySQL Server (Velmora)") continue;
        SCOPED_TRACE(Narrow(s.name));
        EXPECT_TRUE(WaitFor(20000, [&] { return !ServiceExists(s.name); }));
    }
    // Nothing after it did.
    EXPECT_TRUE(FileExists(kSecretFile)) << "the old folder stays";
    EXPECT_EQ(ServiceState(L"MySQL Server (Velmora)"), DWORD(SERVICE_RUNNING));
    EXPECT_TRUE(PackageInstalled(kMySqlCode, View::Bits32));
    EXPECT_FALSE(PackageInstalled(kWizardCode, View::Bits64));
    std::wstring installed;
    EXPECT_FALSE(
        RegGetString(HKEY_LOCAL_MACHINE, kMsxmlStandInKey, L"Installed", installed, View::Bits64));
    const std::wstring logs = LogFolder();
    EXPECT_FALSE(FileExists(logs + L"DarvelloInstall_MYSQL_UNINSTALL.log"));
    EXPECT_FALSE(FileExists(logs + L"DarvelloInstall_MSXML6.log"));

    const std::string log = SetupLog();
    EXPECT_NE(log.find("step 14 (Uninstalling Korvath Velmora Darvello...): failed, code 1605\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("stopped after step 14 failed: going on would not be safe; not run: "
                       "step 15, step 16, step 17, step 18, step 19\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("step 15 ("), std::string::npos) << log;
    EXPECT_NE(log.find("exit code 1605\r\n"), std::string::npos) << log;
    // Its last lines: 1.0 is there but cannot run, MySQL as it was, no product.
    const size_t left = log.find("what the machine is left with:\r\n");
    ASSERT_NE(left, std::string::npos) << log;
    for (const char* line :
         {"  Korvath Velmora Darvello 1.0 (1.0.9) is still installed, but its services are gone: "
          "all five were deleted, so it does not run\r\n",
          "  Velmora MySQL Server (5.1.73) is still installed, with its service as it was\r\n",
          "  Korvath Velmora Darvello (this version) is not installed\r\n",
          "  next: run setup again to finish the upgrade"})
        EXPECT_NE(log.find(line, left), std::string::npos) << line << "\n" << log;
    EXPECT_LT(left, log.find("exit code 1605\r\n"));
}
