// Configuration rules without Windows calls, so they can be exercised natively.
#include "ConfigRules.h"

#include <limits>
#include <vector>

#include "ascii_case.h"

namespace kvd {

namespace {
// The white space the runtime's decimal conversion skips in its default locale.
bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "X:" at the start.
bool HasDrive(const std::wstring& path) {
    return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':';
}

// Length of the part no ".." can climb above: "X:\" or "\\server\share\"; 0 for none.
std::size_t RootLength(const std::wstring& path) {
    if (HasDrive(path) && path.size() >= 3 && IsSeparator(path[2])) return 3;
    if (path.size() < 2 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return 0;
    std::size_t end = 2;
    for (int part = 0; part < 2; ++part) {
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        if (end == path.size()) return end;
        ++end;
    }
    return end;
}

// The path with its separators made backslashes and its "." and ".." parts resolved.
std::wstring Normalised(const std::wstring& path) {
    const std::size_t root = RootLength(path);
    if (root == 0) return path;
    std::wstring out = path.substr(0, root);
    for (wchar_t& c : out)
        if (c == L'/') c = L'\\';
    if (out.back() != L'\\') out += L'\\';
    std::vector<std::wstring> parts;
    std::wstring part;
    auto take = [&] {
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        part.clear();
    };
    for (std::size_t i = root; i < path.size(); ++i) {
        if (IsSeparator(path[i]))
            take();
        else
            part += path[i];
    }
    take();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += L'\\';
        out += parts[i];
    }
    if (!parts.empty() && IsSeparator(path.back())) out += L'\\';
    // A root that was written without its separator ("\\server\share") stays so.
    if (parts.empty() && !IsSeparator(path[root - 1])) out.pop_back();
    return out;
}

}  // namespace

std::wstring FromProgramFolder(const std::wstring& dir, const std::wstring& path) {
    if (path.empty()) return path;
    if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
        (path[2] == L'?' || path[2] == L'.') && IsSeparator(path[3]))
        return path;
    if (RootLength(path) != 0) return Normalised(path);
    if (IsSeparator(path[0])) {
        const std::size_t root = RootLength(dir);
        return Normalised((root ? dir.substr(0, root) : dir) + path.substr(1));
    }
    if (HasDrive(path)) {
        // Relative to a drive: the program's folder when it is on that drive, else the
        // drive's root, as no current folder of that drive is the same for every caller.
        const bool sameDrive = HasDrive(dir) && (dir[0] | 0x20) == (path[0] | 0x20);
        return Normalised((sameDrive ? dir : path.substr(0, 2) + L"\\") + path.substr(2));
    }
    return Normalised(dir + path);
}

bool NamesAPath(const std::wstring& executable) {
    if (!executable.empty() && executable[0] == L'.') return true;
    for (wchar_t c : executable)
        if (IsSeparator(c)) return true;
    return HasDrive(executable);
}

bool SplitProgramPath(const std::wstring& path, std::wstring& dir, std::wstring& name) {
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) return false;
    const std::wstring file = path.substr(slash + 1);
    // Keeps the unsigned size() - 4 below from wrapping round for a shorter name.
    if (file.size() < 4) return false;
    dir = path.substr(0, slash + 1);
    name = file.substr(0, file.size() - 4);
    return true;
}

// For example " -12kb" gives -12, and "+-5" gives 0, because one sign is taken and the second
// already ends the digits.
std::int32_t ParseDecimal(const std::wstring& text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    // Accumulate as a magnitude that stops growing once past the 32-bit range.
    const std::int64_t limit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    // The limit is 2147483648, one past the largest positive result, so the magnitude of the
    // smallest negative one still fits. Capping in each round keeps value * 10 + 9 at 21474836489
    // or less, far inside 64 bits however long the text is.
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        if (value > limit) value = limit;
    }
    if (negative)
        return value >= limit ? std::numeric_limits<std::int32_t>::min() : std::int32_t(-value);
    return value >= limit ? std::numeric_limits<std::int32_t>::max() : std::int32_t(value);
}

