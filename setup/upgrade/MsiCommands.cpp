/*
 * Builds the msiexec command lines for uninstalling old products and installing packages, as plain
 * strings; nothing is run here. Each optional piece starts with its own space, so callers join
 * pieces without adding separators. The suffixes give each msiexec run its own log beside the main
 * one.
 */
#include "upgrade/MsiCommands.h"

#include "upgrade/Guid.h"

const wchar_t kSuffixDarvello10Uninstall[] = L"_DARVELLO10_UNINSTALL";
const wchar_t kSuffixMySqlUninstall[] = L"_MYSQL_UNINSTALL";
const wchar_t kSuffixMsxml6[] = L"_MSXML6";

std::wstring MsiLogFileName(const std::wstring& logFile, const std::wstring& suffix) {
    const size_t dot = logFile.rfind(L'.');
    const size_t slash = logFile.rfind(L'\\');
    // A dot counts only after the last backslash: C:\T\a.log with _MSXML6 gives C:\T\a_MSXML6.log,
    // while C:\logs.d\setup just gets the suffix at its end.
    const bool hasExtension =
        dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
    if (!hasExtension) return logFile + suffix;
    return logFile.substr(0, dot) + suffix + logFile.substr(dot);
}

const wchar_t kQuietNoRestart[] = L" /qn REBOOT=ReallySuppress";

std::wstring MsiLogOption(bool log, const std::wstring& logFile, const std::wstring& suffix) {
    if (!log) return kQuietNoRestart;
    return L" /log \"" + MsiLogFileName(logFile, suffix) + L"\"" + kQuietNoRestart;
}

std::wstring UninstallCommandLine(const std::wstring& productCode, const std::wstring& logOption) {
    // The code goes in unquoted, so anything but a strict GUID yields an empty string instead of a
    // command.
    if (!IsRegistryGuid(productCode)) return std::wstring();
    return L"msiexec.exe /X " + productCode + logOption;
}

std::wstring InstallPackageCommandLine(const std::wstring& packagePath,
                                       const std::wstring& logOption) {
    return L"msiexec.exe /I \"" + packagePath + L"\"" + logOption;
}

std::wstring WizardProperties(bool mySqlFound, bool darvello10Found, const std::wstring& backupDir,
                              bool msiProperties, const std::wstring& msiPropertyText) {
    std::wstring props;
    if (mySqlFound && darvello10Found)
        props = L" TQX_DARVELLO_PRIOR_VERSION_INSTALLED=True TQX_BACKUP_DIR=\"" + backupDir + L"\"";
    // Appended as it stands, so the text must bring its own leading space.
    if (msiProperties) props += msiPropertyText;
    return props;
}

std::wstring WizardCommandLine(const std::wstring& packagePath, const std::wstring& properties,
                               bool log, const std::wstring& logFile) {
    std::wstring cmd = L"msiexec.exe /I \"" + packagePath + L"\"" + properties;
    // The wizard logs to the name given, without a suffix.
    if (log) cmd += L" /log \"" + logFile + L"\"";
    return cmd;
}

std::wstring UnattendedWizardCommandLine(const std::wstring& packagePath,
                                         const std::wstring& properties, bool log,
                                         const std::wstring& logFile) {
    // The suppression before the properties: an empty quoted value (TQX_BACKUP_DIR="") is
    // best followed by no property at all, and an administrator's own REBOOT from /MSICL
    // comes after it and counts.
    return WizardCommandLine(packagePath, L" REBOOT=ReallySuppress" + properties, log, logFile) +
           L" /qn";
}

bool VersionBeginsWith(const std::wstring& version, const std::wstring& prefix) {
    // A version shorter than the prefix does not match; 1.0 matches 1.0.3 but also 1.05.
    return version.compare(0, prefix.size(), prefix) == 0;
}

// An empty result means every path fits; a path exactly at the limit passes.
std::wstring FirstPathTooLong(const std::wstring* paths, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (paths[i].size() > kMsiexecPathLimit) return paths[i];
    return std::wstring();
}
