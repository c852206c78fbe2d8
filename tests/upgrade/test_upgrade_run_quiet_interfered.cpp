// Unattended runs on the typical machine (1.0 with its MySQL server) while an ordinary
// program of the same user is in the way. Whatever it holds, the run either ends before it
// has changed anything, with the code of what failed, or it upgrades the machine: never is
// it left with neither version. The tests run in this order on one machine, which each
// failed run must leave as it found it; the last one upgrades it.
#include <gtest/gtest.h>

#include <string>

#include "upgrade_old_install.h"
#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

namespace {
const wchar_t kPackageFolderName[] = L"VelmoraDarvelloSetup";

// The typical machine as it was before the run: every service running, both packages
// installed, the old folder with its secret.
void ExpectUnchanged() {
    ExpectOldInstallationUntouched();
    std::wstring installed;
    EXPECT_FALSE(
        RegGetString(HKEY_LOCAL_MACHINE, kMsxmlStandInKey, L"Installed", installed, View::Bits64));
    EXPECT_FALSE(FileExists(LogFolder() + L"DarvelloInstall_DARVELLO10_UNINSTALL.log"));
}

// The setup log holds the line, and no step after detection ran.
void ExpectLogLine(const std::string& line) {
    const std::string log = SetupLog();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("step 2 ("), std::string::npos) << log;
}

class Interfered : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MakeOneZeroWithMySql(); }
};
}  // namespace

TEST_F(Interfered, APackageFolderThatIsAConsolesCurrentFolderEndsTheRunWith1632) {
    const std::wstring folder = TempDir() + kPackageFolderName;
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    Interferer console(L"sit", folder);
    ASSERT_TRUE(console.InTheWay());

    const QuietRun run = RunQuietSetup(L"/QUIET", 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.window, L"");
    EXPECT_EQ(run.exitCode, 1632u);
    ExpectUnchanged();
    ExpectLogLine("preparing the package folder " + Narrow(folder) + " failed, code 1632");
    EXPECT_NE(SetupLog().find(", because of code 32"), std::string::npos) << SetupLog();
    EXPECT_NE(SetupLog().find("nothing on the machine was changed\r\n"), std::string::npos);
    EXPECT_NE(SetupLog().find("exit code 1632\r\n"), std::string::npos);
}

TEST_F(Interfered, APackageFolderThatAProgramKeepsMakingEndsTheRunWith1632AndLeavesNoCopies) {
    const std::wstring folder = TempDir() + kPackageFolderName;
    Interferer remaker(L"remake \"" + folder + L"\"");
    ASSERT_TRUE(remaker.InTheWay());

    const QuietRun run = RunQuietSetup(L"/QUIET", 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 1632u) << "183 is only for another run of setup";
    ExpectUnchanged();
    ExpectLogLine("preparing the package folder " + Narrow(folder) + " failed, code 1632");
    const std::vector<std::wstring> copies =
        EntriesStartingWith(TempDir(), std::wstring(kPackageFolderName) + L".moved-");
    EXPECT_TRUE(copies.empty()) << Narrow(copies.empty() ? L"" : copies[0]);
}

TEST_F(Interfered, ASecretFileHeldWithoutSharingKeepsOneZeroAndEndsTheRunWithTheSavesCode) {
    Interferer holder(L"hold \"" + std::wstring(kSecretFile) + L"\" none");
    ASSERT_TRUE(holder.InTheWay());

    const QuietRun run = RunQuietSetup(L"/QUIET", 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, DWORD(ERROR_SHARING_VIOLATION));
    ExpectUnchanged();
    ExpectLogLine("saving the secret file C:\\Darvello\\www\\config\\velmora\\secret.rb to " +
                  Narrow(TempDir()) + "velmora_config_backup failed, code 32");
    EXPECT_NE(SetupLog().find("Korvath Velmora Darvello 1.0 was kept"), std::string::npos);
    EXPECT_NE(SetupLog().find("exit code 32\r\n"), std::string::npos);
}

TEST_F(Interfered, ASecretFolderHeldByAProgramKeepsOneZeroAndEndsTheRunWith1632) {
    const std::wstring folder = TempDir() + L"velmora_config_backup";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    Interferer holder(L"hold \"" + folder + L"\" read");
    ASSERT_TRUE(holder.InTheWay());

    const QuietRun run = RunQuietSetup(L"/QUIET", 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 1632u);
    ExpectUnchanged();
    ExpectLogLine("velmora_config_backup failed, code 1632");
    EXPECT_NE(SetupLog().find("Korvath Velmora Darvello 1.0 was kept"), std::string::npos);
}

// Last: this one upgrades the machine.
TEST_F(Interfered, AFileHeldInTheOldFolderIsNamedInTheLogAndTheUpgradeGoesOn) {
    const std::wstring held = L"C:\\Darvello\\www\\log\\production.log";
    CreateDirectoryW(L"C:\\Darvello\\www\\log", nullptr);
    ASSERT_TRUE(WriteFileBytes(held, "old log\r\n"));
    Interferer reader(L"hold \"" + held + L"\" read");
    ASSERT_TRUE(reader.InTheWay());

    const QuietRun run = RunQuietSetup(L"/QUIET", 600000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u) << SetupLog();
    EXPECT_FALSE(PackageInstalled(kD10Code, View::Bits32));
    EXPECT_FALSE(PackageInstalled(kMySqlCode, View::Bits32));
    EXPECT_TRUE(PackageInstalled(kWizardCode, View::Bits64));
    EXPECT_EQ(StandInValue(L"TQX_DARVELLO_PRIOR_VERSION_INSTALLED"), L"True");
    EXPECT_TRUE(FileExists(held));
    EXPECT_FALSE(FileExists(kSecretFile)) << "the rest of the old folder goes";

    const std::string log = SetupLog();
    EXPECT_NE(log.find("step 14 (Uninstalling Korvath Velmora Darvello...): done\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("the old folder C:\\Darvello was not removed entirely; what remained:\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("  " + Narrow(held) + ": code 32 ("), std::string::npos) << log;
    EXPECT_NE(log.find("step 19 ("), std::string::npos) << log;
    EXPECT_NE(log.find("exit code 0\r\n"), std::string::npos) << log;
}
