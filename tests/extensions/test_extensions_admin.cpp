// The environment and input elements and the status and restart commands, for the wrapper
// running as a real service under the Service Control Manager.
#include <gtest/gtest.h>

#include <future>

#include "extensions_fixture.h"
#include "win/system_message.h"
#include "wrapped_service.h"

using extensions_tests::Serving;
using testkit::WrappedService;

namespace {

// A batch server of the service's folder, its text with SERVER for the test server.
bool PlaceBatch(const WrappedService& svc, const std::wstring& file, std::string text) {
    for (size_t at = text.find("SERVER"); at != std::string::npos; at = text.find("SERVER", at))
        text.replace(at, 6, testkit::ServerExe());
    return testkit::WriteFileBytes(svc.Dir() + L"\\" + file, text);
}

std::string FileText(const std::wstring& path) {
    std::string text;
    testkit::ReadFileBytes(path, text);
    return text;
}

// Every file of the folder whose name ends in ".log", with its bytes.
std::vector<std::pair<std::wstring, std::string>> Logs(const std::wstring& dir) {
    std::vector<std::pair<std::wstring, std::string>> logs;
    WIN32_FIND_DATAW found{};
    kvd::FindHandle search(FindFirstFileW((dir + L"\\*.log").c_str(), &found));
    if (!search) return logs;
    do {
        logs.emplace_back(found.cFileName, FileText(dir + L"\\" + found.cFileName));
    } while (FindNextFileW(search.get(), &found));
    return logs;
}

testkit::RunResult Wrapper(const WrappedService& svc, const wchar_t* command) {
    return testkit::RunProgram(L"\"" + svc.Exe() + L"\" " + command, 120000);
}

}  // namespace

// The server and its stop command line run with the configured variables: a reference
// expanded against the wrapper's own environment, a later entry for the same name (in
// another letter case) winning, a variable of the wrapper's own extended. No log and no
// console text holds a value.
TEST(ExtensionsEnvironment, VariablesReachTheServerAndItsStopCommandAndNoLog) {
    WrappedService svc(
        L"KvdExtEnv",
        "<executable>%DIR%\\envserver.bat</executable><startargument>start</startargument>"
        "<stopargument>stop</stopargument>"
        "<environment name=\"KVD_PLAIN\" value=\"plain-Secret-4711\"/>"
        "<environment name=\"KVD_REF\" value=\"%SystemRoot%+ref-Secret-4712\"/>"
        "<environment name=\"KVD_TWICE\" value=\"first-Secret-4713\"/>"
        "<environment name=\"KVD_LATER\" value=\"%KVD_PLAIN%\"/>"
        "<environment name=\"kvd_twice\" value=\"second-Secret-4714\"/>"
        "<environment name=\"path\" value=\"%PATH%;C:\\kvdextra\"/>");
    ASSERT_TRUE(svc.Installed());
    ASSERT_TRUE(PlaceBatch(svc, L"envserver.bat",
                           "@echo off\r\n"
                           "if \"%1\"==\"stop\" goto stop\r\n"
                           // set lists the variables as they are, unexpanded.
                           "set > \"%~dp0seen.txt\"\r\n"
                           ">> \"%~dp0seen.txt\" echo path=[%PATH%]\r\n"
                           "echo serving\r\n"
                           "\"SERVER\" serve KvdExtEnv\r\n"
                           "goto :eof\r\n"
                           ":stop\r\n"
                           "> \"%~dp0stopseen.txt\" echo plain=[%KVD_PLAIN%] twice=[%KVD_TWICE%]\r\n"
                           "\"SERVER\" signal KvdExtEnv\r\n"));
    ASSERT_EQ(svc.Start(), 0u);
    ASSERT_TRUE(svc.WaitLog(L"out", "KvdExtEnv serving", 20000));
    const std::string seen = FileText(svc.Dir() + L"\\seen.txt");
    EXPECT_NE(seen.find("KVD_PLAIN=plain-Secret-4711\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("KVD_REF=" + testkit::Narrow(testkit::Env(L"SystemRoot")) +
                        "+ref-Secret-4712\r\n"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("kvd_twice=second-Secret-4714\r\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("first-Secret-4713"), std::string::npos) << seen;
    // Expanded against the wrapper's own environment only, and once.
    EXPECT_NE(seen.find("KVD_LATER=%KVD_PLAIN%\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find(";C:\\kvdextra]"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\\system32"), std::string::npos) << "the PATH it extended: " << seen;

    svc.RequestStop();
    ASSERT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 30000));
    const std::string stopSeen = FileText(svc.Dir() + L"\\stopseen.txt");
    EXPECT_NE(stopSeen.find("plain=[plain-Secret-4711] twice=[second-Secret-4714]"),
              std::string::npos)
        << stopSeen;

    const testkit::RunResult shown = Wrapper(svc, L"validate");
    EXPECT_EQ(shown.exitCode, 0u) << shown.out << shown.err;
    EXPECT_NE(shown.out.find("Environment variable: KVD_PLAIN\r\n"), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("Environment variable: kvd_twice\r\n"), std::string::npos)
        << shown.out;
    EXPECT_EQ((shown.out + shown.err).find("Secret-47"), std::string::npos) << shown.out;

    const auto logs = Logs(svc.LogDir());
    EXPECT_GE(logs.size(), 3u);
    for (const auto& log : logs)
        EXPECT_EQ(log.second.find("Secret-47"), std::string::npos)
            << testkit::Narrow(log.first) << ":\n"
            << log.second;
}

