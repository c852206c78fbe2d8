// A stand-in for the 32-bit msiexec of a test's own prefix (put in its place by
// upgraderun::MsiexecStandIn): ends with a chosen code for chosen command lines and runs
// the real, 64-bit msiexec for the rest. Wine's msiexec never answers 1618 and fails
// little, so this is how a test meets an installer that is busy or fails.
//
// Rules, one a line in C:\kvd-msiexec-rules.txt: "TIMES CODE TEXT": a command line that
// holds TEXT (compared without letter case) ends with CODE, TIMES more times (0: every
// time). Each command line and what came of it is appended to C:\kvd-msiexec-calls.txt.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "win/unique_handle.h"

namespace {
const wchar_t kRules[] = L"C:\\kvd-msiexec-rules.txt";
const wchar_t kCalls[] = L"C:\\kvd-msiexec-calls.txt";
const wchar_t kRealMsiexec[] = L"C:\\windows\\sysnative\\msiexec.exe";

std::string ReadAll(const wchar_t* path) {
    kvd::FileHandle f(
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    std::string s;
    char buf[4096];
    DWORD n = 0;
    while (f && ReadFile(f.get(), buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
    return s;
}

void WriteAll(const wchar_t* path, const std::string& s, bool append) {
    kvd::FileHandle f(CreateFileW(path, append ? FILE_APPEND_DATA : GENERIC_WRITE, 0, nullptr,
                                  append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr));
    DWORD n = 0;
    if (f) WriteFile(f.get(), s.data(), DWORD(s.size()), &n, nullptr);
}

std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += c < 128 ? char(c) : '?';
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The command line after the program's own name.
std::wstring Arguments() {
    const wchar_t* p = GetCommandLineW();
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t') ++p;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    return p;
}

// The code of the first rule that holds for args (the rule used up once), or -1.
long long Chosen(const std::string& args) {
    std::string rules = ReadAll(kRules), kept;
    long long code = -1;
    size_t at = 0;
    while (at < rules.size()) {
        size_t end = rules.find('\n', at);
        if (end == std::string::npos) end = rules.size();
        std::string line = rules.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        long times = 0;
        unsigned long ruleCode = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%ld %lu %n", &times, &ruleCode, &used) < 2) continue;
        const std::string text = line.substr(size_t(used));
        if (code < 0 && !text.empty() && Lower(args).find(Lower(text)) != std::string::npos) {
            code = (long long)ruleCode;
            if (times == 1) continue;  // used up
            if (times > 1)
                line = std::to_string(times - 1) + " " + std::to_string(ruleCode) + " " + text;
        }
        kept += line + "\r\n";
    }
    if (code >= 0) WriteAll(kRules, kept, false);
    return code;
}
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    const std::wstring args = Arguments();
    // One call at a time reads and rewrites the rules.
    kvd::Handle lock(CreateMutexW(nullptr, FALSE, L"KvdMsiexecStandIn"));
    if (lock) WaitForSingleObject(lock.get(), 30000);
    const long long chosen = Chosen(Narrow(args));
    WriteAll(
        kCalls,
        (chosen >= 0 ? std::to_string(chosen) : std::string("real")) + " " + Narrow(args) + "\r\n",
        true);
    if (lock) ReleaseMutex(lock.get());
    if (chosen >= 0) return int(chosen);

    std::wstring cmd = L"\"" + std::wstring(kRealMsiexec) + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = WORD(show);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(kRealMsiexec, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return int(GetLastError());
    kvd::ProcessHandles real = kvd::ProcessHandles::From(pi);
    WaitForSingleObject(real.process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(real.process.get(), &code);
    return int(code);
}
