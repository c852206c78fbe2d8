// What each setup step does.
#include "upgrade/SetupStepTasks.h"

#include <cwchar>
#include <vector>

#include "EmbeddedPackage.h"
#include "SetupSteps.h"
#include "VelmoraDarvelloSetup.h"
#include "resource.h"
#include "upgrade/Detection.h"
#include "upgrade/MsiCommands.h"
#include "upgrade/ProcessLaunch.h"
#include "upgrade/ProtectedFiles.h"
#include "upgrade/ServiceControl.h"
#include "win/system_message.h"
#include "win/system_path.h"
#include "win/temp_path.h"

namespace {
const wchar_t kDelayedJobService[] = L"Velmora Darvello Delayed Job 1";
const wchar_t kWeb13002Service[] = L"Velmora Darvello Web 13002";
const wchar_t kWeb13001Service[] = L"Velmora Darvello Web 13001";
const wchar_t kWeb13000Service[] = L"Velmora Darvello Web 13000";
const wchar_t kMySqlService[] = L"MySQL Server (Velmora)";
const wchar_t kSecretFile[] = L"C:\\Darvello\\www\\config\\velmora\\secret.rb";
const wchar_t kSecretBackupDir[] = L"velmora_config_backup";
const wchar_t kSecretBackupName[] = L"secret.rb";
const wchar_t kOldInstallDir[] = L"C:\\Darvello";
const wchar_t kPackageDir[] = L"VelmoraDarvelloSetup";
const wchar_t kMsxmlPackage[] = L"msxml6_x64.msi";
const wchar_t kProductPackage[] = L"KorvathVelmoraDarvello.msi";

constexpr DWORD kMsxmlInstallLimitMs = 15 * 60 * 1000;
// An unattended run waits for each msiexec (uninstall or product install) at most this
// long, well within the usual limits of distribution tools, so that they read our code
// rather than their own time-out. An interactive run waits for an uninstall as long as it
// takes, with the dialog showing that it still works.
constexpr DWORD kUnattendedMsiexecLimitMs = 60 * 60 * 1000;
// A secret file is a few lines; anything far larger is not the installation's.
constexpr LONGLONG kSecretFileLimit = 64ll << 20;

// msiexec from the system folder only: never one lying beside us or in the current folder.
// Empty, with GetLastError set, when the system folder cannot be found.
std::wstring MsiexecPath() { return kvd::SystemProgramPath(L"msiexec.exe"); }

bool Unattended() { return theApp.m_bQuiet != FALSE; }

// Windows Installer holds this mutex for as long as an installation is in progress.
const wchar_t kInstallerMutex[] = L"Global\\_MSIExecute";
// Between two looks at a busy installer.
constexpr DWORD kBusyPauseMs = 10000;
constexpr DWORD kBusyPollMs = 1000;

DWORD InstallerWaitMs() { return DWORD(theApp.m_nInstallerWaitSeconds) * 1000; }

void Note(SetupState& state, const std::wstring& text) {
    if (state.m_note) state.m_note(text);
}

std::wstring Seconds(DWORD ms) { return std::to_wstring((ms + 500) / 1000) + L" s"; }

// A folder of ours under TEMP that cannot be made, held or freed of what stands in its way
// is Windows Installer's "temporary folder full or inaccessible"; cause keeps why.
DWORD TempFolderResult(DWORD error, DWORD* cause) {
    if (cause) *cause = error;
    return error ? kCodeTempUnwritable : 0;
}

StepResult RunQuietUninstall(SetupState& state, const std::wstring& productCode,
                             const wchar_t* suffix) {
    const std::wstring cmd = UninstallCommandLine(productCode, MakeMsiLogOption(suffix));
    if (cmd.empty()) return StepFailed(ERROR_INVALID_DATA);  // not a product code
    const std::wstring msiexec = MsiexecPath();
    if (msiexec.empty()) return StepFailed(GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND);
    const DWORD limit = Unattended() ? kUnattendedMsiexecLimitMs : INFINITE;
    return MsiexecResult(RetryWhileBusy(state, L"the uninstallation of " + productCode, [&] {
        return RunAndWait(cmd.c_str(), nullptr, msiexec.c_str(), limit);
    }));
}

void Detect(SetupState& state) {
    const DetectionRecords r = DetectInstalledProducts();
    if (r.bMySqlFound) {
        state.m_bMySqlFound = TRUE;
        state.m_strMySqlVersion = r.strMySqlVersion;
        state.m_strMySqlProductCode = r.strMySqlProductCode;
    }
    if (r.bDarvello10Found) {
        state.m_bDarvello10Found = TRUE;
        state.m_strDarvello10Version = r.strDarvello10Version;
        state.m_strDarvello10ProductCode = r.strDarvello10ProductCode;
    }
    if (r.bDarvello15Found) state.m_bDarvello15Found = TRUE;
    // Any release of the product's own line: an upgrade on record is then done.
    state.m_bProductInstalled =
        FindInstalledProduct(UPGRADE_CODE_DARVELLO15, nullptr, nullptr, VIEW_64) != FALSE;
}

StepResult UninstallDarvello10(SetupState& state) {
    // Saved again now that its services are stopped. A secret that cannot be saved keeps
    // the installation: without it the new version cannot take over the old data.
    StepResult saved =
        CallResult(SaveSecretFile(nullptr, &state.m_strSavedSecret, &state.m_secret));
    if (saved.kind == StepKind::Failed) {
        saved.stopsRun = true;
        saved.notes.push_back(std::wstring(L"the secret file ") + kSecretFile +
                              L" could not be saved: " + kvd::CodeText(saved.code) +
                              L"; Korvath Velmora Darvello 1.0 was kept, not uninstalled");
        return saved;
    }
    // The record's copy is what a finishing run puts back: it is the save made just now.
    if (state.m_bRecorded) {
        StepResult recorded = CallResult(UpdateUpgradeRecordSecret(state.m_secret));
        if (recorded.kind == StepKind::Failed) {
            recorded.stopsRun = true;
            recorded.notes.push_back(std::wstring(L"the record of the upgrade in "
                                                  L"HKEY_LOCAL_MACHINE\\") +
                                     kUpgradeRecordKey + L" could not take the secret: " +
                                     kvd::CodeText(recorded.code) +
                                     L"; Korvath Velmora Darvello 1.0 was kept, not uninstalled");
            return recorded;
        }
        state.m_record.secret = state.m_secret;
    }
    StepResult uninstalled =
        RunQuietUninstall(state, state.m_strDarvello10ProductCode, kSuffixDarvello10Uninstall);
    // The old folder goes only once its package is gone: otherwise it is all that is left
    // of the installation.
    if (uninstalled.kind == StepKind::Failed) return uninstalled;
    // The uninstallation decides the step: what is left of the folder is only named.
    std::vector<Remained> remained;
    if (DeleteTreeNoFollow(kOldInstallDir, &remained) != 0) {
        uninstalled.notes.push_back(std::wstring(L"the old folder ") + kOldInstallDir +
                                    L" was not removed entirely; what remained:");
        for (const Remained& r : remained)
            uninstalled.notes.push_back(L"  " + r.path + L": " + kvd::CodeText(r.code));
    }
    return uninstalled;
}

// The outcome of writing a package: a failure here means msiexec has nothing sound to read.
StepResult PackageResult(DWORD code) {
    StepResult r = CallResult(code);
    r.packageNotWritten = r.kind == StepKind::Failed;
    return r;
}

// The package the run wrote and checked before it changed anything, held since: the step
// takes it over. Without one (the preparation failed, or was never run) msiexec has
// nothing sound to read.
StepResult HeldPackage(HeldFile& prepared, HeldFile& package) {
    if (!prepared.handle) return PackageResult(ERROR_FILE_NOT_FOUND);
    package = std::move(prepared);
    return StepDone();
}

// A package whose msiexec has ended goes at once: nothing reads it any more.
void DeletePackage(HeldFile& package) {
    if (!package.handle) return;
    package.handle.reset();
    DeleteFileW(package.path.c_str());  // its folder is still held: the name is ours
}

// A step that failed hands its package back, still held, for another attempt (Retry); a
// run that ends without one removes it with the other packages no step took.
StepResult KeptForRetry(const StepResult& result, HeldFile& package, HeldFile& prepared) {
    if (result.kind == StepKind::Failed && package.handle) prepared = std::move(package);
    return result;
}

StepResult InstallMsxml6(SetupState& state, HeldFile& package) {
    const StepResult extracted = HeldPackage(state.m_packages.msxml, package);
    if (package.path.empty()) return extracted;
    const std::wstring msiexec = MsiexecPath();
    if (msiexec.empty()) return Combine(extracted, StepFailed(ERROR_FILE_NOT_FOUND));
    // Waited for (bounded), so that the product's installer does not meet this one; the
    // package stays held until this msiexec has ended.
    const std::wstring cmd = InstallPackageCommandLine(package.path, MakeMsiLogOption(kSuffixMsxml6));
    DWORD error = 0;
    const DWORD exitCode = RetryWhileBusy(state, L"the installation of MSXML 6", [&] {
        DWORD code = 0;
        error = LaunchAndWaitForExit(cmd.c_str(), msiexec.c_str(), kMsxmlInstallLimitMs, code,
                                     Unattended() ? SW_HIDE : SW_SHOWNORMAL);
        return error ? 0 : code;
    });
    if (error) return Combine(extracted, StepFailed(error));
    // A newer MSXML 6 already there is what the step is for.
    if (exitCode == kCodeNewerVersionThere) return extracted;
    return Combine(extracted, MsiexecResult(exitCode));
}

StepResult LaunchSetupWizard(SetupState& state, HeldFile& package) {
    const StepResult extracted = HeldPackage(state.m_packages.product, package);
    if (package.path.empty()) return extracted;
    const std::wstring msiexec = MsiexecPath();
    if (msiexec.empty()) return Combine(extracted, StepFailed(ERROR_FILE_NOT_FOUND));
    // A run that finishes an earlier one passes what that run would have passed.
    const bool prior = state.m_bFinishing && state.m_record.priorProperties;
    const std::wstring props = WizardProperties(
        prior || state.m_bMySqlFound != FALSE, prior || state.m_bDarvello10Found != FALSE,
        state.m_strBackupDir, theApp.m_bMsiProperties != FALSE, theApp.m_strMsiProperties);
    if (Unattended()) {
        // Without a user interface, and waited for: its exit code is the run's result.
        const std::wstring cmd =
            UnattendedWizardCommandLine(package.path, props, LogRequested(), theApp.m_strLogFile);
        DWORD error = 0;
        const DWORD exitCode = RetryWhileBusy(state, L"the installation of the product", [&] {
            DWORD code = 0;
            error = LaunchAndWaitForExit(cmd.c_str(), msiexec.c_str(), kUnattendedMsiexecLimitMs,
                                         code, SW_HIDE);
            return error ? 0 : code;
        });
        if (error) return Combine(extracted, StepFailed(error));
        return Combine(extracted, MsiexecResult(exitCode));
    }
    const std::wstring cmd =
        WizardCommandLine(package.path, props, LogRequested(), theApp.m_strLogFile);
    // The wizard runs on after we end; the package is held until it has gone idle.
    bool ended = false;
    DWORD exitCode = 0, error = 0;
    // A wizard that ended at once with 1618 met another installation: started again.
    RetryWhileBusy(state, L"the product's setup wizard", [&] {
        ended = false;
        exitCode = 0;
        error = LaunchAndWaitForIdle(cmd.c_str(), msiexec.c_str(), &ended, &exitCode);
        return !error && ended ? exitCode : 0;
    });
    if (error) return Combine(extracted, StepFailed(error));
    // A wizard whose msiexec has already failed (another installation under way, say) has
    // installed nothing: its code is the run's. One still running is not waited for.
    const StepResult wizard = ended ? MsiexecResult(exitCode) : StepDone();
    return Combine(extracted, wizard.kind == StepKind::Failed ? wizard : StepDone());
}
}  // namespace

