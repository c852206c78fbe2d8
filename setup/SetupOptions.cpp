// Command-line scanners over the split argument vector.
#include "SetupOptions.h"

#include <initializer_list>

#include "ascii_case.h"

namespace {

// The argument equals one of the option words, ignoring the case of ASCII letters only.
bool IsOption(const wchar_t* arg, std::initializer_list<const wchar_t*> words) {
    const std::wstring_view text = arg ? arg : L"";
    for (const wchar_t* w : words)
        if (kvd::EqualsAsciiNoCase(text, w)) return true;
    return false;
}

// Index of the first argument (from 1 on) that is one of the words, or 0.
int FindOption(int argc, const wchar_t* const* argv, std::initializer_list<const wchar_t*> words) {
    for (int i = 1; i < argc; ++i)
        if (IsOption(argv[i], words)) return i;
    return 0;
}

std::wstring Arg(const wchar_t* const* argv, int i) { return argv[i] ? argv[i] : L""; }

}  // namespace

BOOL HasHelpOption(int argc, const wchar_t* const* argv) {
    return FindOption(argc, argv, {L"/?", L"-?"}) != 0;
}

BOOL HasQuietOption(int argc, const wchar_t* const* argv) {
    return FindOption(argc, argv, {L"/QUIET", L"-QUIET"}) != 0;
}

BOOL ParseExtractOption(int argc, const wchar_t* const* argv, SetupOptions& app) {
    const int i = FindOption(argc, argv, {L"/EXTRACT", L"-EXTRACT"});
    if (i == 0 || i + 1 >= argc) return 0;
    app.m_strExtractDir = Arg(argv, i + 1);
    if (app.m_strExtractDir.empty() || app.m_strExtractDir.back() != L'\\')
        app.m_strExtractDir += L'\\';
    return 1;
}

BOOL ParseLogOptions(int argc, const wchar_t* const* argv, SetupOptions& app) {
    const int i = FindOption(argc, argv, {L"/NOLOG", L"-NOLOG", L"/LOG", L"-LOG"});
    if (i == 0) return 1;
    if (IsOption(argv[i], {L"/NOLOG", L"-NOLOG"})) return 0;
    if (i + 1 >= argc) return 0;  // a log word without its file
    app.m_strLogFile = Arg(argv, i + 1);
    app.m_bLogGiven = 1;
    return 1;
}

BOOL ParseMsiPropertyOptions(int argc, const wchar_t* const* argv, SetupOptions& app) {
    const int first = FindOption(argc, argv, {L"/MSICL", L"-MSICL"});
    if (first == 0) return 0;
    for (int i = first + 1; i < argc; ++i) {
        const std::wstring arg = Arg(argv, i);
        if (!arg.empty() && (arg[0] == L'/' || arg[0] == L'-')) break;
        const size_t eq = arg.find(L'=');
        if (eq == std::wstring::npos) continue;
        // The entries end up on msiexec's command line: a name that could split it, or an
        // empty one (msiexec refuses the whole line), is dropped, and quotes in a value are
        // doubled so the value arrives as given.
        const std::wstring name = arg.substr(0, eq);
        if (name.empty() || name.find_first_of(L" \t\"") != std::wstring::npos) continue;
        app.m_strMsiProperties += L' ';
        app.m_strMsiProperties += name;
        app.m_strMsiProperties += L"=\"";
        for (size_t k = eq + 1; k < arg.size(); ++k) {
            if (arg[k] == L'"') app.m_strMsiProperties += L'"';
            app.m_strMsiProperties += arg[k];
        }
        app.m_strMsiProperties += L'"';
    }
    return 1;
}

BOOL ParseInstallerWaitOption(int argc, const wchar_t* const* argv, SetupOptions& app) {
    const int i = FindOption(argc, argv, {L"/INSTALLERWAIT", L"-INSTALLERWAIT"});
    if (i == 0 || i + 1 >= argc) return 0;
    const std::wstring value = Arg(argv, i + 1);
    if (value.empty() || value.size() > 5) return 0;
    unsigned long seconds = 0;
    for (wchar_t c : value) {
        if (c < L'0' || c > L'9') return 0;
        seconds = seconds * 10 + unsigned(c - L'0');
    }
    if (seconds > 86400) return 0;
    app.m_nInstallerWaitSeconds = seconds;
    return 1;
}

std::wstring DefaultLogPath(const std::wstring& tempDir, std::wstring& logDir) {
    logDir = tempDir;
    if (logDir.empty() || logDir.back() != L'\\') logDir += L'\\';
    logDir += L"VelmoraLog";
    return logDir + L"\\DarvelloInstall.log";
}

std::wstring ExtractTargetPath(const std::wstring& extractDir) {
    return extractDir + L"KorvathVelmoraDarvello.msi";
}
