// What each setup step does.
#include "SetupStepTasks.h"

#include <shellapi.h>

#include <cwchar>
#include <vector>

#include "Detection.h"
#include "EmbeddedPackage.h"
#include "MsiCommands.h"
#include "ProcessLaunch.h"
#include "ServiceControl.h"
#include "SetupSteps.h"
#include "VelmoraDarvelloSetup.h"
#include "VelmoraDarvelloSetupDlg.h"

namespace {
const wchar_t kDelayedJobService[] = L"Velmora Darvello Delayed Job 1";
const wchar_t kWeb13002Service[] = L"Velmora Darvello Web 13002";
const wchar_t kWeb13001Service[] = L"Velmora Darvello Web 13001";
const wchar_t kWeb13000Service[] = L"Velmora Darvello Web 13000";
const wchar_t kMySqlService[] = L"MySQL Server (Velmora)";
const wchar_t kSecretFile[] = L"C:\\Darvello\\www\\config\\velmora\\secret.rb";
const wchar_t kSecretBackupDir[] = L"velmora_config_backup";
const wchar_t kSecretBackupFile[] = L"velmora_config_backup\\secret.rb";
const wchar_t kOldInstallDir[] = L"C:\\Darvello";
const wchar_t kPackageDir[] = L"VelmoraDarvelloSetup";
const wchar_t kMsxmlPackage[] = L"\\msxml6_x64.msi";
const wchar_t kProductPackage[] = L"\\KorvathVelmoraDarvello.msi";
constexpr int kProductPackageResource = 130;
constexpr int kMsxmlPackageResource = 131;

// Whether msiexec gets a log option. A double quote (which no file name holds) would end the
// quoted log name and let the rest of it stand as msiexec options.
bool LogRequested() {
    return theApp.m_bLog != FALSE && theApp.m_strLogFile.find(L'"') == std::wstring::npos;
}

// msiexec from the system folder only: never one lying beside us or in the current folder.
std::wstring MsiexecPath() { return SystemProgramPath(L"msiexec.exe"); }

void RunQuietUninstall(const std::wstring& productCode, const wchar_t* suffix) {
    const std::wstring cmd = UninstallCommandLine(productCode, MakeMsiLogOption(suffix));
    const std::wstring msiexec = MsiexecPath();
    if (cmd.empty() || msiexec.empty()) return;
    RunAndWait(cmd.c_str(), nullptr, msiexec.c_str());
}

void Launch(const std::wstring& cmd) {
    const std::wstring msiexec = MsiexecPath();
    if (msiexec.empty()) return;
    LaunchAndWaitForIdle(cmd.c_str(), msiexec.c_str());
}

void DeleteOldInstallFolder() {
    // The source list ends in two NULs.
    std::vector<wchar_t> from(kOldInstallDir, kOldInstallDir + wcslen(kOldInstallDir));
    from.push_back(L'\0');
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op{};
    op.hwnd = nullptr;
    op.wFunc = FO_DELETE;
    op.pFrom = from.data();
    op.pTo = nullptr;
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
    SHFileOperationW(&op);
}

void Detect(CVelmoraDarvelloSetupDlg& dlg) {
    const DetectionRecords r = DetectInstalledProducts();
    if (r.bMySqlFound) {
        dlg.m_bMySqlFound = TRUE;
        dlg.m_strMySqlVersion = r.strMySqlVersion;
        dlg.m_strMySqlProductCode = r.strMySqlProductCode;
    }
    if (r.bDarvello10Found) {
        dlg.m_bDarvello10Found = TRUE;
        dlg.m_strDarvello10Version = r.strDarvello10Version;
        dlg.m_strDarvello10ProductCode = r.strDarvello10ProductCode;
    }
    if (r.bDarvello15Found) dlg.m_bDarvello15Found = TRUE;
}

void UninstallDarvello10(const CVelmoraDarvelloSetupDlg& dlg) {
    SaveSecretFile();
    RunQuietUninstall(dlg.m_strDarvello10ProductCode, kSuffixDarvello10Uninstall);
    // Also when the uninstallation failed; the saved secret file lies under TEMP.
    DeleteOldInstallFolder();
}

void InstallMsxml6() {
    const std::wstring package = ExtractEmbeddedPackage(kMsxmlPackageResource, kMsxmlPackage);
    if (package.empty()) return;
    Launch(InstallPackageCommandLine(package, MakeMsiLogOption(kSuffixMsxml6)));
}

void LaunchSetupWizard(const CVelmoraDarvelloSetupDlg& dlg) {
    const std::wstring package = ExtractEmbeddedPackage(kProductPackageResource, kProductPackage);
    if (package.empty()) return;
    const std::wstring props = WizardProperties(
        dlg.m_bMySqlFound != FALSE, dlg.m_bDarvello10Found != FALSE, dlg.m_strBackupDir,
        theApp.m_bMsiProperties != FALSE, theApp.m_strMsiProperties);
    Launch(WizardCommandLine(package, props, LogRequested(), theApp.m_strLogFile));
}
}  // namespace