bool LogRequested() {
    // A double quote (which no file name holds) would end the quoted log name and let the
    // rest of it stand as msiexec options.
    return theApp.m_bLog != FALSE && theApp.m_strLogFile.find(L'"') == std::wstring::npos;
}

namespace {
// Writes the secret's bytes to TEMP\velmora_config_backup\secret.rb, in a folder that only
// SYSTEM and Administrators can change.
DWORD WriteSavedSecret(const std::vector<BYTE>& bytes, DWORD* folderCause, std::wstring* saved) {
    const std::wstring folder = kvd::TempDirectory() + kSecretBackupDir;
    // A folder that is not ours is moved aside, never deleted: it may hold an older copy.
    HeldFolder held;
    if (const DWORD error = MakeProtectedFolder(folder, ForeignFolder::MoveAside, held))
        return TempFolderResult(error, folderCause);
    HeldFile copy;
    const DWORD error =
        WriteHeldFile(std::move(held), kSecretBackupName, bytes.data(), DWORD(bytes.size()), copy);
    if (!error && saved) *saved = copy.path;
    return error;
}
}  // namespace

DWORD SaveSecretFile(DWORD* folderCause, std::wstring* saved, std::vector<BYTE>* savedBytes) {
    kvd::FileHandle source(CreateFileW(kSecretFile, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!source) {
        const DWORD error = GetLastError();
        // Nothing to save: no folder is made for it, and an older copy stays where it is.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
    }
    // A link planted at the secret's place would copy some other file.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(source.get(), &info)) return GetLastError();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || IsLinkByName(kSecretFile))
        return ERROR_ACCESS_DENIED;
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(source.get(), &length)) return GetLastError();
    if (length.QuadPart > kSecretFileLimit) return ERROR_FILE_TOO_LARGE;
    std::vector<BYTE> bytes(size_t(length.QuadPart));
    DWORD got = 0;
    if (!bytes.empty() &&
        (!ReadFile(source.get(), bytes.data(), DWORD(bytes.size()), &got, nullptr) ||
         got != bytes.size()))
        return GetLastError() ? GetLastError() : ERROR_READ_FAULT;
    source.reset();
    const DWORD error = WriteSavedSecret(bytes, folderCause, saved);
    if (!error && savedBytes) *savedBytes = std::move(bytes);
    return error;
}