// A batch that reads its input (set /p, pause) goes on under stdin nul; without the element
// its input is a pipe that is never written, and it waits there.
TEST(ExtensionsInput, ABatchReadingItsInputGoesOnWithStdinNul) {
    for (const bool nul : {true, false}) {
        const std::wstring name = nul ? L"KvdExtStdinNul" : L"KvdExtStdinPipe";
        WrappedService svc(name,
                           std::string("<executable>%DIR%\\reads.bat</executable>"
                                       "<startargument/><stopargument>_KILL_PROCESS_"
                                       "</stopargument><killtree>true</killtree>") +
                               (nul ? "<stdin>nul</stdin>" : ""));
        ASSERT_TRUE(svc.Installed());
        ASSERT_TRUE(PlaceBatch(svc, L"reads.bat",
                               "@echo off\r\n"
                               "echo before-input\r\n"
                               "set /p LINE=\r\n"
                               "echo after-set-p\r\n"
                               "pause\r\n"
                               "echo after-pause\r\n"
                               "\"SERVER\" serve " +
                                   testkit::Narrow(name) + "\r\n"));
        ASSERT_EQ(svc.Start(), 0u);
        ASSERT_TRUE(svc.WaitLog(L"out", "before-input", 20000)) << testkit::Narrow(name);
        if (nul) {
            EXPECT_TRUE(svc.WaitLog(L"out", testkit::Narrow(name) + " serving", 20000))
                << svc.Read(L"out");
            EXPECT_EQ(svc.Count(L"out", "after-set-p"), 1u);
            EXPECT_EQ(svc.Count(L"out", "after-pause"), 1u);
        } else {
            Sleep(4000);
            EXPECT_EQ(svc.Count(L"out", "after-set-p"), 0u) << svc.Read(L"out");
            EXPECT_EQ(svc.State(), DWORD(SERVICE_RUNNING));
        }
        svc.RequestStop();
        EXPECT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 30000));
    }
}

namespace {

// The state line of the status command.
std::string StatusLine(const WrappedService& svc) {
    const testkit::RunResult r = Wrapper(svc, L"status");
    if (r.exitCode != 0) return "exit code " + std::to_string(r.exitCode) + ": " + r.out;
    return r.out;
}

std::string Shown(const WrappedService& svc, const char* words) {
    return "\r\nService \"" + testkit::Narrow(svc.Name()) + "\": " + words + ".\r\n";
}

// Sends a control from a thread of its own while status is asked for from another
// program, until the status shows pending (true) or the control has been answered.
bool SeenWhileControlled(const WrappedService& svc, DWORD control, const char* pending,
                         DWORD& controlResult) {
    const std::wstring name = svc.Name();
    auto sent = std::async(std::launch::async,
                           [name, control] { return testkit::ControlServiceCode(name, control); });
    bool seen = false;
    while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        if (StatusLine(svc) == Shown(svc, pending)) seen = true;
    controlResult = sent.get();
    return seen;
}

}  // namespace

