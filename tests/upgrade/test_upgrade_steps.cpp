// The setup steps run one by one on a run's state, against real packages, files and
// msiexec. This program carries the bootstrapper's two packages as its own resources.
#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <atomic>
#include <thread>
#include <vector>

#include "SetupSteps.h"
#include "VelmoraDarvelloSetup.h"
#include "SetupState.h"
#include "testkit.h"
#include "upgrade/MsiCommands.h"
#include "upgrade/SetupStepTasks.h"
#include "win/temp_path.h"

using namespace testkit;

namespace {
const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::wstring kD10Code = L"{A1D10000-0000-4000-8000-000000000104}";
const std::wstring kD201Code = L"{A1D10000-0000-4000-8000-000000000201}";
const std::wstring kMySqlCode = L"{B2C30000-0000-4000-8000-000000005173}";
const std::wstring kD15Code = L"{C3D15000-0000-4000-8000-000000000153}";
const std::wstring kD16Code = L"{C3D15000-0000-4000-8000-000000000160}";
const std::wstring kStandIn = L"Software\\KorvathVelmoraDarvelloStandIn";
const std::wstring kMsxmlStandIn = L"Software\\KvdMsxml6StandIn";
const std::wstring kSecret = L"C:\\Darvello\\www\\config\\velmora\\secret.rb";

std::wstring Fixture(const wchar_t* name) {
    return BinDir() + L"\\..\\fixtures\\upgrade\\" + name + L".msi";
}
void Install(const wchar_t* name) {
    const RunResult r = RunSystemTool(L"msiexec.exe", L"/i \"" + Fixture(name) + L"\" /qn", 120000);
    ASSERT_EQ(r.exitCode, 0u) << Narrow(name);
}
void Uninstall(const std::wstring& code) {
    RunSystemTool(L"msiexec.exe", L"/x " + code + L" /qn", 120000);
}
bool Installed(const std::wstring& code, View view) {
    return RegKeyExists(HKEY_LOCAL_MACHINE, kUninstall + code, view);
}
std::wstring Temp() { return kvd::TempDirectory(); }
void MakeOldInstallation(const std::string& secret) {
    CreateDirectoryW(L"C:\\Darvello", nullptr);
    CreateDirectoryW(L"C:\\Darvello\\www", nullptr);
    CreateDirectoryW(L"C:\\Darvello\\www\\config", nullptr);
    CreateDirectoryW(L"C:\\Darvello\\www\\config\\velmora", nullptr);
    CreateDirectoryW(L"C:\\Darvello\\Ruby", nullptr);
    ASSERT_TRUE(WriteFileBytes(kSecret, secret));
    ASSERT_TRUE(WriteFileBytes(L"C:\\Darvello\\Ruby\\ruby.exe", "MZ"));
}
// Steps 18 and 19 take the packages that a run writes and holds before its first change.
void PrepareFor(SetupState& state, int step) {
    if (step == STEP_INSTALL_MSXML6 || step == STEP_LAUNCH_SETUP_WIZARD)
        PreparePackages(state.m_packages);
}
UINT RunStep(SetupState& state, int step) {
    PrepareFor(state, step);
    state.m_nStep = step;
    return SetupStepThreadProc(&state);
}
// The step's outcome; for 18 and 19 a failed preparation's, with which a run would end.
StepResult Perform(SetupState& state, int step) {
    state.m_nStep = step;
    if (step == STEP_INSTALL_MSXML6 || step == STEP_LAUNCH_SETUP_WIZARD) {
        const Preparation p = PreparePackages(state.m_packages);
        if (p.code) {
            StepResult r = StepFailed(p.code);
            r.packageNotWritten = true;
            return r;
        }
    }
    return PerformSetupStep(state);
}
std::string Read(const std::wstring& path) {
    std::string s;
    return ReadFileBytes(path, s) ? s : std::string("<missing>");
}

bool MsxmlInstalled() {
    std::wstring v;
    return RegGetString(HKEY_LOCAL_MACHINE, kMsxmlStandIn, L"Installed", v, View::Bits64);
}

// Wine's own export: the Linux path of a Windows path.
std::wstring UnixPath(const std::wstring& path) {
    using Fn = char*(CDECL*)(const wchar_t*);
    const Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn) return std::wstring();
    char* p = fn(path.c_str());
    const std::wstring s = p ? Widen(p) : std::wstring();
    HeapFree(GetProcessHeap(), 0, p);
    return s;
}
// Starts a Linux program (Wine starts those too; their handle does not tell when they end).
bool StartLinux(const std::wstring& program, const std::wstring& args) {
    std::wstring cmd = program + L" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi))
        return false;
    kvd::ProcessHandles::From(pi);
    return true;
}
bool IsLink(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}
// A symbolic link planted as any program of the user could. Wine shows it as a folder that
// is a reparse point; it cannot make junctions, which Windows would show the same way.
void PlantLink(const std::wstring& link, const std::wstring& target) {
    ASSERT_TRUE(StartLinux(L"Z:\\bin\\ln", L"-s " + UnixPath(target) + L" " + UnixPath(link)));
    ASSERT_TRUE(WaitFor(20000, [&] { return IsLink(link); }));
}
void RemoveLink(const std::wstring& link) {
    if (StartLinux(L"Z:\\bin\\rm", L"-f " + UnixPath(link)))
        WaitFor(20000, [&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
}
bool IsPlainFolder(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
           !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Every test starts from the default options of a run.
class Steps : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = static_cast<SetupOptions&>(theApp);
        logDir_ = MakeTempDir(L"upgrade_step_logs");
        theApp.m_strLogFile = logDir_ + L"\\DarvelloInstall.log";
    }
    void TearDown() override { static_cast<SetupOptions&>(theApp) = saved_; }
    SetupOptions saved_;
    std::wstring logDir_;
};
}  // namespace