std::wstring MakeMsiLogOption(const wchar_t* suffix) {
    return MsiLogOption(LogRequested(), theApp.m_strLogFile, suffix);
}

namespace {
std::wstring PackageFolder() { return kvd::TempDirectory() + kPackageDir; }

DWORD MakePackageFolder(HeldFolder& folder, DWORD* cause) {
    // A folder found there that is not ours may be someone's trap: it goes, with all in it.
    const std::wstring dir = PackageFolder();
    RemoveMovedAside(dir);
    const DWORD error = MakeProtectedFolder(dir, ForeignFolder::MoveAsideAndDelete, folder);
    RemoveMovedAside(dir);  // what a failed attempt moved aside, or another program since
    return TempFolderResult(error, cause);
}
}  // namespace

Preparation PreparePackages(PackageSet& out) {
    out = PackageSet();
    Preparation p;
    DWORD cause = 0;
    if ((p.code = MakePackageFolder(out.folder, &cause)) != 0) {
        p.what = L"preparing the package folder " + PackageFolder();
        p.cause = cause;
        return p;
    }
    const struct {
        int resourceId;
        const wchar_t* fileName;
        HeldFile& file;
    } packages[] = {{IDR_MSXML6_MSI, kMsxmlPackage, out.msxml},
                    {IDR_PRODUCT_MSI, kProductPackage, out.product}};
    for (const auto& package : packages) {
        const BYTE* data = nullptr;
        DWORD size = 0;
        DWORD error = FindEmbeddedPackage(package.resourceId, data, size);
        if (!error) error = WriteHeldFileIn(out.folder, package.fileName, data, size, package.file);
        if (error) {
            p.code = p.cause = error;
            p.what = L"writing the package " + out.folder.path + L"\\" + package.fileName;
            // A package written before goes too: on a full volume it is what fills it.
            DiscardPackages(out);
            return p;
        }
    }
    return p;
}

