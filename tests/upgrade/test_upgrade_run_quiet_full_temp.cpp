// An unattended upgrade of the typical machine with TEMP on a really full volume (a small
// tmpfs of the test's own, KVD_SMALL_VOLUME, filled to 16 KiB free, room for the MSXML 6
// package but not for both): the packages cannot be written, the one that was is removed
// again, and the run ends with that code before anything of 1.0 or MySQL is touched.
// Once the space is freed, the next run upgrades it with the prior-version properties.
#include <gtest/gtest.h>

#include <string>

#include "upgrade_old_install.h"
#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

TEST(UpgradeRunQuiet, AFullTempEndsTheRunUnchangedAndTheNextRunUpgrades) {
    const std::wstring volume = Env(L"KVD_SMALL_VOLUME");
    ASSERT_FALSE(volume.empty()) << "runs under with-small-volume";
    MakeOneZeroWithMySql();

    const std::wstring temp = volume + L"\\temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::wstring filler = volume + L"\\filler";
    {
        ULARGE_INTEGER avail{}, total{}, free{};
        ASSERT_TRUE(GetDiskFreeSpaceExW((volume + L"\\").c_str(), &avail, &total, &free));
        ASSERT_GT(avail.QuadPart, 65536u);
        ASSERT_TRUE(WriteFileBytes(filler, std::string(size_t(avail.QuadPart - 16384), 'f')));
        ASSERT_TRUE(GetDiskFreeSpaceExW((volume + L"\\").c_str(), &avail, &total, &free));
        EXPECT_LE(avail.QuadPart, 16384u);
    }
    {
        TempOverride full(temp);
        const QuietRun run = RunQuietSetup(L"/QUIET", 300000);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.window, L"");
        EXPECT_EQ(run.exitCode, DWORD(ERROR_DISK_FULL));
    }
    ExpectOldInstallationUntouched();
    std::string log;
    ReadFileBytes(temp + L"\\VelmoraLog\\DarvelloInstall_SETUP.log", log);
    EXPECT_NE(log.find("KorvathVelmoraDarvello.msi failed, code 112"), std::string::npos)
        << "the MSXML 6 package was written first: " << log;
    EXPECT_FALSE(FileExists(temp + L"\\VelmoraDarvelloSetup\\msxml6_x64.msi"));
    EXPECT_FALSE(FileExists(temp + L"\\VelmoraDarvelloSetup"));

    ASSERT_TRUE(DeleteFileW(filler.c_str()));
    {
        TempOverride freed(temp);
        const QuietRun run = RunQuietSetup(L"/QUIET", 600000);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 0u) << SetupLog();
    }
    EXPECT_TRUE(PackageInstalled(kWizardCode, View::Bits64));
    EXPECT_EQ(StandInValue(L"TQX_DARVELLO_PRIOR_VERSION_INSTALLED"), L"True")
        << "the upgrade context survives the failed run";
    EXPECT_FALSE(PackageInstalled(kD10Code, View::Bits32));
    EXPECT_FALSE(PackageInstalled(kMySqlCode, View::Bits32));
    std::string saved;
    EXPECT_TRUE(ReadFileBytes(temp + L"\\velmora_config_backup\\secret.rb", saved));
    EXPECT_EQ(saved, "secret_key_base: typical");
}