std::wstring GetTempDirectory() {
    std::wstring dir(MAX_PATH, L'\0');
    DWORD n = GetTempPathW(DWORD(dir.size()), &dir[0]);
    if (n > dir.size()) {  // longer than the usual buffer: ask again with room for it
        dir.assign(n, L'\0');
        n = GetTempPathW(DWORD(dir.size()), &dir[0]);
        if (n >= dir.size()) n = 0;
    }
    dir.resize(n);
    if (dir.empty() || dir.back() != L'\\') dir += L'\\';
    return dir;
}

void SaveSecretFile() {
    const std::wstring temp = GetTempDirectory();
    CreateDirectoryW((temp + kSecretBackupDir).c_str(), nullptr);
    CopyFileW(kSecretFile, (temp + kSecretBackupFile).c_str(), FALSE);
}

std::wstring MakeMsiLogOption(const wchar_t* suffix) {
    return MsiLogOption(LogRequested(), theApp.m_strLogFile, suffix);
}

std::wstring ExtractEmbeddedPackage(int resourceId, const wchar_t* fileName) {
    const std::wstring dir = GetTempDirectory() + kPackageDir;
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring target = dir + fileName;

    // A missing resource leaves an empty file, which msiexec is still given. A file that
    // could not be written is not handed on: whatever lies there (an older run's copy, or
    // another program's) must not be installed.
    const DWORD written = WriteEmbeddedPackage(resourceId, target);
    return written == ERROR_SUCCESS || IsMissingResource(written) ? target : std::wstring();
}

UINT __cdecl SetupStepThreadProc(LPVOID param) {
    CVelmoraDarvelloSetupDlg& dlg = *static_cast<CVelmoraDarvelloSetupDlg*>(param);
    switch (dlg.m_nStep) {
        case STEP_DETECT:
            Detect(dlg);
            break;
        case STEP_BACKUP_DATABASE:
            break;  // not scheduled; nothing to do
        case STEP_STOP_DELAYED_JOB:
            StopServiceAndWait(kDelayedJobService);
            break;
        case STEP_DELETE_DELAYED_JOB:
            DeleteServiceByName(kDelayedJobService);
            break;
        case STEP_STOP_NGINX:
            StopServiceAndWait(kNginxServiceName);
            break;
        case STEP_SAVE_MIGRATION_INFO:
            SaveSecretFile();
            break;
        case STEP_START_NGINX:
            StartNginxService();
            break;
        case STEP_DELETE_NGINX:
            DeleteServiceByName(kNginxServiceName);
            break;
        case STEP_STOP_WEB_13002:
            StopServiceAndWait(kWeb13002Service);
            break;
        case STEP_DELETE_WEB_13002:
            DeleteServiceByName(kWeb13002Service);
            break;
        case STEP_STOP_WEB_13001:
            StopServiceAndWait(kWeb13001Service);
            break;
        case STEP_DELETE_WEB_13001:
            DeleteServiceByName(kWeb13001Service);
            break;
        case STEP_STOP_WEB_13000:
            StopServiceAndWait(kWeb13000Service);
            break;
        case STEP_DELETE_WEB_13000:
            DeleteServiceByName(kWeb13000Service);
            break;
        case STEP_UNINSTALL_DARVELLO10:
            UninstallDarvello10(dlg);
            break;
        case STEP_STOP_MYSQL:
            StopServiceAndWait(kMySqlService);
            break;
        case STEP_DELETE_MYSQL:
            DeleteServiceByName(kMySqlService);
            break;
        case STEP_UNINSTALL_MYSQL:
            RunQuietUninstall(dlg.m_strMySqlProductCode, kSuffixMySqlUninstall);
            break;
        case STEP_INSTALL_MSXML6:
            InstallMsxml6();
            break;
        case STEP_LAUNCH_SETUP_WIZARD:
            LaunchSetupWizard(dlg);
            break;
        default:
            break;
    }
    return 0;
}
