// Unattended upgrades of the typical machine whose product installation fails after 1.0
// and MySQL are gone (the installer busy for longer than the bound; msiexec failing at its
// own work): the run records the upgrade, its setup log ends with what the machine is left
// with, and the next run, once the cause is gone, finishes it exactly as the first would
// have: the prior-version properties and the saved secret, the first run's log kept.
#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <string>

#include "upgrade_old_install.h"
#include "upgrade_run.h"
#include "win/local_memory.h"

using namespace testkit;
using namespace upgraderun;

namespace {
// Only SYSTEM and Administrators may open the record's key, and nothing is inherited.
void ExpectRecordKeyForAdministratorsOnly() {
    kvd::RegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpgradeRecordKey, 0,
                            READ_CONTROL | KEY_WOW64_64KEY, key.put()),
              ERROR_SUCCESS);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetSecurityInfo(key.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd),
              DWORD(ERROR_SUCCESS));
    kvd::LocalMemory<> owned(sd);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    ASSERT_NE(dacl, nullptr);
    EXPECT_GT(dacl->AceCount, 0u);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        PSID who = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        EXPECT_TRUE(IsWellKnownSid(who, WinLocalSystemSid) ||
                    IsWellKnownSid(who, WinBuiltinAdministratorsSid))
            << "ACE " << i;
    }
}

std::string ReadLog(const std::wstring& name) {
    std::string log;
    ReadFileBytes(LogFolder() + name, log);
    return log;
}
}  // namespace

TEST(UpgradeRunQuiet, AProductThatFailsAfterTheUninstallsIsRecordedAndFinishedByTheNextRun) {
    const MsiexecStandIn msiexec("");
    ASSERT_TRUE(msiexec.InPlace());
    struct Case {
        const char* what;
        const char* rules;
        const wchar_t* args;
        DWORD exitCode;
    } cases[] = {
        {"the installer busy for longer than the bound", "0 1618 KorvathVelmoraDarvello.msi\r\n",
         L"/QUIET /INSTALLERWAIT 20", 1618},
        {"msiexec failing at its own work", "1 1627 KorvathVelmoraDarvello.msi\r\n", L"/QUIET",
         1627},
    };
    const std::wstring saved = TempDir() + L"velmora_config_backup\\secret.rb";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeOneZeroWithMySql();
        DeleteFileW((LogFolder() + L"DarvelloInstall_SETUP_1.log").c_str());
        msiexec.SetRules(c.rules);

        const QuietRun first = RunQuietSetup(c.args, 600000);
        ASSERT_TRUE(first.ended);
        EXPECT_EQ(first.exitCode, c.exitCode);
        const std::string firstLog = SetupLog();
        EXPECT_FALSE(PackageInstalled(kD10Code, View::Bits32));
        EXPECT_FALSE(PackageInstalled(kMySqlCode, View::Bits32));
        EXPECT_FALSE(PackageInstalled(kWizardCode, View::Bits64));

        // The record, current to the last step done, readable only by administrators.
        ASSERT_TRUE(UpgradeRecorded()) << firstLog;
        EXPECT_EQ(UpgradeRecordValue(L"PriorVersion"), L"1.0.4");
        EXPECT_EQ(UpgradeRecordValue(L"MySqlVersion"), L"5.1.73");
        EXPECT_EQ(UpgradeRecordValue(L"StepsDone"), L"0 2 3 4 7 8 9 10 11 12 13 14 15 16 17 18");
        ExpectRecordKeyForAdministratorsOnly();
        std::string sealed;
        {
            kvd::RegKey key;
            ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpgradeRecordKey, 0,
                                    KEY_READ | KEY_WOW64_64KEY, key.put()),
                      ERROR_SUCCESS);
            DWORD bytes = 0;
            ASSERT_EQ(RegQueryValueExW(key.get(), L"Secret", nullptr, nullptr, nullptr, &bytes),
                      ERROR_SUCCESS);
            sealed.resize(bytes);
            RegQueryValueExW(key.get(), L"Secret", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&sealed[0]), &bytes);
        }
        EXPECT_EQ(sealed.find("secret_key_base"), std::string::npos) << "not kept in the clear";

        // The last lines say what the machine is left with.
        const size_t left = firstLog.find("what the machine is left with:\r\n");
        ASSERT_NE(left, std::string::npos) << firstLog;
        const std::string tail = firstLog.substr(left);
        for (const std::string& line :
             {std::string("Korvath Velmora Darvello 1.0 (1.0.4) was uninstalled and its "
                          "services deleted; its folder C:\\Darvello was removed"),
              std::string("Velmora MySQL Server (5.1.73) was uninstalled"),
              std::string("Korvath Velmora Darvello (this version) is not installed"),
              "the saved secret file is " + Narrow(saved),
              std::string("next: run setup again to finish the upgrade")})
            EXPECT_NE(tail.find("  " + line), std::string::npos) << line << "\n" << tail;
        EXPECT_NE(tail.find("exit code " + std::to_string(c.exitCode) + "\r\n"), std::string::npos);

        // The copy under TEMP is what a program of the user can reach; the record's is not.
        DeleteTree(TempDir() + L"velmora_config_backup");
        msiexec.SetRules("");
        const QuietRun second = RunQuietSetup(L"/QUIET", 600000);
        ASSERT_TRUE(second.ended);
        const std::string secondLog = SetupLog();
        EXPECT_EQ(second.exitCode, 0u) << secondLog;
        EXPECT_TRUE(PackageInstalled(kWizardCode, View::Bits64));
        EXPECT_EQ(StandInValue(L"TQX_DARVELLO_PRIOR_VERSION_INSTALLED"), L"True");
        std::string secret;
        EXPECT_TRUE(ReadFileBytes(saved, secret));
        EXPECT_EQ(secret, "secret_key_base: typical");
        EXPECT_FALSE(UpgradeRecorded()) << secondLog;
        EXPECT_NE(secondLog.find("this run finishes the upgrade"), std::string::npos) << secondLog;
        EXPECT_EQ(secondLog.find("step 14 ("), std::string::npos) << secondLog;
        EXPECT_NE(secondLog.find("its record is removed"), std::string::npos) << secondLog;
        EXPECT_EQ(ReadLog(L"DarvelloInstall_SETUP_1.log"), firstLog) << "the first run's log is kept";

        // For the next case: the product goes, the machine is made again.
        ASSERT_EQ(RunProgram(std::wstring(L"msiexec.exe /x ") + kWizardCode + L" /qn", 120000).exitCode,
                  0u);
    }
}

