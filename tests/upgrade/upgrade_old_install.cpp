#include "upgrade_old_install.h"

#include <gtest/gtest.h>

#include "slow_service.h"
#include "upgrade_run.h"

namespace upgraderun {

const OldService kOldServices[6] = {
    {L"DarvelloDelayedJob1", L"Velmora Darvello Delayed Job 1", L"C:\\Darvello\\bin"},
    {L"DarvelloNginx", L"Velmora Darvello Nginx", L"C:\\Darvello\\bin"},
    {L"DarvelloWeb13000", L"Velmora Darvello Web 13000", L"C:\\Darvello\\bin"},
    {L"DarvelloWeb13001", L"Velmora Darvello Web 13001", L"C:\\Darvello\\bin"},
    {L"DarvelloWeb13002", L"Velmora Darvello Web 13002", L"C:\\Darvello\\bin"},
    {L"MySqlVelmora", L"MySQL Server (Velmora)", L"C:\\VelmoraMySQL"},
};

void MakeOneZeroWithMySql(const OneZeroVariant& variant) {
    if (variant.unknownPackage)
        PlantUnknownOneZero();
    else
        InstallPackage(L"upgrade_d10_104");
    InstallPackage(L"upgrade_mysql");
    WriteSecretFile(variant.secret);
    for (const OldService& s : kOldServices) {
        if (s.name == variant.neverStops)
            MakeSlowService(s.name, L"never");
        else
            MakeWrappedService(s.folder, s.base, s.name);
    }
    testkit::DeleteTree(TempDir() + L"velmora_config_backup");
}

void ExpectOneZeroWithMySqlGone() {
    for (const OldService& s : kOldServices) {
        SCOPED_TRACE(testkit::Narrow(s.name));
        // Windows drops a deleted service only when its last open handle is closed, so one may
        // linger after setup ends; each gets up to 20 s.
        EXPECT_TRUE(testkit::WaitFor(20000, [&] { return !testkit::ServiceExists(s.name); }));
    }
    // This log lies in MySQL's own folder, so it does not depend on C:\Darvello, which must be
    // gone by now.
    const std::string mysqlOut = ServerOutput(L"C:\\VelmoraMySQL", L"MySqlVelmora");
    EXPECT_NE(mysqlOut.find("MySqlVelmora stopped"), std::string::npos) << mysqlOut;
    EXPECT_FALSE(PackageInstalled(kD10Code, testkit::View::Bits32));
    EXPECT_FALSE(PackageInstalled(kMySqlCode, testkit::View::Bits32));
    EXPECT_FALSE(testkit::FileExists(L"C:\\Darvello"));
    std::string saved;
    EXPECT_TRUE(testkit::ReadFileBytes(TempDir() + L"velmora_config_backup\\secret.rb", saved));
    EXPECT_EQ(saved, "secret_key_base: typical");
}

const wchar_t kUnknownOneZeroCode[] = L"{0BADC0DE-0000-4000-8000-00000000001F}";

void PlantOneZeroRegistration(const wchar_t* packedCode, const wchar_t* productCode) {
    // The 1.0 line's upgrade code, packed.
    const std::wstring upgradeKey =
        L"SOFTWARE\\Classes\\Installer\\UpgradeCodes\\70A9E14CB3F2E8D4C951B6F0D2387A4E";
    const std::wstring uninstallKey =
        std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + productCode;
    // The packed code is the value's name, with empty data. Nothing here derives it from
    // productCode, so the caller must pass two forms of the same code.
    ASSERT_TRUE(testkit::RegSetString(HKEY_LOCAL_MACHINE, upgradeKey, packedCode, L"",
                                      testkit::View::Bits64));
    ASSERT_TRUE(testkit::RegSetString(HKEY_LOCAL_MACHINE, uninstallKey, L"DisplayVersion", L"1.0.9",
                                      testkit::View::Bits32));
}

void PlantUnknownOneZero() {
    PlantOneZeroRegistration(L"ED0CDAB00000000408000000000000F1", kUnknownOneZeroCode);
}

// Opens with the words by which RunSetup recognises the prompt.
const wchar_t kBothPrompt[] =
    L"Before proceeding with the upgrade, we recommend you\n"
    L"back up your Darvello database and configuration files.\n"
    L"For help, please refer to the Darvello documentation.\n"
    L"\n"
    L"Older versions of Korvath Velmora Darvello (1.0.4)\n"
    L"and Velmora MySQL Server (5.1.73) have been detected.\n"
    L"Proceeding with the installation will replace them\n"
    L"with the Darvello and MySQL versions included in this\n"
    L"package.\n"
    L"\n"
    L"Do you wish to proceed?";

}  // namespace upgraderun
