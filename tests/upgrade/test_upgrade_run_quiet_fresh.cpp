// An unattended run on a machine without any older installation: no window at all, MSXML 6
// and the product package installed and waited for (both are in place when the process
// ends), the /MSICL properties and the default logs as in an interactive run, exit code 0.
#include <gtest/gtest.h>

#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

// Runs first: another run under way (its lock held here) ends an unattended one at once
// with 183, with nothing done and no window, not even the other run's brought forward.
TEST(UpgradeRunQuiet, AnotherRunUnderWayEndsItWith183) {
    kvd::Handle lock(CreateMutexW(nullptr, TRUE, L"Global\\KorvathVelmoraDarvelloSetup.Sequence"));
    ASSERT_TRUE(lock);
    ASSERT_NE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    const QuietRun run = RunQuietSetup(L"/QUIET", 60000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.window, L"");
    EXPECT_EQ(run.exitCode, 183u);
    EXPECT_FALSE(PackageInstalled(kWizardCode, View::Bits64));
    ReleaseMutex(lock.get());
}

TEST(UpgradeRunQuiet, NothingInstalledEndsWithTheProductInPlace) {
    const std::wstring logs = LogFolder();
    const QuietRun run = RunQuietSetup(L"/quiet /msicl \"KVD_TEST_PROPERTY=a b\"", 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.window, L"") << "no window may appear";
    EXPECT_EQ(run.exitCode, 0u);

    // Waited for: no waiting here.
    EXPECT_TRUE(PackageInstalled(kWizardCode, View::Bits64));
    EXPECT_EQ(StandInValue(L"Installed"), L"yes");
    EXPECT_EQ(StandInValue(L"KVD_TEST_PROPERTY"), L"a b");
    EXPECT_EQ(StandInValue(L"TQX_DARVELLO_PRIOR_VERSION_INSTALLED"), L"");
    std::wstring installed;
    EXPECT_TRUE(
        RegGetString(HKEY_LOCAL_MACHINE, kMsxmlStandInKey, L"Installed", installed, View::Bits64));

    std::string productLog;
    EXPECT_TRUE(ReadFileBytes(logs + L"DarvelloInstall.log", productLog));
    // /qn reached msiexec: no user interface at all (an interactive run shows level 5).
    EXPECT_NE(productLog.find("Property(S): UILevel = 2"), std::string::npos);
    EXPECT_TRUE(FileExists(logs + L"DarvelloInstall_MSXML6.log"));
    EXPECT_FALSE(FileExists(logs + L"DarvelloInstall_DARVELLO10_UNINSTALL.log"));
    EXPECT_FALSE(FileExists(TempDir() + L"velmora_config_backup"));

    const std::string log = SetupLog();
    EXPECT_NE(log.find("unattended run (/QUIET)"), std::string::npos) << log;
    EXPECT_NE(log.find("step 0 (Detecting older software versions...): done"), std::string::npos);
    EXPECT_NE(log.find("step 18 (Extracting and installing MSXML6, if necessary...): done"),
              std::string::npos);
    EXPECT_NE(log.find("step 19 (Extracting and launching Korvath Velmora Darvello Setup "
                       "Wizard...): done"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("exit code 0\r\n"), std::string::npos) << log;
}