// A record whose secret cannot be unsealed (damaged) cannot be finished as it asks: the run
// changes nothing, rather than installing the product as if there had been no 1.0.
TEST(UpgradeRunQuiet, ARecordThatCannotBeReadEndsTheRunBeforeAnyChange) {
    ASSERT_TRUE(RegSetString(HKEY_LOCAL_MACHINE, kUpgradeRecordKey, L"PriorVersion", L"1.0.4",
                             View::Bits64));
    {
        kvd::RegKey key;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpgradeRecordKey, 0,
                                KEY_SET_VALUE | KEY_WOW64_64KEY, key.put()),
                  ERROR_SUCCESS);
        const BYTE damaged[] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_EQ(RegSetValueExW(key.get(), L"Secret", 0, REG_BINARY, damaged, sizeof damaged),
                  ERROR_SUCCESS);
    }
    const QuietRun run = RunQuietSetup(L"/QUIET", 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_NE(run.exitCode, 0u);
    EXPECT_FALSE(PackageInstalled(kWizardCode, View::Bits64));
    EXPECT_TRUE(UpgradeRecorded()) << "kept for a run that can read it";
    const std::string log = SetupLog();
    EXPECT_NE(log.find("reading the record of an unfinished upgrade in HKEY_LOCAL_MACHINE\\" +
                       Narrow(kUpgradeRecordKey) + " failed, code " + std::to_string(run.exitCode)),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("step 0 ("), std::string::npos) << log;
    RegDeleteTreeIn(HKEY_LOCAL_MACHINE, kUpgradeRecordKey, View::Bits64);
}