// status in each state a test can hold the wrapper in (START_PENDING lasts only while the
// starting wrapper reads its configuration, and is not caught here).
TEST(ExtensionsCommands, StatusInEachState) {
    WrappedService svc(L"KvdExtCmds",
                       testkit::ServerElements("serve KvdExtCmds", "sleep:7000 signal:KvdExtCmds",
                                               "<pauseargument>sleep:3000</pauseargument>"
                                               "<continueargument>sleep:3000</continueargument>"));
    ASSERT_TRUE(svc.Installed());
    EXPECT_EQ(StatusLine(svc), Shown(svc, "Stopped"));
    ASSERT_EQ(svc.Start(), 0u);
    ASSERT_TRUE(svc.WaitLog(L"out", "KvdExtCmds serving", 20000));
    EXPECT_EQ(StatusLine(svc), Shown(svc, "Running"));

    DWORD answered = 0;
    EXPECT_TRUE(SeenWhileControlled(svc, SERVICE_CONTROL_PAUSE, "Pause pending", answered));
    EXPECT_EQ(answered, 0u);
    // The control is answered at once; the service reports PAUSED when the command has ended.
    EXPECT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_PAUSED, 20000));
    EXPECT_EQ(StatusLine(svc), Shown(svc, "Paused"));
    EXPECT_TRUE(SeenWhileControlled(svc, SERVICE_CONTROL_CONTINUE, "Continue pending", answered));
    EXPECT_EQ(answered, 0u);
    EXPECT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_RUNNING, 20000));
    EXPECT_EQ(StatusLine(svc), Shown(svc, "Running"));

    // The stop command takes 7 seconds.
    EXPECT_TRUE(SeenWhileControlled(svc, SERVICE_CONTROL_STOP, "Stop pending", answered));
    EXPECT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 20000));
    EXPECT_EQ(StatusLine(svc), Shown(svc, "Stopped"));
}

