/*
 * Starts a command line as a child process and reports how it went. RunAndWait creates a hidden
 * child itself, while the two Launch functions share StartVisible, which hands the child's handles
 * back to them. After that, one of them waits only for the child to settle and the other for its
 * end. No state is kept between calls.
 */
#include "upgrade/ProcessLaunch.h"

#include <vector>

#include "win/unique_handle.h"

namespace {
constexpr DWORD kIdleWaitMs = 20000;
constexpr DWORD kSettleMs = 1000;

// CreateProcessW may write into the command line.
std::vector<wchar_t> WritableCopy(const wchar_t* text) {
    // A null text becomes an empty string, and the extra element is the terminating NUL: "ab"
    // gives three elements.
    const std::wstring s = text ? text : L"";
    return std::vector<wchar_t>(s.c_str(), s.c_str() + s.size() + 1);
}
}  // namespace

DWORD RunAndWait(const wchar_t* commandLine, const wchar_t* workingDirectory,
                 const wchar_t* applicationName, DWORD limitMs) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // Without this flag Windows ignores wShowWindow.
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    BOOL created = FALSE;
    {
        std::vector<wchar_t> cmd = WritableCopy(commandLine);
        created = CreateProcessW(applicationName, cmd.data(), nullptr, nullptr, TRUE,
                                 CREATE_NEW_CONSOLE, nullptr, workingDirectory, &si, &pi);
    }
    if (!created) return GetLastError();
    kvd::ProcessHandles child = kvd::ProcessHandles::From(pi);

    if (WaitForSingleObject(child.process.get(), limitMs) == WAIT_TIMEOUT) return ERROR_TIMEOUT;
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(child.process.get(), &exitCode)) return kvd::NoExitCode;
    return exitCode;
}

namespace {
// Starts a program in a normal window, without inherited handles, in our folder.
DWORD StartVisible(const wchar_t* commandLine, const wchar_t* applicationName,
                   kvd::ProcessHandles& child, int showCommand = SW_SHOWNORMAL) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = WORD(showCommand);
    PROCESS_INFORMATION pi{};
    BOOL created = FALSE;
    {
        std::vector<wchar_t> cmd = WritableCopy(commandLine);
        created = CreateProcessW(applicationName, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &si, &pi);
    }
    if (!created) return GetLastError();
    child = kvd::ProcessHandles::From(pi);
    return 0;
}
}  // namespace

DWORD LaunchAndWaitForIdle(const wchar_t* commandLine, const wchar_t* applicationName, bool* ended,
                           DWORD* exitCode) {
    // Cleared before the start, so a failed start also reads as not ended; exitCode is written
    // only when the child has ended.
    if (ended) *ended = false;
    kvd::ProcessHandles child;
    if (const DWORD error = StartVisible(commandLine, applicationName, child)) return error;
    // The result is not needed: a child without a message queue makes this return at once, and the
    // pause below still gives an early failure time to show.
    WaitForInputIdle(child.process.get(), kIdleWaitMs);
    Sleep(kSettleMs);
    // A zero timeout only looks: a child that ended during the pause is reported, one that ends
    // later is not.
    if (ended && WaitForSingleObject(child.process.get(), 0) == WAIT_OBJECT_0) {
        // Stays the answer if the code cannot be read.
        DWORD code = kvd::NoExitCode;
        GetExitCodeProcess(child.process.get(), &code);
        *ended = true;
        if (exitCode) *exitCode = code;
    }
    return 0;
}

// Keeps start and wait errors apart from the child's exit code. In RunAndWait one number carries
// both, so 2 may be the child's own code or ERROR_FILE_NOT_FOUND from the start.
DWORD LaunchAndWaitForExit(const wchar_t* commandLine, const wchar_t* applicationName,
                           DWORD limitMs, DWORD& exitCode, int showCommand) {
    exitCode = 0;
    kvd::ProcessHandles child;
    if (const DWORD error = StartVisible(commandLine, applicationName, child, showCommand))
        return error;
    const DWORD w = WaitForSingleObject(child.process.get(), limitMs);
    if (w == WAIT_TIMEOUT) return ERROR_TIMEOUT;
    if (w != WAIT_OBJECT_0) return GetLastError();
    if (!GetExitCodeProcess(child.process.get(), &exitCode)) return GetLastError();
    return 0;
}
