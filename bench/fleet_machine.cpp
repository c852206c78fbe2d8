// One machine of the fleet benchmark (bench/fleet starts one per fresh prefix): sets the
// machine up in the state KVD_FLEET_STATE with real packages and wrapped services, runs the
// bootstrapper unattended (KVD_FLEET_RUN=quiet, the default) or interactively answering Yes
// (interactive), and, for the states whose cause can go, runs it a second time unattended
// once the cause is gone (as a second pass of a distribution tool would); then prints one
// line with the expected and the observed end state of each pass and the times:
//   FLEET|name|state|run|exit and end state expected|observed|ok or FAIL|prepare s|run s|end s
// "run s" lasts from the start of the bootstrapper to its end, "end s" until the product
// package is installed as well (the interactive wizard runs on after the dialog closes).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "upgrade_old_install.h"
#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

namespace {

// A first value name under the 1.0 upgrade code that unpacks to no GUID.
const wchar_t kPackedNotGuid[] = L"ZZZZZZZZ0000000408000000000000F1";
const wchar_t kNotGuidCode[] = L"{ZZZZZZZZ-0000-4000-8000-00000000001F}";
// The old installation's services, as the machines are made with them.
const wchar_t* const kDelayedJob = kOldServices[0].name;
const wchar_t* const kNginx = kOldServices[1].name;
const wchar_t* const kMySqlService = kOldServices[5].name;

// The machine's state and what it must look like afterwards, in the observed form:
// exit code, old services there/running, 1.0 registration, MySQL package, 1.5.3 package,
// product package, MSXML 6, C:\Darvello, saved secret, prior-version property received.
struct MachineState {
    const char* name;
    const char* expected;
    const wchar_t* args = L"/QUIET";  // of the first unattended pass
    // After a second unattended pass with the cause gone; null: no second pass.
    const char* second = nullptr;
};
const char kUpgraded[] =
    "exit=0 svc=0/0 d10=- mysql=- d15=- product=+ msxml=+ folder=- secret=+ prior=True";
const MachineState kStates[] = {
    {"nothing", "exit=0 svc=0/0 d10=- mysql=- d15=- product=+ msxml=+ folder=- secret=- prior="},
    {"only15", "exit=0 svc=1/1 d10=- mysql=- d15=+ product=+ msxml=+ folder=+ secret=+ prior="},
    {"mysql", "exit=0 svc=0/0 d10=- mysql=- d15=- product=+ msxml=+ folder=- secret=- prior="},
    {"typical",
     "exit=0 svc=0/0 d10=- mysql=- d15=- product=+ msxml=+ folder=- secret=+ prior=True"},
    {"d10d15", "exit=0 svc=0/0 d10=- mysql=- d15=+ product=+ msxml=+ folder=- secret=+ prior="},
    // the delayed job's server ignores its stop: nothing is removed (the secret was saved
    // before the first stop)
    {"stuck", "exit=1460 svc=6/5 d10=+ mysql=+ d15=- product=- msxml=- folder=+ secret=+ prior=?"},
    // msiexec does not know the registered 1.0 product: MySQL and all after it stay
    {"failuninst",
     "exit=1605 svc=1/1 d10=+ mysql=+ d15=- product=- msxml=- folder=+ secret=+ prior=?"},
    // the registered 1.0 product code is no GUID: it never reaches a command line
    {"notguid", "exit=13 svc=0/0 d10=+ mysql=- d15=- product=- msxml=- folder=+ secret=+ prior=?"},
    // the typical machine with TEMP on a small volume with 8 KiB free: the packages cannot
    // be written, nothing is touched
    {"fulltemp",
     "exit=112 svc=6/6 d10=+ mysql=+ d15=- product=- msxml=- folder=+ secret=- prior=?",
     L"/QUIET", kUpgraded},
    // the typical machine, its secret file held open without sharing by a user program:
    // 1.0 is kept and nothing touched
    {"secretheld",
     "exit=32 svc=6/6 d10=+ mysql=+ d15=- product=- msxml=- folder=+ secret=- prior=?",
     L"/QUIET", kUpgraded},
    // the typical machine, a file in the old folder held with read sharing: the upgrade
    // goes on and only that file remains of the folder
    {"folderheld",
     "exit=0 svc=0/0 d10=- mysql=- d15=- product=+ msxml=+ folder=+ secret=+ prior=True"},
    // the typical machine, the package folder re-made by a user program whenever it is
    // moved aside: 1632, nothing touched
    {"remade",
     "exit=1632 svc=6/6 d10=+ mysql=+ d15=- product=- msxml=- folder=+ secret=- prior=?",
     L"/QUIET", kUpgraded},
    // the typical machine while another installation holds the installer for 10 s and
    // then makes the product's msiexec answer 1618 twice: all waited out, well within the
    // bound
    {"busyshort", kUpgraded, L"/QUIET /INSTALLERWAIT 120"},
    // the installer busy at the product step for longer than the bound: 1618 after 1.0
    // and MySQL are gone, recorded; the second pass finishes the upgrade from the record
    {"busylong", "exit=1618 svc=0/0 d10=- mysql=- d15=- product=- msxml=+ folder=- secret=+ prior=?",
     L"/QUIET /INSTALLERWAIT 20", kUpgraded},
    // msiexec failing at its own work on the product (1627) after the uninstalls: the same
    {"failafter", "exit=1627 svc=0/0 d10=- mysql=- d15=- product=- msxml=+ folder=- secret=+ prior=?",
     L"/QUIET", kUpgraded},
    // a TEMP of 227 characters, which puts the packages beyond what msiexec opens: refused
    // before any change; the second pass with a short TEMP upgrades
    {"longtemp", "exit=1632 svc=6/6 d10=+ mysql=+ d15=- product=- msxml=- folder=+ secret=- prior=?",
     L"/QUIET /LOG C:\\kvdlogs\\kvd.log", kUpgraded},
};

// What stays in the bootstrapper's way for the whole run.
struct InTheWay {
    std::unique_ptr<Interferer> program;
    std::unique_ptr<TempOverride> temp;
    std::wstring filler;  // what fills a full TEMP
    std::unique_ptr<MsiexecStandIn> msiexec;  // answers the product's msiexec
};

// Takes the cause away for a second pass: the answers of the stand-in msiexec, what fills
// a full TEMP (the program in the way and a TEMP of the machine's own go before).
void RemoveCause(InTheWay& way) {
    if (way.msiexec) way.msiexec->SetRules("");
    if (!way.filler.empty()) DeleteFileW(way.filler.c_str());
}

std::string Setting(const wchar_t* name, const char* fallback) {
    const std::wstring v = Env(name);
    return v.empty() ? fallback : Narrow(v);
}

void MakeOneZeroServices() {
    for (const OldService& s : kOldServices)
        if (std::wstring(s.name) != kMySqlService) MakeWrappedService(s.folder, s.base, s.name);
}

void MakeMySql() {
    InstallPackage(L"upgrade_mysql");
    MakeWrappedService(L"C:\\VelmoraMySQL", L"MySqlVelmora", kMySqlService);
}

// The typical machine with something of a user in the way of its upgrade.
void PrepareInTheWay(const std::string& state, InTheWay& way) {
    MakeOneZeroWithMySql();
    if (state == "fulltemp") {
        // bench/fleet runs this machine under tests/upgrade/with-small-volume.
        const std::wstring volume = Env(L"KVD_SMALL_VOLUME");
        ASSERT_FALSE(volume.empty()) << "no small volume";
        const std::wstring temp = volume + L"\\temp";
        CreateDirectoryW(temp.c_str(), nullptr);
        ULARGE_INTEGER avail{}, total{}, free{};
        ASSERT_TRUE(GetDiskFreeSpaceExW((volume + L"\\").c_str(), &avail, &total, &free));
        ASSERT_GT(avail.QuadPart, 65536u);
        way.filler = volume + L"\\filler";
        ASSERT_TRUE(WriteFileBytes(way.filler, std::string(size_t(avail.QuadPart - 8192), 'f')));
        way.temp.reset(new TempOverride(temp));
        return;
    }
    if (state == "longtemp") {
        std::wstring temp = L"C:\\kvdlongtemp";
        CreateDirectoryW(temp.c_str(), nullptr);
        while (temp.size() < 227) {
            temp += L"\\" + std::wstring(227 - temp.size() - 1 < 60 ? 227 - temp.size() - 1 : 60, L't');
            CreateDirectoryW(temp.c_str(), nullptr);
        }
        way.temp.reset(new TempOverride(temp));
        return;
    }
    if (state == "busyshort" || state == "busylong" || state == "failafter") {
        way.msiexec.reset(new MsiexecStandIn(
            state == "busyshort"  ? "2 1618 KorvathVelmoraDarvello.msi\r\n"
            : state == "busylong" ? "0 1618 KorvathVelmoraDarvello.msi\r\n"
                                  : "1 1627 KorvathVelmoraDarvello.msi\r\n"));
        ASSERT_TRUE(way.msiexec->InPlace());
        if (state != "busyshort") return;
        way.program.reset(new Interferer(L"mutex Global\\_MSIExecute 10000"));
    }
    if (state == "secretheld") {
        way.program.reset(new Interferer(L"hold \"" + std::wstring(kSecretFile) + L"\" none"));
    } else if (state == "folderheld") {
        CreateDirectoryW(L"C:\\Darvello\\www\\log", nullptr);
        const std::wstring held = L"C:\\Darvello\\www\\log\\production.log";
        ASSERT_TRUE(WriteFileBytes(held, "old log\r\n"));
        way.program.reset(new Interferer(L"hold \"" + held + L"\" read"));
    } else if (state == "remade") {
        way.program.reset(
            new Interferer(L"remake \"" + TempDir() + L"VelmoraDarvelloSetup\""));
    }
    ASSERT_TRUE(way.program && way.program->InTheWay()) << "nothing in the way";
}

void Prepare(const std::string& state, InTheWay& way) {
    if (state == "nothing") return;
    if (state == "typical") return MakeOneZeroWithMySql();
    if (state == "fulltemp" || state == "secretheld" || state == "folderheld" ||
        state == "remade" || state == "busyshort" || state == "busylong" ||
        state == "failafter" || state == "longtemp")
        return PrepareInTheWay(state, way);
    if (state == "mysql") return MakeMySql();
    WriteSecretFile("secret_key_base: " + state);
    if (state == "only15") {
        InstallPackage(L"upgrade_d15_153");
        MakeWrappedService(L"C:\\Darvello\\bin", L"DarvelloNginx", kNginx);
    } else if (state == "d10d15") {
        InstallPackage(L"upgrade_d15_153");
        InstallPackage(L"upgrade_d10_104");
        MakeOneZeroServices();
    } else if (state == "stuck") {
        InstallPackage(L"upgrade_d10_104");
        for (const OldService& s : kOldServices) {
            if (std::wstring(s.name) == kMySqlService) continue;
            // The stop command itself never ends, so the wrapper stays STOP_PENDING.
            const bool stuck = s.name == std::wstring(kDelayedJob);
            MakeWrappedService(s.folder, s.base, s.name, stuck ? L"hang" : L"");
        }
        MakeMySql();
    } else if (state == "failuninst") {
        PlantUnknownOneZero();
        MakeOneZeroServices();
        MakeMySql();
    } else if (state == "notguid") {
        PlantOneZeroRegistration(kPackedNotGuid, kNotGuidCode);
        MakeOneZeroServices();
    } else {
        FAIL() << "no such state: " << state;
    }
}

std::string Flag(bool b) { return b ? "+" : "-"; }

std::string Observe(DWORD exitCode, const std::string& state, int servicesExpected) {
    auto count = [](bool running) {
        int n = 0;
        for (const OldService& s : kOldServices)
            if (running ? ServiceState(s.name) == SERVICE_RUNNING : ServiceExists(s.name)) ++n;
        return n;
    };
    // A deleted service goes once the last handle to it is closed.
    WaitFor(20000, [&] { return count(false) == servicesExpected; });
    const bool d10 = PackageInstalled(kD10Code, View::Bits32) ||
                     PackageInstalled(kUnknownOneZeroCode, View::Bits32) ||
                     PackageInstalled(kNotGuidCode, View::Bits32);
    std::wstring msxml;
    std::string saved;
    const bool secretSaved =
        ReadFileBytes(TempDir() + L"velmora_config_backup\\secret.rb", saved) &&
        (saved == "secret_key_base: " + state || saved == "secret_key_base: typical");
    const std::wstring prior = StandInValue(L"TQX_DARVELLO_PRIOR_VERSION_INSTALLED");
    return "exit=" + std::to_string(exitCode) + " svc=" + std::to_string(count(false)) + "/" +
           std::to_string(count(true)) + " d10=" + Flag(d10) +
           " mysql=" + Flag(PackageInstalled(kMySqlCode, View::Bits32)) +
           " d15=" + Flag(PackageInstalled(kD15Code, View::Bits64)) +
           " product=" + Flag(PackageInstalled(kWizardCode, View::Bits64)) + " msxml=" +
           Flag(RegGetString(HKEY_LOCAL_MACHINE, kMsxmlStandInKey, L"Installed", msxml,
                             View::Bits64)) +
           " folder=" + Flag(FileExists(L"C:\\Darvello")) + " secret=" + Flag(secretSaved) +
           " prior=" + (prior == L"<absent>" ? std::string("?") : Narrow(prior));
}

double Seconds(ULONGLONG ms) { return double(ms) / 1000.0; }

}  // namespace

