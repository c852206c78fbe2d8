// Rules of the configuration file that need no Windows call: names derived from the
// program path, size cutoffs, batch-file prefix and log paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/ServiceLimits.h"

namespace kvd {

constexpr int FirstRotateLog = 1;
constexpr int LastRotateLog = 100;

// The largest configuration, in bytes: of the file, and of what it gives as the service is
// handed it (the values in UTF-16, with what is derived from them). Both are checked where
// the file is read, so every command, and the service, take or refuse a file alike.
constexpr std::uint32_t MaxConfigSize = 16u * 1024 * 1024;
// Why a file or its values are beyond that limit.
std::wstring FileBeyondLimit(const std::wstring& configPath, std::uint64_t size);
std::wstring ValuesBeyondLimit(const std::wstring& configPath);

// Splits a program path into its directory (up to and including the last backslash) and
// its file name less the last four characters. False when the path has no backslash or
// the file name is shorter than four characters.
bool SplitProgramPath(const std::wstring& path, std::wstring& dir, std::wstring& name);

// Decimal text as a signed 32-bit number: leading white space skipped, optional sign,
// digits up to the first other character, 0 without digits, clamped to the 32-bit range.
std::int32_t ParseDecimal(const std::wstring& text);

// "cmd.exe /c " for an executable that names a batch file (.bat or .cmd in any case,
// longer than the extension alone), else empty.
std::wstring CommandPrefixFor(const std::wstring& executable);

// A path of the configuration as every command and the service take it, whatever their
// current folder: one that is not absolute is read from the program's folder (dir, ending
// in a backslash); one that begins with a backslash from the root of the program's drive.
// "." and ".." are resolved and "/" is taken as "\\"; a path that ended in a separator
// keeps one. Empty stays empty, and a "\\?\" or "\\.\" path is taken as written.
std::wstring FromProgramFolder(const std::wstring& dir, const std::wstring& path);

// Whether an executable names a file by its path (it holds a separator or starts with a
// dot), rather than a program that Windows searches for (node.exe).
bool NamesAPath(const std::wstring& executable);

struct LogPaths {
    std::wstring Dir;
    std::wstring Err;
    std::wstring Out;
    std::wstring Wrapper;
};
// Log paths from the logpath text: a directory gets the program's name inside it, anything
// else is a path prefix that must hold a backslash. False when it is neither.
bool LogPathsFor(const std::wstring& logPath, bool isDirectory, const std::wstring& moduleName,
                 LogPaths& paths);

// The name shown for the service: the display name, or the description when it is empty.
inline const std::wstring& ShownName(const std::wstring& displayName,
                                     const std::wstring& description) {
    return displayName.empty() ? description : displayName;
}

// Where the running service writes why its configuration was refused, in the order to try:
// the wrapper log when the file got as far as naming it, then the one beside the program
// (<exe folder>\<exe base name>.wrapper.log). Without a program folder, only the first.
std::vector<std::wstring> RefusalLogPaths(const std::wstring& wrapperLogPath,
                                          const std::wstring& moduleDir,
                                          const std::wstring& moduleName);

// A COM or parser code as it is shown: "0x80004005".
std::wstring HexCode(std::uint32_t code);

// The XML parser's own account of a file it refused, for the line after "Couldn't load
// configuration file at": its reason (line breaks and the closing full stop taken off),
// where it stopped, and its code. A position of 0 is none and is left out.
std::wstring ParseErrorText(const std::wstring& reason, long line, long column, long code);

// Query text of an element below any element named service.
std::wstring ServiceQuery(const std::wstring& element);
std::wstring RotateLogPathElement(int n);
std::wstring RotateLogCutoffElement(int n);

}  // namespace kvd
