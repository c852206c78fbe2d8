#include "ProcessLaunch.h"

#include <vector>

#include "win/unique_handle.h"

namespace {
constexpr DWORD kIdleWaitMs = 20000;
constexpr DWORD kSettleMs = 1000;

// CreateProcessW may write into the command line.
std::vector<wchar_t> WritableCopy(const wchar_t* text) {
    const std::wstring s = text ? text : L"";
    return std::vector<wchar_t>(s.c_str(), s.c_str() + s.size() + 1);
}
}  // namespace

DWORD RunAndWait(const wchar_t* commandLine, const wchar_t* workingDirectory,
                 const wchar_t* applicationName) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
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

    WaitForSingleObject(child.process.get(), INFINITE);
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(child.process.get(), &exitCode)) return 0xFFFFFFFF;
    return exitCode;
}

DWORD LaunchAndWaitForIdle(const wchar_t* commandLine, const wchar_t* applicationName) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi{};
    BOOL created = FALSE;
    {
        std::vector<wchar_t> cmd = WritableCopy(commandLine);
        created = CreateProcessW(applicationName, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &si, &pi);
    }
    if (!created) return GetLastError();
    kvd::ProcessHandles child = kvd::ProcessHandles::From(pi);

    WaitForInputIdle(child.process.get(), kIdleWaitMs);
    Sleep(kSettleMs);
    return 0;
}

std::wstring SystemProgramPath(const wchar_t* fileName) {
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::wstring();
    std::wstring path(dir, n);
    if (path.back() != L'\\') path += L'\\';
    return path + fileName;
}