TEST(FleetMachine, UpgradesAndEndsAsExpected) {
    const std::string name = Setting(L"KVD_FLEET_NAME", "machine");
    const std::string state = Setting(L"KVD_FLEET_STATE", "typical");
    const std::string mode = Setting(L"KVD_FLEET_RUN", "quiet");
    const MachineState* row = nullptr;
    for (const MachineState& s : kStates)
        if (state == s.name) row = &s;
    ASSERT_NE(row, nullptr) << "no such state: " << state;

    const ULONGLONG t0 = GetTickCount64();
    InTheWay way;
    Prepare(state, way);
    const ULONGLONG t1 = GetTickCount64();
    ASSERT_FALSE(HasFatalFailure()) << "the machine could not be set up";

    DWORD exitCode = STILL_ACTIVE;
    if (mode == "interactive") {
        const SetupRun run = RunSetup(L"", IDYES, 1500000);
        ASSERT_TRUE(run.ended);
        exitCode = run.exitCode;
    } else {
        const QuietRun run = RunQuietSetup(row->args, 1500000);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.window, L"") << "a window of the unattended run";
        exitCode = run.exitCode;
    }
    ULONGLONG t2 = GetTickCount64();
    std::string firstObserved;
    if (row->second) {
        // The first pass as it ended, then the same machine without the cause.
        way.program.reset();
        way.temp.reset();  // the second pass runs with the machine's own TEMP
        const std::string first = row->expected;
        firstObserved = Observe(exitCode, state, first[first.find("svc=") + 4] - '0');
        RemoveCause(way);
        const QuietRun again = RunQuietSetup(L"/QUIET", 1500000);
        ASSERT_TRUE(again.ended);
        exitCode = again.exitCode;
        t2 = GetTickCount64();
    }
    way = InTheWay();  // the end state is read as the machine's own
    // The end of the upgrade: the product package in place (at once for an unattended run).
    const bool productExpected = std::string(row->expected).find("product=+") != std::string::npos;
    if (productExpected) WaitForWizardInstall(mode == "interactive" ? 120000 : 0);
    const ULONGLONG t3 = GetTickCount64();

    const std::string last = row->second ? row->second : row->expected;
    const int servicesExpected = last[last.find("svc=") + 4] - '0';
    std::string observed = Observe(exitCode, state, servicesExpected);
    std::string expected = last;
    if (row->second) {
        expected = std::string(row->expected) + " then " + last;
        observed = firstObserved + " then " + observed;
    }
    const bool ok = observed == expected;
    EXPECT_EQ(observed, expected);
    std::printf("FLEET|%s|%s|%s|%s|%s|%s|%.1f|%.1f|%.1f\n", name.c_str(), state.c_str(),
                mode.c_str(), expected.c_str(), observed.c_str(), ok ? "ok" : "FAIL",
                Seconds(t1 - t0), Seconds(t2 - t1), Seconds(t3 - t1));
    std::fflush(stdout);
}