TEST_F(Steps, TheDetectStepFillsTheDialogFromRealPackages) {
    Install(L"upgrade_d10_104");
    Install(L"upgrade_mysql");
    Install(L"upgrade_d15_153");
    {
        SetupState state;
        EXPECT_EQ(RunStep(state, STEP_DETECT), 0u);
        EXPECT_TRUE(state.m_bMySqlFound);
        EXPECT_EQ(state.m_strMySqlVersion, L"5.1.73");
        EXPECT_EQ(state.m_strMySqlProductCode, kMySqlCode);
        EXPECT_TRUE(state.m_bDarvello10Found);
        EXPECT_EQ(state.m_strDarvello10Version, L"1.0.4");
        EXPECT_EQ(state.m_strDarvello10ProductCode, kD10Code);
        EXPECT_TRUE(state.m_bDarvello15Found);
    }
    Uninstall(kD10Code);
    Uninstall(kMySqlCode);
    Uninstall(kD15Code);
    Install(L"upgrade_d10_201");
    Install(L"upgrade_d15_160");
    {
        SetupState state;
        EXPECT_EQ(RunStep(state, STEP_DETECT), 0u);
        EXPECT_FALSE(state.m_bMySqlFound);
        EXPECT_FALSE(state.m_bDarvello10Found);  // 2.0.1
        EXPECT_FALSE(state.m_bDarvello15Found);  // 1.6.0
        EXPECT_EQ(state.m_strDarvello10Version, L"");
        EXPECT_EQ(state.m_strDarvello10ProductCode, L"");
    }
    Uninstall(kD201Code);
    Uninstall(kD16Code);
}

TEST_F(Steps, SavingTheSecretFileKeepsAnOlderCopyAndMakesNoFolderWhenThereIsNoSource) {
    const std::wstring saved = Temp() + L"velmora_config_backup\\secret.rb";
    RemoveDirectoryW(L"C:\\Darvello");
    DeleteFileW(saved.c_str());
    RemoveDirectoryW((Temp() + L"velmora_config_backup").c_str());

    SetupState state;
    EXPECT_EQ(RunStep(state, STEP_SAVE_MIGRATION_INFO), 0u);
    EXPECT_FALSE(FileExists(Temp() + L"velmora_config_backup")) << "no folder for no secret";
    EXPECT_EQ(state.m_strSavedSecret, L"");

    CreateDirectoryW((Temp() + L"velmora_config_backup").c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(saved, "older copy"));
    RunStep(state, STEP_SAVE_MIGRATION_INFO);
    EXPECT_EQ(Read(saved), "older copy");

    MakeOldInstallation("secret_key_base: 1");
    RunStep(state, STEP_SAVE_MIGRATION_INFO);
    EXPECT_EQ(Read(saved), "secret_key_base: 1");
    EXPECT_EQ(state.m_strSavedSecret, saved);
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = L"C:\\Darvello\0";
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    SHFileOperationW(&op);
}

