// Unattended runs on the typical machine (1.0 with its MySQL server) while an ordinary
// program of the same user is in the way. Whatever it holds, the run either ends before it
// has changed anything, with the code of what failed, or it upgrades the machine: never is
// it left with neither version. The tests run in this order on one machine, which each
// failed run must leave as it found it; the last one upgrades it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Each run meets one program in its way before its first change, and ends there.
TEST_F(Interfered, AProgramInTheWayBeforeTheFirstChangeEndsTheRunWithTheMachineUnchanged) {
    const std::wstring packages = TempDir() + kPackageFolderName;
    const std::wstring backup = TempDir() + L"velmora_config_backup";
    const std::string packageLine =
        "preparing the package folder " + Narrow(packages) + " failed, code 1632";
    const std::string kept = "Korvath Velmora Darvello 1.0 was kept";
    struct Case {
        const char* what;
        std::wstring folderMade;  // made before the program starts, when not empty
        std::wstring args;
        std::wstring cwd;
        DWORD exitCode;
        std::vector<std::string> logLines;
        bool noMovedCopies;  // no moved-aside copy of the package folder stays
    } cases[] = {
        {"a package folder that is a console's current folder", packages, L"sit", packages, 1632,
         {packageLine, ", because of code 32", "nothing on the machine was changed\r\n",
          "exit code 1632\r\n"},
         false},
        {"a package folder that a program keeps making (183 is only for another run of setup)",
         L"", L"remake \"" + packages + L"\"", L"", 1632, {packageLine}, true},
        {"a secret file held without sharing", L"",
         L"hold \"" + std::wstring(kSecretFile) + L"\" none", L"", ERROR_SHARING_VIOLATION,
         {"saving the secret file C:\\Darvello\\www\\config\\velmora\\secret.rb to " +
              Narrow(TempDir()) + "velmora_config_backup failed, code 32",
          kept, "exit code 32\r\n"},
         false},
        {"a secret folder held by a program", backup, L"hold \"" + backup + L"\" read", L"", 1632,
         {"velmora_config_backup failed, code 1632", kept}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.folderMade.empty()) {
            ASSERT_TRUE(CreateDirectoryW(c.folderMade.c_str(), nullptr) ||
                        GetLastError() == ERROR_ALREADY_EXISTS);
        }
        Interferer program(c.args, c.cwd);
        ASSERT_TRUE(program.InTheWay());

        const QuietRun run = RunQuietSetup(L"/QUIET", 300000);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.window, L"");
        EXPECT_EQ(run.exitCode, c.exitCode);
        ExpectUnchanged();
        for (const std::string& line : c.logLines) ExpectLogLine(line);
        if (c.noMovedCopies) {
            const std::vector<std::wstring> copies =
                EntriesStartingWith(TempDir(), std::wstring(kPackageFolderName) + L".moved-");
            EXPECT_TRUE(copies.empty()) << Narrow(copies.empty() ? L"" : copies[0]);
        }
    }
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
