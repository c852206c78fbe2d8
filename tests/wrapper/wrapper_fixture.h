// What the wrapper's tests share besides the kit (which places the wrapper copies): the
// desktop holder, configuration texts, running a copy and its console text.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "testkit.h"
#include "win/system_message.h"

namespace wrapper_tests {

// Wine's desktop process, started for the first window of a session, keeps the standard
// error of the process that made it. Started first, from a holder without standard handles,
// it never holds a wrapper's or the test runner's pipe open.
class DesktopHolder : public ::testing::Environment {
public:
    void SetUp() override {
        const std::wstring ready =
            L"KvdWrapperDesktopHeld-" + std::to_wstring(GetCurrentProcessId());
        kvd::Handle event(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        std::wstring cmd = L"\"" + testkit::TestBinDir() + L"\\kvd_desktop_holder.exe\" " +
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

inline std::string Config(const std::string& name, const std::string& more,
                          const std::string& logPath = "C:\\wrapperlogs\\svc") {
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

// The system's text exactly as the console commands print it.
inline std::wstring SystemMessage(DWORD code) {
    return kvd::SystemMessage(code, kvd::MessageEnd::AsGiven);
}

// How a configuration reason names a Windows error ("File not found (error 2)").
using kvd::ErrorText;

}  // namespace wrapper_tests