TEST_F(Steps, UninstallingOneZeroSavesTheSecretRemovesThePackageAndTheFolder) {
    Install(L"upgrade_d10_104");
    ASSERT_TRUE(Installed(kD10Code, View::Bits32));
    MakeOldInstallation("secret_key_base: 10");
    const std::wstring saved = Temp() + L"velmora_config_backup\\secret.rb";
    DeleteFileW(saved.c_str());

    SetupState state;
    state.m_strDarvello10ProductCode = kD10Code;
    EXPECT_EQ(RunStep(state, STEP_UNINSTALL_DARVELLO10), 0u);
    EXPECT_EQ(state.m_stepResult.kind, StepKind::Done) << state.m_stepResult.code;
    EXPECT_FALSE(Installed(kD10Code, View::Bits32));
    EXPECT_FALSE(FileExists(L"C:\\Darvello"));
    EXPECT_EQ(Read(saved), "secret_key_base: 10");
    EXPECT_TRUE(FileExists(logDir_ + L"\\DarvelloInstall_DARVELLO10_UNINSTALL.log"));
}

// Without its package gone, the old folder is all that is left of the installation.
TEST_F(Steps, TheOldFolderStaysWhenTheUninstallationFailsOrCannotRun) {
    struct Case {
        const char* what;
        const wchar_t* productCode;
    } cases[] = {
        {"not installed", L"{0BADC0DE-0000-4000-8000-000000000000}"},
        {"not a plain product code", L"{0BADC0DE-0000-4000-8000-000000000000} /qb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeOldInstallation("x");
        SetupState state;
        state.m_nStep = STEP_UNINSTALL_DARVELLO10;
        state.m_strDarvello10ProductCode = c.productCode;
        const StepResult r = PerformSetupStep(state);
        EXPECT_EQ(r.kind, StepKind::Failed);
        EXPECT_NE(r.code, 0u);
        EXPECT_TRUE(FileExists(kSecret));
    }
}

// A secret that can no longer be saved when the step comes (held open without sharing by
// then) keeps 1.0: nothing is uninstalled, and the step stops any run.
TEST_F(Steps, ASecretThatCannotBeSavedAtItsStepKeepsOneZero) {
    Install(L"upgrade_d10_104");
    ASSERT_TRUE(Installed(kD10Code, View::Bits32));
    MakeOldInstallation("secret_key_base: held");
    StepResult r;
    {
        kvd::FileHandle held(CreateFileW(kSecret.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         0, nullptr));
        ASSERT_TRUE(held);
        SetupState state;
        state.m_nStep = STEP_UNINSTALL_DARVELLO10;
        state.m_strDarvello10ProductCode = kD10Code;
        r = PerformSetupStep(state);
    }
    EXPECT_EQ(r.kind, StepKind::Failed);
    EXPECT_EQ(r.code, DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(r.stopsRun);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find(L"Korvath Velmora Darvello 1.0 was kept, not uninstalled"),
              std::wstring::npos);
    EXPECT_TRUE(Installed(kD10Code, View::Bits32));
    EXPECT_TRUE(FileExists(kSecret));
    EXPECT_FALSE(FileExists(logDir_ + L"\\DarvelloInstall_DARVELLO10_UNINSTALL.log"));
    Uninstall(kD10Code);
}

TEST_F(Steps, MySqlUninstallRunsTheSystemMsiexecQuietlyWithoutLog) {
    Install(L"upgrade_mysql");
    ASSERT_TRUE(Installed(kMySqlCode, View::Bits32));
    // A planted msiexec.exe in the current folder would answer 87 and uninstall nothing.
    wchar_t keep[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, keep);
    const std::wstring planted = MakeTempDir(L"upgrade_planted_steps");
    ASSERT_TRUE(CopyFileW((TestBinDir() + L"\\upgrade_service.exe").c_str(),
                          (planted + L"\\msiexec.exe").c_str(), FALSE));
    SetCurrentDirectoryW(planted.c_str());

    theApp.m_bLog = FALSE;
    SetupState state;
    state.m_strMySqlProductCode = kMySqlCode;
    RunStep(state, STEP_UNINSTALL_MYSQL);
    SetCurrentDirectoryW(keep);
    EXPECT_FALSE(Installed(kMySqlCode, View::Bits32));
    EXPECT_FALSE(FileExists(logDir_ + L"\\DarvelloInstall_MYSQL_UNINSTALL.log"));
}

TEST_F(Steps, MsxmlIsExtractedInstalledWithItsOwnLogAndRemoved) {
    RegDeleteTreeIn(HKEY_LOCAL_MACHINE, kMsxmlStandIn, View::Bits64);
    SetupState state;
    PreparePackages(state.m_packages);
    const std::wstring package = Temp() + L"VelmoraDarvelloSetup\\msxml6_x64.msi";
    std::string extracted, embedded;
    ASSERT_TRUE(ReadFileBytes(package, extracted));
    ASSERT_TRUE(ReadFileBytes(KVD_MSXML6_MSI_PATH, embedded));
    EXPECT_EQ(extracted, embedded);
    state.m_nStep = STEP_INSTALL_MSXML6;
    SetupStepThreadProc(&state);
    EXPECT_FALSE(FileExists(package)) << "removed once its installation has ended";
    std::wstring installed;
    EXPECT_TRUE(WaitFor(60000, [&] {
        return RegGetString(HKEY_LOCAL_MACHINE, kMsxmlStandIn, L"Installed", installed,
                            View::Bits64);
    }));
    EXPECT_TRUE(
        WaitFor(60000, [&] { return FileExists(logDir_ + L"\\DarvelloInstall_MSXML6.log"); }));
}

// Wine's msiexec reads an empty quoted value followed by another property as
// TQX_BACKUP_DIR="KVD_TEST_PROPERTY=x y", so the two kinds of properties are checked in
// separate runs here; the exact command text is checked by the command-line tests.
TEST_F(Steps, TheWizardGetsThePriorVersionOrTheCommandLineProperties) {
    const std::wstring product = L"{5B2D7C43-91E8-4F06-A3B5-0C4E6D8F1A27}";
    struct Case {
        const char* name;
        BOOL mysql, d10, log, msiProps;
        const wchar_t* prior;  // what the package recorded
        const wchar_t* testProperty;
    } cases[] = {
        {"1.0 with MySQL, logging", TRUE, TRUE, TRUE, FALSE, L"True", L""},
        {"1.0 alone, no logging, /MSICL", FALSE, TRUE, FALSE, TRUE, L"", L"x y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegDeleteTreeIn(HKEY_LOCAL_MACHINE, kStandIn, View::Bits64);
        const std::wstring log = MakeTempDir(L"upgrade_wizard_log") + L"\\wizard.log";
        theApp.m_strLogFile = log;
        theApp.m_bLog = c.log;
        theApp.m_bMsiProperties = c.msiProps;
        theApp.m_strMsiProperties = c.msiProps ? L" KVD_TEST_PROPERTY=\"x y\"" : L"";
        SetupState state;
        state.m_bMySqlFound = c.mysql;
        state.m_bDarvello10Found = c.d10;
        state.m_strBackupDir = L"";
        RunStep(state, STEP_LAUNCH_SETUP_WIZARD);

        std::string extracted, embedded;
        ASSERT_TRUE(
            ReadFileBytes(Temp() + L"VelmoraDarvelloSetup\\KorvathVelmoraDarvello.msi", extracted));
        ASSERT_TRUE(ReadFileBytes(KVD_PRODUCT_MSI_PATH, embedded));
        EXPECT_EQ(extracted, embedded);

        // The step returns while the wizard still runs; it ends once installed.
        ASSERT_TRUE(WaitFor(60000, [&] { return Installed(product, View::Bits64); }));
        std::wstring prior, backup, testProperty;
        RegGetString(HKEY_LOCAL_MACHINE, kStandIn, L"TQX_DARVELLO_PRIOR_VERSION_INSTALLED", prior,
                     View::Bits64);
        RegGetString(HKEY_LOCAL_MACHINE, kStandIn, L"TQX_BACKUP_DIR", backup, View::Bits64);
        RegGetString(HKEY_LOCAL_MACHINE, kStandIn, L"KVD_TEST_PROPERTY", testProperty,
                     View::Bits64);
        EXPECT_EQ(prior, c.prior);
        EXPECT_EQ(backup, L"");
        EXPECT_EQ(testProperty, c.testProperty);
        EXPECT_EQ(FileExists(log), c.log != FALSE);  // the log name takes no suffix
        Sleep(3000);  // let that msiexec end before the next one starts
        Uninstall(product);
        EXPECT_FALSE(Installed(product, View::Bits64));
    }
}

// Another program holds a different package where the product package goes: that one is
// never installed; the embedded one is, from a folder of our own.
TEST_F(Steps, APackageHeldOpenByAnotherProgramIsNeverInstalled) {
    const std::wstring dir = Temp() + L"VelmoraDarvelloSetup";
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring target = dir + L"\\KorvathVelmoraDarvello.msi";
    ASSERT_TRUE(CopyFileW(Fixture(L"upgrade_mysql").c_str(), target.c_str(), FALSE));
    const std::wstring product = L"{5B2D7C43-91E8-4F06-A3B5-0C4E6D8F1A27}";
    StepResult r;
    {
        kvd::FileHandle hold(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(hold);
        SetupState state;
        r = Perform(state, STEP_LAUNCH_SETUP_WIZARD);
        if (r.kind == StepKind::Done) {
            EXPECT_TRUE(WaitFor(60000, [&] { return Installed(product, View::Bits64); }));
        }
        Sleep(3000);
    }
    EXPECT_FALSE(Installed(kMySqlCode, View::Bits32));
    Uninstall(kMySqlCode);
    Sleep(2000);
    Uninstall(product);
}

// A program of the same user made the package file before us, kept a handle to it with
// write sharing and overwrites it the moment the writer is done, through that handle and
// by name. msiexec must get the embedded bytes (or nothing), never the swapped ones.
TEST_F(Steps, APackageSwappedAfterWritingIsNeverInstalled) {
    RegDeleteTreeIn(HKEY_LOCAL_MACHINE, kMsxmlStandIn, View::Bits64);
    std::string embedded, swap;
    ASSERT_TRUE(ReadFileBytes(KVD_MSXML6_MSI_PATH, embedded));
    ASSERT_TRUE(ReadFileBytes(Fixture(L"upgrade_mysql"), swap));
    const std::wstring dir = Temp() + L"VelmoraDarvelloSetup";
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring target = dir + L"\\msxml6_x64.msi";
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    kvd::FileHandle early(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, all, nullptr,
                                      CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(early);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    // As soon as the file holds the embedded package, it gets the other one.
    const auto overwrite = [&](HANDLE h) {
        LARGE_INTEGER size{}, zero{};
        if (!GetFileSizeEx(h, &size) || size.QuadPart != LONGLONG(embedded.size())) return;
        std::string now(embedded.size(), '\0');
        DWORD n = 0;
        SetFilePointerEx(h, zero, nullptr, FILE_BEGIN);
        if (!ReadFile(h, &now[0], DWORD(now.size()), &n, nullptr) || now != embedded) return;
        SetFilePointerEx(h, zero, nullptr, FILE_BEGIN);
        if (WriteFile(h, swap.data(), DWORD(swap.size()), &n, nullptr)) {
            SetEndOfFile(h);
            ++swaps;
        }
    };
    std::thread swapper([&] {
        while (!stop) {
            overwrite(early.get());
            kvd::FileHandle byName(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, all,
                                               nullptr, OPEN_EXISTING, 0, nullptr));
            if (byName) overwrite(byName.get());
            Sleep(1);
        }
    });
    SetupState state;
    const StepResult r = Perform(state, STEP_INSTALL_MSXML6);
    stop = true;
    swapper.join();

    EXPECT_FALSE(Installed(kMySqlCode, View::Bits32)) << swaps << " swaps";
    // The writer can lose a race against the opener by name; then nothing is installed.
    if (r.kind == StepKind::Done) {
        EXPECT_TRUE(MsxmlInstalled());
    } else {
        EXPECT_TRUE(r.code == ERROR_SHARING_VIOLATION || r.code == ERROR_FILE_CORRUPT) << r.code;
    }
    Uninstall(kMySqlCode);
}

// Links planted at the folders the steps write, and inside the old folder they delete: no
// write, copy or delete reaches what they point at. Windows removes such a link and the
// step goes on; Wine cannot remove a link to a folder (its RemoveDirectoryW takes the empty
// folder behind it instead), so there the step fails, with nothing written.
TEST_F(Steps, LinksPlantedOnTheWayAreNeverFollowed) {
    const std::wstring packages = Temp() + L"VelmoraDarvelloSetup";
    const std::wstring backup = Temp() + L"velmora_config_backup";
    struct Case {
        const char* what;
        std::wstring link;
        int step;
        const wchar_t* written;
    } cases[] = {
        {"package folder", packages, STEP_INSTALL_MSXML6, L"msxml6_x64.msi"},
        {"secret folder", backup, STEP_SAVE_MIGRATION_INFO, L"secret.rb"},
    };
    MakeOldInstallation("secret_key_base: linked");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteTree(c.link);
        RegDeleteTreeIn(HKEY_LOCAL_MACHINE, kMsxmlStandIn, View::Bits64);
        const std::wstring target = MakeTempDir(L"upgrade_link_target");
        PlantLink(c.link, target);
        SetupState state;
        const StepResult r = Perform(state, c.step);
        EXPECT_FALSE(FileExists(target + L"\\" + c.written));
        if (r.kind == StepKind::Done) {
            EXPECT_TRUE(IsPlainFolder(c.link));
            EXPECT_TRUE(FileExists(c.link + L"\\" + c.written));
        } else {
            EXPECT_FALSE(MsxmlInstalled()) << r.code;
        }
        RemoveLink(c.link);
    }

    // Inside the old folder: the delete takes the link away or leaves it, never its target.
    Install(L"upgrade_d10_104");
    const std::wstring kept = MakeTempDir(L"upgrade_link_kept");
    ASSERT_TRUE(WriteFileBytes(kept + L"\\keep.txt", "not the installation's"));
    PlantLink(L"C:\\Darvello\\www\\shared", kept);
    {
        SetupState state;
        state.m_nStep = STEP_UNINSTALL_DARVELLO10;
        state.m_strDarvello10ProductCode = kD10Code;
        PerformSetupStep(state);
    }
    EXPECT_FALSE(Installed(kD10Code, View::Bits32));
    EXPECT_EQ(Read(kept + L"\\keep.txt"), "not the installation's");
    RemoveLink(L"C:\\Darvello\\www\\shared");
    DeleteTree(L"C:\\Darvello");
}

// The product's installer must not meet this one: the step ends with the MSXML 6
// installation, not while it runs, and reports its exit code.
TEST_F(Steps, MsxmlStepEndsWhenItsInstallationHasEnded) {
    RegDeleteTreeIn(HKEY_LOCAL_MACHINE, kMsxmlStandIn, View::Bits64);
    SetupState state;
    const StepResult r = Perform(state, STEP_INSTALL_MSXML6);
    EXPECT_EQ(r.kind, StepKind::Done) << r.code;
    EXPECT_TRUE(MsxmlInstalled());  // at once, no waiting
}

// An empty /MSICL name made msiexec refuse the whole command line: no wizard at all.
TEST_F(Steps, AnEmptyPropertyNameDoesNotStopTheWizard) {
    const std::wstring product = L"{5B2D7C43-91E8-4F06-A3B5-0C4E6D8F1A27}";
    RegDeleteTreeIn(HKEY_LOCAL_MACHINE, kStandIn, View::Bits64);
    const wchar_t* argv[] = {L"setup.exe", L"/MSICL", L"=e", L"KVD_TEST_PROPERTY=1"};
    theApp.m_strMsiProperties.clear();
    theApp.m_bMsiProperties = ParseMsiPropertyOptions(4, argv, theApp);
    {
        SetupState state;
        EXPECT_EQ(Perform(state, STEP_LAUNCH_SETUP_WIZARD).kind, StepKind::Done);
    }
    ASSERT_TRUE(WaitFor(60000, [&] { return Installed(product, View::Bits64); }));
    std::wstring testProperty;
    RegGetString(HKEY_LOCAL_MACHINE, kStandIn, L"KVD_TEST_PROPERTY", testProperty, View::Bits64);
    EXPECT_EQ(testProperty, L"1");
    Sleep(3000);  // let that msiexec end before it is asked to uninstall
    Uninstall(product);
}

// A log name from the command line with a double quote in it (no file name has one) would
// close the quoted name and add its own options to msiexec's command.
TEST_F(Steps, ALogNameWithAQuoteAddsNothingToTheInstallerCommands) {
    const std::wstring product = L"{5B2D7C43-91E8-4F06-A3B5-0C4E6D8F1A27}";
    RegDeleteTreeIn(HKEY_LOCAL_MACHINE, kStandIn, View::Bits64);
    const std::wstring log = MakeTempDir(L"upgrade_quoted_log") + L"\\wizard.log";
    DeleteFileW(log.c_str());
    theApp.m_strLogFile = log + L"\" KVD_TEST_PROPERTY=\"injected";
    theApp.m_bLog = TRUE;
    EXPECT_EQ(MakeMsiLogOption(kSuffixMsxml6), L" /qn REBOOT=ReallySuppress");
    {
        SetupState state;
        RunStep(state, STEP_LAUNCH_SETUP_WIZARD);
    }
    ASSERT_TRUE(WaitFor(60000, [&] { return Installed(product, View::Bits64); }));
    std::wstring testProperty;
    RegGetString(HKEY_LOCAL_MACHINE, kStandIn, L"KVD_TEST_PROPERTY", testProperty, View::Bits64);
    EXPECT_EQ(testProperty, L"");
    EXPECT_FALSE(FileExists(log));
    Sleep(3000);  // let that msiexec end before it is asked to uninstall
    Uninstall(product);
}

// A temporary folder whose name has no exact ANSI form, beside the look-alike folder that
// the best fit of its name (U+0100 to "A") would give: the package must not go to the
// look-alike, and what lies under the real name must not be installed.
// A temporary folder whose name has no exact ANSI form: the package is written there by its
// wide path, where msiexec is told to look, and never to a look-alike ANSI folder; a package
// planted under the real name is replaced, not installed.
TEST_F(Steps, APackageGoesToATemporaryFolderOutsideTheAnsiCodePage) {
    const std::wstring base = MakeTempDir(L"upgrade_bestfit");
    const std::wstring real = base + L"\\\x0100";
    const std::wstring lookAlike = base + L"\\A";
    for (const std::wstring& t : {real, lookAlike}) {
        CreateDirectoryW(t.c_str(), nullptr);
        CreateDirectoryW((t + L"\\VelmoraDarvelloSetup").c_str(), nullptr);
    }
    const std::wstring package = L"\\VelmoraDarvelloSetup\\KorvathVelmoraDarvello.msi";
    DeleteFileW((lookAlike + package).c_str());
    ASSERT_TRUE(CopyFileW(Fixture(L"upgrade_mysql").c_str(), (real + package).c_str(), FALSE));

    wchar_t savedTmp[MAX_PATH] = {};
    const DWORD hadTmp = GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH);
    ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", (real + L"\\").c_str()));
    const std::wstring temp = kvd::TempDirectory();
    {
        SetupState state;
        RunStep(state, STEP_LAUNCH_SETUP_WIZARD);
    }
    SetEnvironmentVariableW(L"TMP", hadTmp ? savedTmp : nullptr);
    ASSERT_EQ(temp, real + L"\\");
    const std::wstring productCode = L"{5B2D7C43-91E8-4F06-A3B5-0C4E6D8F1A27}";
    EXPECT_TRUE(WaitFor(20000, [&] { return Installed(productCode, View::Bits64); }));

    EXPECT_FALSE(FileExists(lookAlike + package));
    EXPECT_FALSE(Installed(kMySqlCode, View::Bits32));
    Uninstall(kMySqlCode);
    Uninstall(productCode);
}

// Unattended: the product package is installed, without a user interface, by the time its
// step returns; a package that cannot be written at all is marked so that the run stops.
TEST_F(Steps, UnattendedProductStepWaitsAndAnUnwrittenPackageStopsTheRun) {
    theApp.m_bQuiet = TRUE;
    const std::wstring productCode = L"{5B2D7C43-91E8-4F06-A3B5-0C4E6D8F1A27}";
    {
        SetupState state;
        const StepResult r = Perform(state, STEP_LAUNCH_SETUP_WIZARD);
        EXPECT_EQ(r.kind, StepKind::Done) << r.code;
        EXPECT_TRUE(Installed(productCode, View::Bits64)) << "not waited for";
    }
    Uninstall(productCode);

    // A temporary folder that is not there: no package folder can be made in it.
    wchar_t savedTmp[MAX_PATH] = {};
    const DWORD hadTmp = GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH);
    ASSERT_TRUE(
        SetEnvironmentVariableW(L"TMP", (MakeTempDir(L"upgrade_gone") + L"\\gone\\").c_str()));
    for (int step : {STEP_INSTALL_MSXML6, STEP_LAUNCH_SETUP_WIZARD}) {
        SCOPED_TRACE(step);
        SetupState state;
        const StepResult r = Perform(state, step);
        EXPECT_EQ(r.kind, StepKind::Failed);
        EXPECT_TRUE(r.packageNotWritten) << r.code;
        EXPECT_TRUE(StopsUnattendedRun(step, r));
    }
    SetEnvironmentVariableW(L"TMP", hadTmp ? savedTmp : nullptr);
    EXPECT_FALSE(Installed(productCode, View::Bits64));
}

