// The typical run: 1.0 with its MySQL server, no arguments, Yes at the prompt.
#include <gtest/gtest.h>

#include "upgrade_old_install.h"
#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

TEST(UpgradeRun, OneZeroWithMySqlIsTakenApartAndTheWizardHearsOfIt) {
    MakeOneZeroWithMySql();
    const std::wstring logs = TempDir() + L"VelmoraLog\\";
    DeleteTree(TempDir() + L"velmora_config_backup");

    const SetupRun run = RunSetup(L"", IDYES, 840000);
    ASSERT_TRUE(run.ended);
    ASSERT_TRUE(run.promptSeen);
    EXPECT_EQ(run.promptText, kBothPrompt);

    for (const OldService& s : kOldServices) {
        SCOPED_TRACE(Narrow(s.name));
        EXPECT_TRUE(WaitFor(20000, [&] { return !ServiceExists(s.name); }));
    }
    // Stopped through their stop command lines, not killed.
    const std::string mysqlOut = ServerOutput(L"C:\\VelmoraMySQL", L"MySqlVelmora");
    EXPECT_NE(mysqlOut.find("MySqlVelmora stopped"), std::string::npos) << mysqlOut;

    EXPECT_FALSE(PackageInstalled(kD10Code, View::Bits32));
    EXPECT_FALSE(PackageInstalled(kMySqlCode, View::Bits32));
    EXPECT_FALSE(FileExists(L"C:\\Darvello"));
    std::string saved;
    EXPECT_TRUE(ReadFileBytes(TempDir() + L"velmora_config_backup\\secret.rb", saved));
    EXPECT_EQ(saved, "secret_key_base: typical");

    EXPECT_TRUE(FileExists(logs + L"DarvelloInstall_DARVELLO10_UNINSTALL.log"));
    EXPECT_TRUE(FileExists(logs + L"DarvelloInstall_MYSQL_UNINSTALL.log"));
    EXPECT_TRUE(FileExists(logs + L"DarvelloInstall_MSXML6.log"));
    std::wstring installed;
    EXPECT_TRUE(WaitFor(60000, [&] {
        return RegGetString(HKEY_LOCAL_MACHINE, kMsxmlStandInKey, L"Installed", installed,
                            View::Bits64);
    }));

    ASSERT_TRUE(WaitForWizardInstall(120000));
    EXPECT_EQ(StandInValue(L"TQX_DARVELLO_PRIOR_VERSION_INSTALLED"), L"True");
    EXPECT_EQ(StandInValue(L"TQX_BACKUP_DIR"), L"");
    EXPECT_TRUE(WaitFor(30000, [&] { return FileExists(logs + L"DarvelloInstall.log"); }));
}
