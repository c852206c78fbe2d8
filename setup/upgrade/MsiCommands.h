// Texts of the msiexec command lines the setup steps run. No Windows headers here.
#pragma once

#include <string>

// Log-name suffixes of the quiet msiexec runs.
extern const wchar_t kSuffixDarvello10Uninstall[];  // "_DARVELLO10_UNINSTALL"
extern const wchar_t kSuffixMySqlUninstall[];       // "_MYSQL_UNINSTALL"
extern const wchar_t kSuffixMsxml6[];               // "_MSXML6"

// The suffix goes before the extension when the last dot lies after the last backslash,
// else at the end: setup.old.log -> setup.old_MSXML6.log, C:\my.logs\setup -> ..._MSXML6.
std::wstring MsiLogFileName(const std::wstring& logFile, const std::wstring& suffix);

// Without a user interface Windows Installer restarts the machine by itself when a restart
// is needed, which in the middle of the sequence could leave neither version: every quiet
// run ends in this (" /qn REBOOT=ReallySuppress"), and a restart request comes back as 3010.
extern const wchar_t kQuietNoRestart[];

// kQuietNoRestart without logging, else " /log "NAME"" and kQuietNoRestart, with the
// suffixed log name.
std::wstring MsiLogOption(bool log, const std::wstring& logFile, const std::wstring& suffix);

// "msiexec.exe /X {CODE}" + logOption. Empty when the product code is not a plain
// registry-form GUID: it comes from the registry and stands unquoted in the command.
std::wstring UninstallCommandLine(const std::wstring& productCode, const std::wstring& logOption);

// "msiexec.exe /I "PATH"" + logOption.
std::wstring InstallPackageCommandLine(const std::wstring& packagePath,
                                       const std::wstring& logOption);

// Public properties for the product's wizard: the prior-version pair after an upgrade
// from 1.0 with its MySQL server, then the /MSICL properties unchanged.
std::wstring WizardProperties(bool mySqlFound, bool darvello10Found, const std::wstring& backupDir,
                              bool msiProperties, const std::wstring& msiPropertyText);

// "msiexec.exe /I "PATH"" + properties + " /log "FILE"" when logging; no /qn.
std::wstring WizardCommandLine(const std::wstring& packagePath, const std::wstring& properties,
                               bool log, const std::wstring& logFile);

// The wizard's command line for unattended runs: REBOOT=ReallySuppress before the
// properties and " /qn" at its end, so the package runs without any user interface and
// never restarts the machine.
std::wstring UnattendedWizardCommandLine(const std::wstring& packagePath,
                                         const std::wstring& properties, bool log,
                                         const std::wstring& logFile);

// Plain character prefix test: "1.05" begins with "1.0", "10.0" does not.
bool VersionBeginsWith(const std::wstring& version, const std::wstring& prefix);

// The longest path msiexec is given to open (a package or a log): MAX_PATH less its NUL.
constexpr size_t kMsiexecPathLimit = 259;
// The first of the paths that is longer than that, or empty when all fit.
std::wstring FirstPathTooLong(const std::wstring* paths, size_t count);
