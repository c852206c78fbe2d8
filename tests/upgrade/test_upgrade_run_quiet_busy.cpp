// Unattended runs on the typical machine (1.0 with its MySQL server) that meet what can be
// known before the first change: a TEMP too long for msiexec's paths, another installation
// in progress. Each is refused, or waited out, before anything is stopped or removed. The
// tests run in this order on one machine; the last one upgrades it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "upgrade_old_install.h"
#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

namespace {
const wchar_t kInstallerMutex[] = L"Global\\_MSIExecute";
// A log of a short path: under a long TEMP the default one could not be written at all.
const wchar_t kLog[] = L"C:\\kvdlogs\\kvd.log";

std::string Log() {
    std::string log;
    ReadFileBytes(L"C:\\kvdlogs\\kvd_SETUP.log", log);
    return log;
}

void ExpectNoStepAfterDetection(const std::string& log) {
    EXPECT_EQ(log.find("step 2 ("), std::string::npos) << log;
    EXPECT_FALSE(UpgradeRecorded());
}

class Busy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        MakeOneZeroWithMySql();
        msiexec_.reset(new MsiexecStandIn(""));
        ASSERT_TRUE(msiexec_->InPlace());
    }
    static void TearDownTestSuite() { msiexec_.reset(); }
    static std::unique_ptr<MsiexecStandIn> msiexec_;
};
std::unique_ptr<MsiexecStandIn> Busy::msiexec_;
}  // namespace

// 227 characters of TEMP give the product package a path of 275.
TEST_F(Busy, ATempTooLongForThePackagePathsIsRefusedBeforeAnyChange) {
    std::wstring temp = L"C:\\kvdlongtemp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    while (temp.size() < 227) {
        const std::wstring level = L"\\" + std::wstring(std::min<size_t>(60, 227 - temp.size() - 1), L't');
        temp += level;
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    ASSERT_EQ(temp.size(), 227u);
    const std::wstring product = temp + L"\\VelmoraDarvelloSetup\\KorvathVelmoraDarvello.msi";
    ASSERT_EQ(product.size(), 275u);
    QuietRun run;
    {
        TempOverride longTemp(temp);
        run = RunQuietSetup(std::wstring(L"/QUIET /LOG ") + kLog, 300000);
    }
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 1632u);
    ExpectOldInstallationUntouched();
    const std::string log = Log();
    EXPECT_NE(log.find("checking the path " + Narrow(temp) + "\\VelmoraDarvelloSetup\\msxml6_x64.msi"
                       " (263 characters; msiexec opens at most 259) failed, code 1632"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(", because of code 206"), std::string::npos) << log;
    ExpectNoStepAfterDetection(log);
    EXPECT_EQ(msiexec_->Calls().find("/X"), std::string::npos) << msiexec_->Calls();
}

TEST_F(Busy, AnInstallationLongerThanTheBoundEndsTheRunWith1618BeforeAnyChange) {
    Interferer installer(std::wstring(L"mutex ") + kInstallerMutex + L" 600000");
    ASSERT_TRUE(installer.InTheWay());

    const DWORD start = GetTickCount();
    const QuietRun run = RunQuietSetup(std::wstring(L"/QUIET /INSTALLERWAIT 15 /LOG ") + kLog, 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_GE(GetTickCount() - start, 15000u) << "the bound is waited out";
    EXPECT_EQ(run.exitCode, 1618u);
    ExpectOldInstallationUntouched();
    const std::string log = Log();
    EXPECT_NE(log.find("another installation is in progress (the installer's mutex is held): "
                       "waiting for it to end, at most 15 s"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("the other installation is still in progress after 15 s"), std::string::npos)
        << log;
    EXPECT_NE(log.find("failed, code 1618"), std::string::npos) << log;
    EXPECT_NE(log.find("  next: remove the cause named above, then run setup again\r\n"),
              std::string::npos)
        << log;
    ExpectNoStepAfterDetection(log);
}

// Last: this one upgrades the machine. The installer is held when the run starts, and
// answers 1618 twice more for the product package.
TEST_F(Busy, AnInstallationShorterThanTheBoundIsWaitedOutAndTheUpgradeCompletes) {
    msiexec_->SetRules("2 1618 KorvathVelmoraDarvello.msi\r\n");
    Interferer installer(std::wstring(L"mutex ") + kInstallerMutex + L" 12000");
    ASSERT_TRUE(installer.InTheWay());

    const QuietRun run = RunQuietSetup(std::wstring(L"/QUIET /INSTALLERWAIT 120 /LOG ") + kLog, 600000);
    ASSERT_TRUE(run.ended);
    const std::string log = Log();
    EXPECT_EQ(run.exitCode, 0u) << log;
    EXPECT_TRUE(PackageInstalled(kWizardCode, View::Bits64));
    EXPECT_EQ(StandInValue(L"TQX_DARVELLO_PRIOR_VERSION_INSTALLED"), L"True");
    ExpectOneZeroWithMySqlGone();
    EXPECT_FALSE(UpgradeRecorded()) << "the product is installed: nothing left to finish";

    EXPECT_NE(log.find("waiting for it to end, at most 120 s"), std::string::npos) << log;
    EXPECT_NE(log.find("the other installation ended after "), std::string::npos) << log;
    EXPECT_LT(log.find("the other installation ended after "), log.find("step 2 (")) << log;
    const std::string retry = "msiexec answered 1618 (another installation is in progress) for "
                              "the installation of the product: the same command again in 10 s";
    const size_t first = log.find(retry);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(retry, first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("step 19 (Extracting and launching Korvath Velmora Darvello Setup Wizard...): "
                       "done\r\n"),
              std::string::npos)
        << log;
    // The same command line each time, the third one run for real.
    const std::string calls = msiexec_->Calls();
    const size_t busy = calls.find("1618 /I \"");
    ASSERT_NE(busy, std::string::npos) << calls;
    const std::string line = calls.substr(busy + 5, calls.find("\r\n", busy) - busy - 5);
    EXPECT_NE(calls.find("real " + line), std::string::npos) << calls;
    EXPECT_FALSE(FileExists(TempDir() + L"VelmoraDarvelloSetup")) << "both packages are removed";
}