// The executable file is replaced while the program runs; what it writes must still be the
// package it carries, beyond the first 4 MiB piece as well.
TEST_F(Steps, APackageLargerThanOnePieceComesWhollyFromTheRunningProgram) {
    std::string package, image;
    ASSERT_TRUE(ReadFileBytes(KVD_BIG_PACKAGE_PATH, package));
    ASSERT_GT(package.size(), size_t(5) << 20);
    const std::wstring dir = MakeTempDir(L"upgrade_big");
    const std::wstring exe = dir + L"\\big.exe", out = dir + L"\\extracted.msi";
    ASSERT_TRUE(CopyFileW((TestBinDir() + L"\\upgrade_big_package.exe").c_str(), exe.c_str(),
                          FALSE));
    ASSERT_TRUE(ReadFileBytes(exe, image));
    const size_t at = image.find("KVD-BIG-PACKAGE-");
    ASSERT_NE(at, std::string::npos);
    for (size_t i = at + (size_t(9) << 19); i < at + (size_t(11) << 19); ++i) image[i] ^= 0x5A;

    const std::wstring event = L"kvd_upgrade_big_" + std::to_wstring(GetCurrentProcessId());
    kvd::Handle go(CreateEventW(nullptr, TRUE, FALSE, event.c_str()));
    kvd::ProcessHandles p = Start(L"\"" + exe + L"\" " + event + L" \"" + out + L"\"");
    ASSERT_TRUE(p.process);
    Sleep(2000);  // loaded and mapped
    ASSERT_TRUE(MoveFileExW(exe.c_str(), (exe + L".old").c_str(), 0));
    ASSERT_TRUE(WriteFileBytes(exe, image));
    SetEvent(go.get());
    ASSERT_EQ(WaitForSingleObject(p.process.get(), 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(p.process.get(), &code);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(Read(out) == package) << "extract mode";
    EXPECT_TRUE(Read(Temp() + L"VelmoraDarvelloSetup\\KorvathVelmoraDarvello.msi") == package)
        << "step";
}

TEST_F(Steps, StepNumbersWithoutATaskEndAtOnce) {
    SetupState state;
    for (int step : {-1, int(STEP_BACKUP_DATABASE), 20, 1000}) {
        const DWORD start = GetTickCount();
        EXPECT_EQ(RunStep(state, step), 0u);
        EXPECT_LT(GetTickCount() - start, 500u);
    }
    EXPECT_FALSE(state.m_bMySqlFound || state.m_bDarvello10Found || state.m_bDarvello15Found);
}