void DiscardPackages(PackageSet& packages) {
    // Each file goes while its folder is still held: the path cannot lead anywhere else.
    for (HeldFile* file : {&packages.msxml, &packages.product}) DeletePackage(*file);
    const std::wstring folder = packages.folder.path;
    packages = PackageSet();
    if (!folder.empty()) RemoveDirectoryW(folder.c_str());  // only when empty
}

bool InstallerBusy() {
    kvd::Handle mutex(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kInstallerMutex));
    if (!mutex) return false;  // none: no installation; no access: 1618 will tell
    // Taken only for a moment: an installer that starts meanwhile waits for it.
    const DWORD w = WaitForSingleObject(mutex.get(), 0);
    if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
        ReleaseMutex(mutex.get());
        return false;
    }
    return w == WAIT_TIMEOUT;
}

DWORD RetryWhileBusy(SetupState& state, const std::wstring& what,
                     const std::function<DWORD()>& run) {
    const DWORD limit = InstallerWaitMs();
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD code = run();
        if (code != kCodeInstallerBusy) return code;
        const DWORD waited = GetTickCount() - start;
        if (waited >= limit) {
            Note(state, L"msiexec answered 1618 (another installation is in progress) for " +
                            what + L" again after " + Seconds(waited) + L" of waiting: given up");
            return code;
        }
        const DWORD pause = limit - waited < kBusyPauseMs ? limit - waited : kBusyPauseMs;
        Note(state, L"msiexec answered 1618 (another installation is in progress) for " + what +
                        L": the same command again in " + Seconds(pause) + L" (waited " +
                        Seconds(waited) + L" of at most " + Seconds(limit) + L")");
        Sleep(pause);
    }
}