// The prefix ends in a space, so a command line can follow it directly. The test looks at the last
// four characters, so run.BAT gets the prefix and a name with a closing quote after .bat does not.
std::wstring CommandPrefixFor(const std::wstring& executable) {
    if (executable.size() > 4 &&
        (EndsWithAsciiNoCase(executable, L".bat") || EndsWithAsciiNoCase(executable, L".cmd")))
        return L"cmd.exe /c ";
    return std::wstring();
}

bool LogPathsFor(const std::wstring& logPath, bool isDirectory, const std::wstring& moduleName,
                 LogPaths& paths) {
    std::wstring base;
    if (isDirectory) {
        paths.Dir = logPath;
        if (paths.Dir.empty() || paths.Dir.back() != L'\\') paths.Dir += L'\\';
        base = paths.Dir + moduleName;
    } else {
        const std::size_t slash = logPath.rfind(L'\\');
        if (slash == std::wstring::npos) return false;
        paths.Dir = logPath.substr(0, slash + 1);
        base = logPath;
    }
    paths.Err = base + L".err.log";
    paths.Out = base + L".out.log";
    paths.Wrapper = base + L".wrapper.log";
    return true;
}

std::wstring FileBeyondLimit(const std::wstring& configPath, std::uint64_t size) {
    return L"Couldn't load configuration file at: \"" + configPath + L"\": it is " +
           std::to_wstring(size) + L" bytes long, beyond the limit of " +
           std::to_wstring(MaxConfigSize) + L" bytes.";
}

std::wstring ValuesBeyondLimit(const std::wstring& configPath) {
    return L"The values of configuration file \"" + configPath +
           L"\" take more than the limit of " + std::to_wstring(MaxConfigSize) + L" bytes.";
}

// The list is empty when neither place is known. moduleDir must already end in a backslash, as
// SplitProgramPath leaves it, since none is added here.
std::vector<std::wstring> RefusalLogPaths(const std::wstring& wrapperLogPath,
                                          const std::wstring& moduleDir,
                                          const std::wstring& moduleName) {
    std::vector<std::wstring> paths;
    if (!wrapperLogPath.empty()) paths.push_back(wrapperLogPath);
    if (!moduleDir.empty()) {
        const std::wstring beside = moduleDir + moduleName + L".wrapper.log";
        // When the configuration names the same file as the fallback, it is listed once, so it is
        // not tried twice.
        if (beside != wrapperLogPath) paths.push_back(beside);
    }
    return paths;
}

std::wstring HexCode(std::uint32_t code) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring hex = L"0x";
    for (int shift = 28; shift >= 0; shift -= 4) hex += digits[(code >> shift) & 0xF];
    return hex;
}

std::wstring ParseErrorText(const std::wstring& reason, long line, long column, long code) {
    // One line, whatever the parser put into its reason.
    std::wstring text;
    for (wchar_t c : reason) {
        const bool lineBreak = c == L'\r' || c == L'\n';
        if (!lineBreak)
            text += c;
        else if (!text.empty() && text.back() != L' ')
            text += L' ';
    }
    while (!text.empty() && (text.back() == L' ' || text.back() == L'.')) text.pop_back();
    std::size_t lead = 0;
    while (lead < text.size() && text[lead] == L' ') ++lead;
    text.erase(0, lead);

    std::wstring where;
    if (line > 0) {
        where = L"line " + std::to_wstring(line);
        if (column > 0) where += L", column " + std::to_wstring(column);
        where += L", ";
    }
    return L"The XML parser reports: " + (text.empty() ? std::wstring(L"no reason") : text) +
           L" (" + where + L"error " + HexCode(std::uint32_t(code)) + L").";
}

std::wstring ServiceQuery(const std::wstring& element) { return L"//service/" + element; }
// The number is written without padding: 1 gives logfile1path.
std::wstring RotateLogPathElement(int n) { return L"logfile" + std::to_wstring(n) + L"path"; }
std::wstring RotateLogCutoffElement(int n) {
    return L"logfile" + std::to_wstring(n) + L"sizecutoff";
}

}  // namespace kvd
