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

// A folder of ours under TEMP that cannot be made, held or freed of what stands in its way
// is Windows Installer's "temporary folder full or inaccessible"; cause keeps why.
DWORD TempFolderResult(DWORD error, DWORD* cause) {
    if (cause) *cause = error;
    return error ? kCodeTempUnwritable : 0;
}

StepResult RunQuietUninstall(const std::wstring& productCode, const wchar_t* suffix) {
    const std::wstring cmd = UninstallCommandLine(productCode, MakeMsiLogOption(suffix));
    if (cmd.empty()) return StepFailed(ERROR_INVALID_DATA);  // not a product code
    const std::wstring msiexec = MsiexecPath();
    if (msiexec.empty()) return StepFailed(GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND);
    const DWORD limit = Unattended() ? kUnattendedMsiexecLimitMs : INFINITE;
    return MsiexecResult(RunAndWait(cmd.c_str(), nullptr, msiexec.c_str(), limit));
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
}

StepResult UninstallDarvello10(const SetupState& state) {
    // Saved again now that its services are stopped. A secret that cannot be saved keeps
    // the installation: without it the new version cannot take over the old data.
    StepResult saved = CallResult(SaveSecretFile());
    if (saved.kind == StepKind::Failed) {
        saved.stopsRun = true;
        saved.notes.push_back(std::wstring(L"the secret file ") + kSecretFile +
                              L" could not be saved: " + kvd::CodeText(saved.code) +
                              L"; Korvath Velmora Darvello 1.0 was kept, not uninstalled");
        return saved;
    }
    StepResult uninstalled =
        RunQuietUninstall(state.m_strDarvello10ProductCode, kSuffixDarvello10Uninstall);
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
    DWORD exitCode = 0;
    const DWORD error = LaunchAndWaitForExit(cmd.c_str(), msiexec.c_str(), kMsxmlInstallLimitMs,
                                             exitCode, Unattended() ? SW_HIDE : SW_SHOWNORMAL);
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
    const std::wstring props = WizardProperties(
        state.m_bMySqlFound != FALSE, state.m_bDarvello10Found != FALSE, state.m_strBackupDir,
        theApp.m_bMsiProperties != FALSE, theApp.m_strMsiProperties);
    if (Unattended()) {
        // Without a user interface, and waited for: its exit code is the run's result.
        const std::wstring cmd =
            UnattendedWizardCommandLine(package.path, props, LogRequested(), theApp.m_strLogFile);
        DWORD exitCode = 0;
        const DWORD error = LaunchAndWaitForExit(cmd.c_str(), msiexec.c_str(),
                                                 kUnattendedMsiexecLimitMs, exitCode, SW_HIDE);
        if (error) return Combine(extracted, StepFailed(error));
        return Combine(extracted, MsiexecResult(exitCode));
    }
    const std::wstring cmd =
        WizardCommandLine(package.path, props, LogRequested(), theApp.m_strLogFile);
    // The wizard runs on after we end; the package is held until it has gone idle.
    bool ended = false;
    DWORD exitCode = 0;
    const DWORD error = LaunchAndWaitForIdle(cmd.c_str(), msiexec.c_str(), &ended, &exitCode);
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

DWORD SaveSecretFile(DWORD* folderCause) {
    const std::wstring folder = kvd::TempDirectory() + kSecretBackupDir;
    kvd::FileHandle source(CreateFileW(kSecretFile, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!source) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return error;
        // Nothing to save: an older copy stays where it is, in whatever folder holds it.
        if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
        HeldFolder made;
        return TempFolderResult(MakeProtectedFolder(folder, ForeignFolder::MoveAside, made),
                                folderCause);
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

    // A folder that is not ours is moved aside, never deleted: it may hold an older copy.
    HeldFolder held;
    if (const DWORD error = MakeProtectedFolder(folder, ForeignFolder::MoveAside, held))
        return TempFolderResult(error, folderCause);
    HeldFile copy;
    return WriteHeldFile(std::move(held), kSecretBackupName, bytes.data(), DWORD(bytes.size()),
                         copy);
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
            out = PackageSet();
            return p;
        }
    }
    return p;
}

void DiscardPackages(PackageSet& packages) {
    // Each file goes while its folder is still held: the path cannot lead anywhere else.
    for (HeldFile* file : {&packages.msxml, &packages.product}) {
        if (!file->handle) continue;
        file->handle.reset();
        DeleteFileW(file->path.c_str());
    }
    const std::wstring folder = packages.folder.path;
    packages = PackageSet();
    if (!folder.empty()) RemoveDirectoryW(folder.c_str());  // only when empty
}

Preparation SaveSecretBeforeChanges() {
    Preparation p;
    DWORD cause = 0;
    p.code = SaveSecretFile(&cause);
    p.cause = cause ? cause : p.code;
    if (p.code)
        p.what = std::wstring(L"saving the secret file ") + kSecretFile + L" to " +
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
            return CallResult(SaveSecretFile());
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
            return RunQuietUninstall(state.m_strMySqlProductCode, kSuffixMySqlUninstall);
        case STEP_INSTALL_MSXML6: {
            HeldFile package;
            return KeptForRetry(InstallMsxml6(state, package), package, state.m_packages.msxml);
        }
        case STEP_LAUNCH_SETUP_WIZARD: {
            HeldFile package;
            return KeptForRetry(LaunchSetupWizard(state, package), package,
                                state.m_packages.product);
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