namespace {
// Waits while another installation holds the installer: 0 once it is free, or 1618 when it
// is still busy after the run's bound.
DWORD WaitForFreeInstaller(SetupState& state) {
    if (!InstallerBusy()) return 0;
    const DWORD limit = InstallerWaitMs();
    Note(state, L"another installation is in progress (the installer's mutex is held): waiting "
                L"for it to end, at most " + Seconds(limit));
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD waited = GetTickCount() - start;
        if (!InstallerBusy()) {
            Note(state, L"the other installation ended after " + Seconds(waited) + L"; going on");
            return 0;
        }
        if (waited >= limit) {
            Note(state, L"the other installation is still in progress after " + Seconds(waited));
            return kCodeInstallerBusy;
        }
        Sleep(limit - waited < kBusyPollMs ? limit - waited : kBusyPollMs);
    }
}

// The paths msiexec will be given, by the code of their refusal: the packages under TEMP,
// the installer logs.
Preparation CheckMsiexecPaths() {
    const std::wstring folder = PackageFolder();
    const std::wstring packages[] = {folder + L"\\" + kMsxmlPackage,
                                     folder + L"\\" + kProductPackage};
    std::vector<std::wstring> logs;
    if (LogRequested()) {
        logs.push_back(theApp.m_strLogFile);
        for (const wchar_t* suffix :
             {kSuffixDarvello10Uninstall, kSuffixMySqlUninstall, kSuffixMsxml6})
            logs.push_back(MsiLogFileName(theApp.m_strLogFile, suffix));
    }
    Preparation p;
    std::wstring tooLong = FirstPathTooLong(packages, 2);
    p.code = kCodeTempUnwritable;
    if (tooLong.empty()) {
        tooLong = FirstPathTooLong(logs.data(), logs.size());
        p.code = kCodeLogUnwritable;
    }
    if (tooLong.empty()) return Preparation();
    p.cause = kCodePathTooLong;
    p.what = L"checking the path " + tooLong + L" (" + std::to_wstring(tooLong.size()) +
             L" characters; msiexec opens at most " + std::to_wstring(kMsiexecPathLimit) + L")";
    return p;
}
}  // namespace

Preparation PrepareRun(SetupState& state) {
    Preparation p = CheckMsiexecPaths();
    if (p.code) return p;
    if (WaitForFreeInstaller(state)) {
        p.code = kCodeInstallerBusy;
        p.what = L"waiting for another installation to end, " + Seconds(InstallerWaitMs()) + L",";
        return p;
    }
    return PreparePackages(state.m_packages);
}

Preparation SaveSecretBeforeChanges(SetupState& state) {
    Preparation p;
    DWORD cause = 0;
    p.code = SaveSecretFile(&cause, &state.m_strSavedSecret, &state.m_secret);
    p.cause = cause ? cause : p.code;
    if (p.code)
        p.what = std::wstring(L"saving the secret file ") + kSecretFile + L" to " +
                 kvd::TempDirectory() + kSecretBackupDir;
    return p;
}

