// A copy of the wrapper program under a name of its own in a fresh folder, with its
// configuration file beside it.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "testkit.h"

namespace w1 {

// Wine's desktop process, started for the first window of a session, keeps the standard
// error of the process that made it. Started first, from a holder without standard handles,
// it never holds a wrapper's or the test runner's pipe open.
class DesktopHolder : public ::testing::Environment {
public:
    void SetUp() override {
        const std::wstring ready = L"KvdW1DesktopHeld-" + std::to_wstring(GetCurrentProcessId());
        kvd::Handle event(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        std::wstring cmd = L"\"" + testkit::TestBinDir() + L"\\w1_desktop_holder.exe\" " +
                           std::to_wstring(GetCurrentProcessId());
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                            nullptr, &si, &pi))
            return;
        // The holder ends by itself when this program ends.
        kvd::ProcessHandles holder = kvd::ProcessHandles::From(pi);
        HANDLE waits[2] = {event.get(), holder.process.get()};
        WaitForMultipleObjects(2, waits, FALSE, 20000);
    }
};
inline ::testing::Environment* const kDesktopHolder =
    ::testing::AddGlobalTestEnvironment(new DesktopHolder);

// A folder no earlier run has used: process ids repeat between Wine sessions, so the
// kit's per-process names alone may meet a folder left by a previous run.
inline std::wstring FreshDir(const std::wstring& hint) {
    static LONG counter = 0;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG stamp = (ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return testkit::MakeTempDir(hint + L"_" + std::to_wstring(stamp) + L"_" +
                                std::to_wstring(InterlockedIncrement(&counter)));
}

// Copies the built wrapper to <dir>\<name>.exe and writes <dir>\<name>.xml (unless xml
// is empty).
inline std::wstring PlaceWrapper(const std::wstring& dir, const std::wstring& name,
                                 const std::string& xml) {
    const std::wstring exe = dir + L"\\" + name + L".exe";
    CopyFileW((testkit::BinDir() + L"\\VelmoraServiceWrapper.exe").c_str(), exe.c_str(), FALSE);
    if (!xml.empty()) testkit::WriteFileBytes(dir + L"\\" + name + L".xml", xml);
    return exe;
}

inline std::string Config(const std::string& name, const std::string& more,
                          const std::string& logPath = "C:\\w1logs\\svc") {
    return "<?xml version=\"1.0\"?><configuration><service><name>" + name +
           "</name><executable>C:\\srv\\server.exe</executable><logpath>" + logPath +
           "</logpath><startargument>go</startargument><stopargument>halt</stopargument>" + more +
           "</service></configuration>";
}

inline testkit::RunResult RunWrapper(const std::wstring& exe, const std::wstring& args,
                                     const std::wstring& workingDir = L"") {
    return testkit::RunProgram(L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args), 60000,
                               workingDir);
}

// Console text as the runtime writes it in text mode: every line feed becomes CR LF.
inline std::string Crlf(const std::wstring& text) {
    std::string out;
    for (char c : testkit::Narrow(text)) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

inline std::wstring SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring s = n ? std::wstring(text, n) : std::wstring();
    LocalFree(text);
    return s;
}

}  // namespace w1
