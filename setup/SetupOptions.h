// The run's options record and the command-line scanners that fill it. Plain C++ over
// wide strings, so the scanners build and run without the Windows headers.
#pragma once

#include <string>

typedef int BOOL;  // the same type as the Windows BOOL

struct SetupOptions {
    std::wstring m_strLogFile;        // file Windows Installer logs to
    BOOL m_bLog = 1;                  // whether any installer log is requested
    BOOL m_bLogGiven = 0;             // m_strLogFile was named with /LOG
    std::wstring m_strExtractDir;     // extract-mode folder, ends in a backslash once set
    std::wstring m_strMsiProperties;  // " NAME=\"Value\"" entries for the product package
    BOOL m_bMsiProperties = 0;        // whether /MSICL was given
    BOOL m_bQuiet = 0;                // /QUIET: no window, no question, a true exit code
    // How long another installation in progress is waited out, in seconds (/INSTALLERWAIT).
    unsigned long m_nInstallerWaitSeconds = 600;
};

// Every scanner looks at arguments 1 .. argc-1 only and acts on the first match of its
// own option words; the scanners do not know of each other.
BOOL HasHelpOption(int argc, const wchar_t* const* argv);
BOOL HasQuietOption(int argc, const wchar_t* const* argv);
BOOL ParseExtractOption(int argc, const wchar_t* const* argv, SetupOptions& app);
BOOL ParseLogOptions(int argc, const wchar_t* const* argv, SetupOptions& app);
BOOL ParseMsiPropertyOptions(int argc, const wchar_t* const* argv, SetupOptions& app);
// "/INSTALLERWAIT seconds" (0 to 86400): TRUE when given with a valid number, which then
// replaces the default; anything else leaves it.
BOOL ParseInstallerWaitOption(int argc, const wchar_t* const* argv, SetupOptions& app);

// The default log path from the temporary folder as the system reported it (possibly
// empty): TEMP\VelmoraLog\DarvelloInstall.log. logDir receives TEMP\VelmoraLog.
std::wstring DefaultLogPath(const std::wstring& tempDir, std::wstring& logDir);

// Target file of extract mode for a folder that ends in a backslash (or is empty).
std::wstring ExtractTargetPath(const std::wstring& extractDir);