Preparation RestoreSecretFromRecord(SetupState& state) {
    Preparation p;
    if (state.m_record.secret.empty()) return p;  // the first run found none to save
    DWORD cause = 0;
    p.code = WriteSavedSecret(state.m_record.secret, &cause, &state.m_strSavedSecret);
    p.cause = cause ? cause : p.code;
    if (p.code)
        p.what = L"putting the secret file saved by the earlier run back to " +
                 kvd::TempDirectory() + kSecretBackupDir;
    return p;
}

std::wstring PreparationLogText(const Preparation& p, const std::wstring& outcome) {
    std::wstring text = p.what + L" failed, " + kvd::CodeText(p.code);
    if (p.cause && p.cause != p.code) text += L", because of " + kvd::CodeText(p.cause);
    return text + L"; " + outcome;
}

StepResult PerformSetupStep(SetupState& state) {
    switch (state.m_nStep) {
        case STEP_DETECT:
            Detect(state);
            return StepDone();
        case STEP_BACKUP_DATABASE:
            return StepDone();  // not scheduled; nothing to do
        case STEP_STOP_DELAYED_JOB:
            return ServiceResult(StopServiceAndWait(kDelayedJobService));
        case STEP_DELETE_DELAYED_JOB:
            return ServiceResult(DeleteServiceByName(kDelayedJobService));
        case STEP_STOP_NGINX:
            return ServiceResult(StopServiceAndWait(kNginxServiceName));
        case STEP_SAVE_MIGRATION_INFO:
            return CallResult(SaveSecretFile(nullptr, &state.m_strSavedSecret));
        case STEP_START_NGINX: {
            // No nginx service: there was nothing to stop, so nothing to start again.
            const DWORD code = StartNginxService();
            return ServiceResult(code == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : code);
        }
        case STEP_DELETE_NGINX:
            return ServiceResult(DeleteServiceByName(kNginxServiceName));
        case STEP_STOP_WEB_13002:
            return ServiceResult(StopServiceAndWait(kWeb13002Service));
        case STEP_DELETE_WEB_13002:
            return ServiceResult(DeleteServiceByName(kWeb13002Service));
        case STEP_STOP_WEB_13001:
            return ServiceResult(StopServiceAndWait(kWeb13001Service));
        case STEP_DELETE_WEB_13001:
            return ServiceResult(DeleteServiceByName(kWeb13001Service));
        case STEP_STOP_WEB_13000:
            return ServiceResult(StopServiceAndWait(kWeb13000Service));
        case STEP_DELETE_WEB_13000:
            return ServiceResult(DeleteServiceByName(kWeb13000Service));
        case STEP_UNINSTALL_DARVELLO10:
            return UninstallDarvello10(state);
        case STEP_STOP_MYSQL:
            return ServiceResult(StopServiceAndWait(kMySqlService));
        case STEP_DELETE_MYSQL:
            return ServiceResult(DeleteServiceByName(kMySqlService));
        case STEP_UNINSTALL_MYSQL:
            return RunQuietUninstall(state, state.m_strMySqlProductCode, kSuffixMySqlUninstall);
        case STEP_INSTALL_MSXML6: {
            HeldFile package;
            const StepResult r =
                KeptForRetry(InstallMsxml6(state, package), package, state.m_packages.msxml);
            DeletePackage(package);  // done with it (a failed step has handed it back)
            return r;
        }
        case STEP_LAUNCH_SETUP_WIZARD: {
            HeldFile package;
            const StepResult r = KeptForRetry(LaunchSetupWizard(state, package), package,
                                              state.m_packages.product);
            // Unattended its msiexec has ended; the wizard reads it after we have ended.
            if (Unattended()) DeletePackage(package);
            return r;
        }
        default:
            return StepDone();
    }
}

UINT __cdecl SetupStepThreadProc(LPVOID param) {
    SetupState& state = *static_cast<SetupState*>(param);
    // Read by the UI thread once this thread has ended.
    state.m_stepResult = GuardedStep([&state] { return PerformSetupStep(state); });
    return 0;
}