// restart of a stopped service, and of a running one whose stop takes a while.
TEST(ExtensionsCommands, RestartOfAStoppedAndOfARunningService) {
    WrappedService svc(L"KvdExtRestart",
                       testkit::ServerElements("serve KvdExtRestart", "sleep:7000 signal:KvdExtRestart",
                                               ""));
    ASSERT_TRUE(svc.Installed());
    EXPECT_EQ(StatusLine(svc), Shown(svc, "Stopped"));

    testkit::RunResult r = Wrapper(svc, L"restart");
    const std::string quoted = "\"" + testkit::Narrow(svc.Name()) + "\"";
    EXPECT_EQ(r.exitCode, 0u) << r.out << r.err;
    EXPECT_EQ(r.out, "\r\nService " + quoted + " is not running.\r\nStarting service " + quoted +
                         ".\r\nService " + quoted + " is running.\r\n");
    EXPECT_EQ(svc.State(), DWORD(SERVICE_RUNNING));
    ASSERT_TRUE(svc.WaitLog(L"out", "KvdExtRestart serving", 20000));
    EXPECT_EQ(StatusLine(svc), Shown(svc, "Running"));

    // The stop command takes 7 seconds: restart waits for STOPPED through STOP_PENDING.
    const DWORD firstPid = svc.WrapperPid();
    auto restarted = std::async(std::launch::async, [&] { return Wrapper(svc, L"restart"); });
    bool stopPending = false;
    while (restarted.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (svc.State() == SERVICE_STOP_PENDING) stopPending = true;
    EXPECT_TRUE(stopPending);
    r = restarted.get();
    EXPECT_EQ(r.exitCode, 0u) << r.out << r.err;
    EXPECT_EQ(r.out, "\r\nStopping service " + quoted + ".\r\nService " + quoted +
                         " stopped.\r\nStarting service " + quoted + ".\r\nService " + quoted +
                         " is running.\r\n");
    EXPECT_EQ(svc.State(), DWORD(SERVICE_RUNNING));
    EXPECT_NE(svc.WrapperPid(), firstPid);
    EXPECT_TRUE(svc.WaitLog(L"out", "KvdExtRestart serving", 20000, 2));
    EXPECT_EQ(svc.Count(L"out", "KvdExtRestart stopped"), 1u);
    EXPECT_EQ(StatusLine(svc), Shown(svc, "Running"));
}

// Two restarts at once: whichever starts the service again first, the other sees that its
// service went through a stop and is running, and succeeds too. The second comes a moment
// after the first: under Wine two stop controls that meet can leave a service stop-pending
// for good (the test kit's small service shows it too), which no restart can mend.
TEST(ExtensionsCommands, TwoRestartsAtOnceBothSucceed) {
    WrappedService svc(L"KvdExtTwoRestarts",
                       testkit::ServerElements("serve KvdExtTwoRestarts",
                                               "sleep:2000 signal:KvdExtTwoRestarts", ""));
    ASSERT_TRUE(Serving(svc, 20000));
    const DWORD firstPid = svc.WrapperPid();

    auto first = std::async(std::launch::async, [&] { return Wrapper(svc, L"restart"); });
    ASSERT_TRUE(testkit::WaitFor(20000, [&] { return svc.State() == SERVICE_STOP_PENDING; }));
    auto second = std::async(std::launch::async, [&] { return Wrapper(svc, L"restart"); });
    for (testkit::RunResult r : {first.get(), second.get()}) {
        EXPECT_EQ(r.exitCode, 0u) << r.out << r.err;
        EXPECT_NE(r.out.find("Service \"KvdExtTwoRestarts\" is running.\r\n"), std::string::npos)
            << r.out;
    }
    EXPECT_EQ(svc.State(), DWORD(SERVICE_RUNNING));
    EXPECT_NE(svc.WrapperPid(), firstPid);
    EXPECT_TRUE(svc.WaitLog(L"out", "KvdExtTwoRestarts serving", 20000, 2));
}

// A service that stops while starting with a code of its own: restart names it as the
// service's code, not as the unrelated system message of that number.
TEST(ExtensionsCommands, RestartNamesTheServicesOwnExitCode) {
    WrappedService svc(L"KvdExtOwnCode", testkit::ServerElements("serve KvdExtOwnCode", "", ""));
    ASSERT_TRUE(svc.Installed());
    // The same service name, now a program that ends at once with code 5 of its own.
    {
        kvd::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        kvd::ScHandle service(OpenServiceW(scm.get(), svc.Name().c_str(), SERVICE_CHANGE_CONFIG));
        const std::wstring binary =
            L"\"" + testkit::TestBinDir() + L"\\kvd_test_service.exe\" service 5";
        ASSERT_TRUE(ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                         SERVICE_NO_CHANGE, binary.c_str(), nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr))
            << GetLastError();
    }
    const testkit::RunResult r = Wrapper(svc, L"restart");
    const std::string quoted = "\"" + testkit::Narrow(svc.Name()) + "\"";
    EXPECT_EQ(r.exitCode, 5u) << r.out << r.err;
    EXPECT_EQ(r.out, "\r\nService " + quoted + " is not running.\r\nStarting service " +
                         quoted + ".\r\nService " + quoted +
                         " stopped again while it was starting.\r\n" +
                         // Printed in text mode: its CR LF ends as CR CR LF.
                         testkit::Narrow(kvd::SystemMessage(ERROR_SERVICE_SPECIFIC_ERROR,
                                                            kvd::MessageEnd::NoLineBreak)) +
                         "\r\r\nThe service's own code is 5.\r\n");
    EXPECT_EQ(r.out.find(testkit::Narrow(kvd::SystemMessage(ERROR_ACCESS_DENIED))),
              std::string::npos);
}

// A stop that never ends: restart gives up after the stop timeout and its margin (here the
// default of 30 seconds, there is no stoptimeout) with 1053.
TEST(ExtensionsCommands, RestartGivesUpOnAStopThatNeverEnds) {
    WrappedService svc(L"KvdExtHung",
                       testkit::ServerElements("serve KvdExtHung", "pidfile:%DIR%\\stop.pid hang",
                                               ""));
    ASSERT_TRUE(Serving(svc, 20000));
    const ULONGLONG began = GetTickCount64();
    const testkit::RunResult r = Wrapper(svc, L"restart");
    const ULONGLONG took = GetTickCount64() - began;
    svc.Cleanup.push_back(DWORD(testkit::ReadNumber(svc.Dir() + L"\\stop.pid")));
    EXPECT_EQ(r.exitCode, DWORD(ERROR_SERVICE_REQUEST_TIMEOUT)) << r.out << r.err;
    EXPECT_NE(r.out.find("Service \"KvdExtHung\" did not stop within 40 seconds (it is Stop "
                         "pending).\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_GE(took, 39000u);
    EXPECT_EQ(r.out.find("Starting service"), std::string::npos) << r.out;
    testkit::RunProgram(testkit::Widen("\"" + testkit::ServerExe() + "\" signal KvdExtHung"),
                        10000);
}
