// The wrapper as a real service under the Service Control Manager: it runs the test
// server, captures its output, passes stop, pause and continue on, and logs its steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "testkit.h"
#include "win/system_message.h"

using namespace testkit;

namespace {

// The bare path, for the configuration's executable element. Server() adds the quotes a command
// line needs, so the two are not interchangeable.
std::wstring ServerExe() { return TestBinDir() + L"\\kvd_test_server.exe"; }
std::wstring Server() { return L"\"" + ServerExe() + L"\""; }

// The result of ReadFileBytes is not looked at: a log that cannot be read fails the comparison
// made by the caller, not this helper.
std::string Read(const std::wstring& path) {
    std::string bytes;
    ReadFileBytes(path, bytes);
    return bytes;
}

// Reads the whole file again on each call, so it can be the condition of a WaitFor while the
// service is still writing.
bool Contains(const std::wstring& path, const std::string& text) {
    return Read(path).find(text) != std::string::npos;
}

// Splits at CR LF and drops what follows the last one: "a\r\nb" gives just "a", and an empty text
// gives no lines. A line still being written is therefore left out.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf; (lf = text.find("\r\n", start)) != std::string::npos; start = lf + 2)
        lines.push_back(text.substr(start, lf - start));
    return lines;
}

// Fields left empty are still written, as empty elements, which is how the tests get an empty stop
// or continue argument. The text in extra goes in as raw XML just before the service element
// closes.
struct Settings {
    std::wstring executable = ServerExe();
    std::wstring start, stop, pause, resume, extra;
};

// One copy of the wrapper beside its configuration, installed as a demand-start service.
struct WrappedService {
    // The declaration order matters: exe is built from dir and name, and members are initialised
    // in the order they are declared here.
    std::wstring name, dir, exe;

    // Removes a service of the same name first, since one left behind by an interrupted run would
    // make CreateServiceW fail in Install.
    explicit WrappedService(const std::wstring& serviceName)
        : name(serviceName), dir(MakeTempDir(serviceName)), exe(dir + L"\\" + name + L".exe") {
        RemoveService(name);
    }
    // Also cleans up after a test that an ASSERT ended early. The signal goes first, so that a
    // server still waiting under this name can end before its service is removed; its exit code
    // does not matter here.
    ~WrappedService() {
        Signal();
        RemoveService(name);
    }
    // A copy would signal and remove the same service a second time when it is destroyed.
    WrappedService(const WrappedService&) = delete;
    WrappedService& operator=(const WrappedService&) = delete;

    // An ASSERT that fails in here returns from Install alone; the test is marked as failed but
    // goes on to its next statement.
    void Install(const Settings& s,
                 const std::wstring& program = BinDir() + L"\\VelmoraServiceWrapper.exe") const {
        // The program is copied under the service's name because the configuration and the logs
        // beside it carry the same stem. FALSE lets the copy replace an existing file.
        ASSERT_TRUE(CopyFileW(program.c_str(), exe.c_str(), FALSE));
        // The values are put in unescaped, so a setting that holds & or < would break the XML.
        const std::wstring xml =
            L"<?xml version=\"1.0\"?>\r\n<configuration><service>\r\n<name>" + name +
            L"</name><description>runtime test</description>\r\n<executable>" + s.executable +
            L"</executable>\r\n<startargument>" + s.start + L"</startargument>\r\n<stopargument>" +
            s.stop + L"</stopargument>\r\n<pauseargument>" + s.pause +
            L"</pauseargument>\r\n<continueargument>" + s.resume +
            L"</continueargument>\r\n<logpath>" + dir + L"</logpath>\r\n" + s.extra +
            L"</service></configuration>\r\n";
        ASSERT_TRUE(WriteFileBytes(dir + L"\\" + name + L".xml", Narrow(xml)));
        kvd::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        // The path is quoted so that a space in the temporary folder does not split it; "run" is
        // the wrapper's argument.
        const std::wstring binary = L"\"" + exe + L"\" run";
        // Without an account name the service runs as LocalSystem. Both handles close on return,
        // which a later removal depends on: a service marked for deletion stays until its last
        // handle is closed.
        kvd::ScHandle svc(CreateServiceW(scm.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                         SERVICE_ERROR_NORMAL, binary.c_str(), nullptr, nullptr,
                                         nullptr, nullptr, nullptr));
        ASSERT_TRUE(svc) << GetLastError();
    }
    std::wstring Log(const wchar_t* kind) const { return dir + L"\\" + name + kind; }
    std::wstring Out() const { return Log(L".out.log"); }
    std::wstring Err() const { return Log(L".err.log"); }
    std::wstring Wrapper() const { return Log(L".wrapper.log"); }
    // Releases the servers that wait under this service's name, without going through the service.
    // The exit code is 0 where the tests expect a server to be waiting.
    DWORD Signal() const { return RunProgram(Server() + L" signal " + name, 10000).exitCode; }
    bool Stopped(DWORD ms = 20000) const { return WaitServiceState(name, SERVICE_STOPPED, ms); }
    // The wrapper log's lines, with the thread line checked and cut to its fixed part.
    std::vector<std::string> WrapperLines() const {
        // The thread ID and handle differ from run to run, so that line is replaced by the text of
        // Begin2. The regex must match the whole line; one of another form stays as it is and
        // fails the comparison.
        std::vector<std::string> lines = Lines(Read(Wrapper()));
        const std::regex thread(
            "Log archiving thread started\\. Thread ID = [0-9]+, Thread Handle = [0-9]+\\.");
        for (std::string& l : lines)
            if (std::regex_match(l, thread)) l = "Log archiving thread started. ...";
        return lines;
    }
};

// The log puts quotes around a command line that has its own, so the text begins with two quotes
// in a row. The spelling "Commmand" is compared byte for byte with the log and can only change
// together with the wrapper.
std::string Starting(const std::wstring& commandLine) {
    return "Starting Server. Commmand Line = \"" + Narrow(commandLine) + "\".";
}
const char* const Begin1 = "Starting log archiving thread.";
// This is the shortened form that WrapperLines produces, so it does not match the raw text of the
// log.
const char* const Begin2 = "Log archiving thread started. ...";
// These three close the log in this order when the server's end stops the service.
const char* const End1 =
    "Service daemon process terminated. Waiting on rotate log thread termination.";
const char* const End2 = "Rotate log thread terminated.";
const char* const End3 = "Server stopped.";

// A server that serves until signalled, with these pause and continue arguments.
Settings UntilSignalled(const WrappedService& svc, const std::wstring& pause,
                        const std::wstring& resume) {
    Settings s;
    s.start = L"serve " + svc.name;
    s.stop = L"signal " + svc.name;
    s.pause = pause;
    s.resume = resume;
    return s;
}

// The wrapper log of a service that was paused, continued and stopped once each.
std::vector<std::string> PausedContinuedStopped(const Settings& s) {
    const std::wstring exe = L"\"" + ServerExe() + L"\" ";
    return {Begin1,
            Begin2,
            Starting(exe + s.start),
            "Pausing Server. Commmand Line = \"" + Narrow(exe + s.pause) + "\".",
            "Server paused.",
            "Continuing Server. Commmand Line = \"" + Narrow(exe + s.resume) + "\".",
            "Server continued.",
            "Stopping Server. Commmand Line = \"" + Narrow(exe + s.stop) + "\".",
            End1,
            End2,
            End3};
}

// The error Windows gives for starting this command line in this folder (0 when it starts;
// the process is then ended at once).
DWORD StartError(const std::wstring& commandLine, const std::wstring& folder) {
    std::wstring line = commandLine;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &si, &pi))
        return GetLastError();
    kvd::ProcessHandles started = kvd::ProcessHandles::From(pi);
    TerminateProcess(started.process.get(), 1);
    return 0;
}

// The wrapper log's line for a command line that cannot be started; a system text that
// names the program by an insert gets the program.
std::string NotStarted(const std::wstring& commandLine, DWORD error,
                       const std::wstring& program = L"") {
    std::wstring reason = kvd::ErrorText(error);
    const size_t insert = reason.find(L"%1");
    if (insert != std::wstring::npos) reason.replace(insert, 2, program);
    return "Couldn't start \"" + Narrow(commandLine) + "\": " + Narrow(reason) + ".";
}

}  // namespace

TEST(Service, RunsPausesContinuesAndStopsTheServer) {
    WrappedService svc(L"KvdRtLife");
    const std::wstring paused = svc.dir + L"\\paused.txt", resumed = svc.dir + L"\\resumed.txt";
    const Settings s = UntilSignalled(svc, L"touch:" + paused, L"touch:" + resumed);
    svc.Install(s);
    ASSERT_EQ(StartServiceByName(svc.name), 0u);
    ASSERT_TRUE(WaitServiceState(svc.name, SERVICE_RUNNING, 20000));
    EXPECT_TRUE(WaitFor(10000, [&] { return Contains(svc.Out(), "KvdRtLife serving\r\r\n"); }));
    EXPECT_TRUE(
        WaitFor(10000, [&] { return Contains(svc.Err(), "KvdRtLife serving on stderr\r\r\n"); }));

    SERVICE_STATUS st{};
    EXPECT_EQ(ControlServiceCode(svc.name, SERVICE_CONTROL_INTERROGATE, &st), 0u);
    EXPECT_EQ(st.dwCurrentState, DWORD(SERVICE_RUNNING));
    EXPECT_EQ(st.dwControlsAccepted,
              DWORD(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN));
    EXPECT_EQ(ControlServiceCode(svc.name, SERVICE_CONTROL_PAUSE), 0u);
    EXPECT_TRUE(WaitServiceState(svc.name, SERVICE_PAUSED, 10000));
    EXPECT_EQ(Read(paused), "touched\r\n");
    EXPECT_EQ(ControlServiceCode(svc.name, SERVICE_CONTROL_CONTINUE), 0u);
    EXPECT_TRUE(WaitServiceState(svc.name, SERVICE_RUNNING, 10000));
    EXPECT_EQ(Read(resumed), "touched\r\n");
    EXPECT_EQ(ControlServiceCode(svc.name, 128), 0u);
    EXPECT_EQ(ServiceState(svc.name), DWORD(SERVICE_RUNNING));

    EXPECT_EQ(ControlServiceCode(svc.name, SERVICE_CONTROL_STOP), 0u);
    ASSERT_TRUE(svc.Stopped());
    const std::string out = Read(svc.Out());
    const std::string last = "\r\nKvdRtLife stopped\r\r\n";
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), last.size())), last);
    EXPECT_EQ(svc.WrapperLines(), PausedContinuedStopped(s));
}

TEST(Service, TheKillKeywordInAnyCaseTerminatesAServerThatIgnoresStop) {
    WrappedService svc(L"KvdRtKill");
    Settings s;
    // This server is given no name to wait under, so a signal could not end it; just the kill can.
    s.start = L"out:up hang";
    s.stop = L"_kill_Process_";
    svc.Install(s);
    ASSERT_EQ(StartServiceByName(svc.name), 0u);
    ASSERT_TRUE(WaitFor(10000, [&] { return Contains(svc.Out(), "up\r\r\n"); }));
    EXPECT_EQ(ControlServiceCode(svc.name, SERVICE_CONTROL_STOP), 0u);
    ASSERT_TRUE(svc.Stopped());
    // The keyword is not run as a command, so no stop command line appears in the log.
    const std::vector<std::string> want = {Begin1,
                                           Begin2,
                                           Starting(L"\"" + ServerExe() + L"\" " + s.start),
                                           "Stopping Server by terminating process.",
                                           End1,
                                           End2,
                                           End3};
    EXPECT_EQ(svc.WrapperLines(), want);
}

TEST(Service, AnEmptyStopArgumentRunsTheBareProgramAndWaitsForTheServer) {
    WrappedService svc(L"KvdRtEmptyStop");
    Settings s;
    s.start = L"serve " + svc.name;
    svc.Install(s);
    ASSERT_EQ(StartServiceByName(svc.name), 0u);
    ASSERT_TRUE(WaitFor(10000, [&] { return Contains(svc.Out(), "serving\r\r\n"); }));
    EXPECT_EQ(ControlServiceCode(svc.name, SERVICE_CONTROL_STOP), 0u);
    // With no argument the command line is the quoted program and one trailing space, and the log
    // quotes that again, hence the two quotes in front and the space between the last two.
    const std::string stopping =
        "Stopping Server. Commmand Line = \"\"" + Narrow(ServerExe()) + "\" \".";
    EXPECT_TRUE(WaitFor(10000, [&] { return Contains(svc.Wrapper(), stopping); }));
    // No fallback to killing: the server runs on and the service stays pending.
    Sleep(2000);
    // The bare program has told the server nothing, so the service has to wait in STOP_PENDING
    // until the signal below ends the server.
    EXPECT_EQ(ServiceState(svc.name), DWORD(SERVICE_STOP_PENDING));
    EXPECT_FALSE(Contains(svc.Wrapper(), End1));
    EXPECT_EQ(svc.Signal(), 0u);
    ASSERT_TRUE(svc.Stopped());
    EXPECT_TRUE(Contains(svc.Wrapper(), End3));
}

TEST(Service, PauseIsRefusedUnlessBothArgumentsAreSet) {
    WrappedService svc(L"KvdRtNoPause");
    Settings s;
    s.start = L"serve " + svc.name;
    s.stop = L"signal " + svc.name;
    // The continue argument stays empty, so pause alone is configured.
    s.pause = L"touch:" + svc.dir + L"\\paused.txt";
    svc.Install(s);
    ASSERT_EQ(StartServiceByName(svc.name), 0u);
    ASSERT_TRUE(WaitServiceState(svc.name, SERVICE_RUNNING, 20000));
    SERVICE_STATUS st{};
    EXPECT_EQ(ControlServiceCode(svc.name, SERVICE_CONTROL_INTERROGATE, &st), 0u);
    EXPECT_EQ(st.dwControlsAccepted, DWORD(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
    // The control is not among the accepted ones, so sending it fails. The pause that follows
    // gives a command run by mistake time to show in the state, the file or the log.
    EXPECT_NE(ControlServiceCode(svc.name, SERVICE_CONTROL_PAUSE), 0u);
    Sleep(500);
    EXPECT_EQ(ServiceState(svc.name), DWORD(SERVICE_RUNNING));
    EXPECT_FALSE(FileExists(svc.dir + L"\\paused.txt"));
    EXPECT_EQ(ControlServiceCode(svc.name, SERVICE_CONTROL_STOP), 0u);
    ASSERT_TRUE(svc.Stopped());
    EXPECT_FALSE(Contains(svc.Wrapper(), "Pausing"));
}

// A server that cannot be started says why, between its start line and the closing ones.
TEST(Service, AServerThatEndsOrCannotStartStopsTheService) {
    enum class Fault { None, Missing, NotWindows, NoFolder };
    struct Case {
        const wchar_t* name;
        Fault fault;
        const wchar_t* start;
        const char* out;
    } cases[] = {
        {L"KvdRtEnds", Fault::None, L"out:bye err:oops exit:3", "bye\r\r\n"},
        {L"KvdRtCrash", Fault::None, L"out:bye crash", "bye\r\r\n"},
        {L"KvdRtMissing", Fault::Missing, L"", ""},
        {L"KvdRtNotWindows", Fault::NotWindows, L"", ""},
        {L"KvdRtNoFolder", Fault::NoFolder, L"out:bye", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        WrappedService svc(c.name);
        Settings s;
        std::wstring folder;
        if (c.fault == Fault::Missing) s.executable = svc.dir + L"\\missing.exe";
        if (c.fault == Fault::NotWindows) {
            s.executable = svc.dir + L"\\text.exe";
            ASSERT_TRUE(WriteFileBytes(s.executable, "This is no program.\r\n"));
        }
        if (c.fault == Fault::NoFolder) {
            folder = svc.dir + L"\\no such folder";
            s.extra = L"<workingdir>" + folder + L"</workingdir>";
        }
        s.start = c.start;
        svc.Install(s);
        ASSERT_EQ(StartServiceByName(svc.name), 0u);
        ASSERT_TRUE(svc.Stopped());
        EXPECT_EQ(Read(svc.Out()), c.out);
        const std::wstring line = L"\"" + s.executable + L"\" " + s.start;
        std::vector<std::string> want = {Begin1, Begin2, Starting(line), End1, End2, End3};
        if (c.fault != Fault::None) {
            const DWORD error = StartError(line, folder);
            EXPECT_NE(error, 0u);
            want.insert(want.begin() + 3, NotStarted(line, error, s.executable));
            std::printf("  %s: %s\n", Narrow(c.name).c_str(), want[3].c_str());
        }
        EXPECT_EQ(svc.WrapperLines(), want);
    }
}

// With a restart delay, each start that fails is said once, and tried again after the
// same doubling delays as a server that ends.
TEST(Service, AServerThatCannotStartIsSaidOnceForEachTry) {
    WrappedService svc(L"KvdRtMissingRetried");
    Settings s;
    s.executable = svc.dir + L"\\missing.exe";
    s.extra = L"<restartdelay>1</restartdelay>";
    svc.Install(s);
    ASSERT_EQ(StartServiceByName(svc.name), 0u);
    ASSERT_TRUE(
        WaitFor(20000, [&] { return Contains(svc.Wrapper(), "Restarting in 4 seconds."); }));
    EXPECT_EQ(ControlServiceCode(svc.name, SERVICE_CONTROL_STOP), 0u);
    ASSERT_TRUE(svc.Stopped());

    const std::wstring line = L"\"" + s.executable + L"\" ";
    const std::string failed = NotStarted(line, ERROR_FILE_NOT_FOUND);
    const std::vector<std::string> lines = svc.WrapperLines();
    std::vector<std::string> tries;
    for (size_t i = 0; i + 2 < lines.size(); ++i)
        if (lines[i] == Starting(line)) tries.push_back(lines[i + 1] + " | " + lines[i + 2]);
    const std::vector<std::string> want = {
        failed + " | Server ended unexpectedly with exit code 2. Restarting in 1 seconds.",
        failed + " | Server ended unexpectedly with exit code 2. Restarting in 2 seconds.",
        failed + " | Server ended unexpectedly with exit code 2. Restarting in 4 seconds."};
    EXPECT_EQ(tries, want);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), failed), 3);
}

TEST(Service, ABatchServerIsKilledButItsChildrenKeepTheServicePending) {
    WrappedService svc(L"KvdRtBatch");
    const std::wstring bat = svc.dir + L"\\srv.bat";
    const std::string server = Narrow(Server());
    // The first line leaves behind a child that waits for the signal with the batch file's output
    // still open. The second keeps the batch file itself busy, so that it is running when the stop
    // arrives.
    ASSERT_TRUE(WriteFileBytes(bat, "@" + server + " out:batch \"child:wait:" + Narrow(svc.name) +
                                        "|out:child done\"\r\n@" + server +
                                        " out:waiting wait:" + Narrow(svc.name) + "\r\n"));
    Settings s;
    s.executable = bat;
    s.stop = L"_KILL_PROCESS_";
    svc.Install(s);
    ASSERT_EQ(StartServiceByName(svc.name), 0u);
    ASSERT_TRUE(WaitFor(10000, [&] { return Contains(svc.Out(), "waiting\r\r\n"); }));
    EXPECT_EQ(ControlServiceCode(svc.name, SERVICE_CONTROL_STOP), 0u);
    Sleep(2000);
    // The kill ends cmd.exe but not the servers it started. They still hold the output pipes, so
    // the service stays pending until the signal releases them.
    EXPECT_EQ(ServiceState(svc.name), DWORD(SERVICE_STOP_PENDING));
    EXPECT_EQ(svc.Signal(), 0u);
    ASSERT_TRUE(svc.Stopped()) << Read(svc.Wrapper()) << Read(svc.Out());
    // Written after the kill, so the output is still being captured while the service is stopping.
    EXPECT_TRUE(Contains(svc.Out(), "child done\r\r\n"));
    const std::vector<std::string> want = {Begin1,
                                           Begin2,
                                           Starting(L"cmd.exe /c \"" + bat + L"\" "),
                                           "Stopping Server by terminating process.",
                                           End1,
                                           End2,
                                           End3};
    EXPECT_EQ(svc.WrapperLines(), want);
}

TEST(Service, ExtraLogsAreRotatedAtTheirOwnCutoffs) {
    WrappedService svc(L"KvdRtExtra");
    const std::wstring one = svc.dir + L"\\one.log", three = svc.dir + L"\\three.log";
    // A folder given as an extra log file is never renamed.
    const std::wstring folder = svc.dir + L"\\x2.dir";
    ASSERT_TRUE(WriteFileBytes(one, ""));
    ASSERT_TRUE(WriteFileBytes(three, "12345"));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    Settings s;
    s.start = L"serve " + svc.name;
    s.stop = L"signal " + svc.name;
    s.extra =
        L"<logfile1path>" + one + L"</logfile1path><logfile1sizecutoff>0</logfile1sizecutoff>" +
        L"<logfile2path>" + folder + L"</logfile2path><logfile2sizecutoff>0</logfile2sizecutoff>" +
        L"<logfile3path>" + three + L"</logfile3path><logfile3sizecutoff>10</logfile3sizecutoff>";
    svc.Install(s);
    auto rotated = [&](const wchar_t* stem) {
        WIN32_FIND_DATAW fd{};
        kvd::FindHandle h(FindFirstFileW((svc.dir + L"\\" + stem + L"_*.log").c_str(), &fd));
        return bool(h);
    };
    ASSERT_EQ(StartServiceByName(svc.name), 0u);
    EXPECT_TRUE(WaitFor(5000, [&] { return rotated(L"one"); }));
    // The new file's first line follows the rename a moment later.
    EXPECT_TRUE(WaitFor(5000, [&] {
        return Contains(one, "Log file: \"" + Narrow(one) + "\" created at _");
    }));
    Sleep(300);
    EXPECT_FALSE(rotated(L"three"));
    ASSERT_TRUE(WriteFileBytes(three, "1234567890"));
    EXPECT_TRUE(WaitFor(5000, [&] { return rotated(L"three"); }));
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        << "the folder was renamed";
    WIN32_FIND_DATAW fd{};
    EXPECT_FALSE(kvd::FindHandle(FindFirstFileW((svc.dir + L"\\x2_*").c_str(), &fd)));
    EXPECT_EQ(ControlServiceCode(svc.name, SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(svc.Stopped());
}

TEST(Service, ShutdownStopsTheServerLikeStop) {
    // The service manager here refuses to send SERVICE_CONTROL_SHUTDOWN on request
    // (ControlService fails with 87); the relay build hands it to the handler instead.
    WrappedService svc(L"KvdRtShutdown");
    Settings s;
    s.start = L"serve " + svc.name;
    s.stop = L"signal " + svc.name;
    svc.Install(s, TestBinDir() + L"\\kvd_test_relay_service.exe");
    ASSERT_EQ(StartServiceByName(svc.name), 0u);
    ASSERT_TRUE(WaitServiceState(svc.name, SERVICE_RUNNING, 20000));
    ASSERT_TRUE(WaitFor(10000, [&] { return Contains(svc.Out(), "serving\r\r\n"); }));
    // 200 lies in the range of user-defined controls, which the service manager does deliver; the
    // relay build turns it into the shutdown.
    EXPECT_EQ(ControlServiceCode(svc.name, 200), 0u);
    ASSERT_TRUE(svc.Stopped());
    // Apart from the shutdown line, the steps are those of an ordinary stop, with the stop command
    // run in the same way.
    const std::vector<std::string> want = {Begin1,
                                           Begin2,
                                           Starting(L"\"" + ServerExe() + L"\" " + s.start),
                                           "System Shutting Down.",
                                           "Stopping Server. Commmand Line = \"\"" +
                                               Narrow(ServerExe()) + "\" " + Narrow(s.stop) + "\".",
                                           End1,
                                           End2,
                                           End3};
    EXPECT_EQ(svc.WrapperLines(), want);
    EXPECT_TRUE(Contains(svc.Out(), "KvdRtShutdown stopped\r\r\n"));
}

TEST(Service, APauseThatOutlastsTheServerReportsNothingAfterStopped) {
    WrappedService svc(L"KvdRtLatePause");
    Settings s;
    s.start = L"serve " + svc.name;
    s.stop = L"signal " + svc.name;
    // The pause command ends the server, then takes a while longer itself.
    s.pause = L"signal:" + svc.name + L" sleep:3000";
    // Never expected to run; it is set because pause is accepted only when both arguments are
    // there.
    s.resume = L"out:unused";
    svc.Install(s);
    ASSERT_EQ(StartServiceByName(svc.name), 0u);
    ASSERT_TRUE(WaitServiceState(svc.name, SERVICE_RUNNING, 20000));
    ASSERT_TRUE(WaitFor(10000, [&] { return Contains(svc.Out(), "serving\r\r\n"); }));
    // The process ID is fetched while the service runs, since a stopped service no longer reports
    // one.
    SERVICE_STATUS_PROCESS sp{};
    {
        kvd::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        kvd::ScHandle h(OpenServiceW(scm.get(), svc.name.c_str(), SERVICE_QUERY_STATUS));
        DWORD needed = 0;
        ASSERT_TRUE(QueryServiceStatusEx(h.get(), SC_STATUS_PROCESS_INFO,
                                         reinterpret_cast<BYTE*>(&sp), sizeof sp, &needed));
    }
    // Opened before the pause, the handle stays valid for waiting after the process has ended, and
    // its ID cannot pass to another process meanwhile.
    kvd::Handle wrapper(OpenProcess(SYNCHRONIZE, FALSE, sp.dwProcessId));
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(ControlServiceCode(svc.name, SERVICE_CONTROL_PAUSE), 0u);
    // Waits for the process and not for STOPPED: the pause command sleeps 3 s after ending the
    // server, so its result comes after the service has stopped.
    ASSERT_EQ(WaitForSingleObject(wrapper.get(), 30000), WAIT_OBJECT_0)
        << ServiceState(svc.name) << "\n"
        << Read(svc.Wrapper());
    Sleep(500);
    // A late report of PAUSED would have replaced this state.
    EXPECT_EQ(ServiceState(svc.name), DWORD(SERVICE_STOPPED));
    const std::vector<std::string> lines = svc.WrapperLines();
    // Guards back() and the index size() - 2 below.
    ASSERT_GE(lines.size(), 2u);
    // The log still gets the pause's line, after "Server stopped."; just the service state must
    // stay untouched by it.
    EXPECT_EQ(lines.back(), "Server paused.");
    EXPECT_EQ(lines[lines.size() - 2], End3);
}

namespace {

SERVICE_STATUS QueryStatus(const std::wstring& name) {
    SERVICE_STATUS st{};
    kvd::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    kvd::ScHandle h(OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS));
    if (!QueryServiceStatus(h.get(), &st)) st.dwCurrentState = 0;
    return st;
}

// The states a service went through, as seen every 100 ms until done(state) or 40 s.
struct Watched {
    bool Done = false;
    unsigned Advances = 0;  // checkpoint rises while pending
    DWORD MinHint = 0xFFFFFFFFu;
    // A state other than STOP_PENDING or STOPPED seen after STOP_PENDING.
    bool ReportedOverStop = false;
};

template <typename Done>
Watched WatchUntil(const std::wstring& name, DWORD pending, Done done) {
    Watched w;
    DWORD lastCheckPoint = 0;
    bool stopping = false;
    const bool reached = WaitFor(40000, [&] {
        const SERVICE_STATUS st = QueryStatus(name);
        if (st.dwCurrentState == pending) {
            if (st.dwCheckPoint > lastCheckPoint) ++w.Advances;
            lastCheckPoint = st.dwCheckPoint;
            if (st.dwWaitHint < w.MinHint) w.MinHint = st.dwWaitHint;
        }
        if (st.dwCurrentState == SERVICE_STOP_PENDING) stopping = true;
        if (stopping && st.dwCurrentState != SERVICE_STOP_PENDING &&
            st.dwCurrentState != SERVICE_STOPPED)
            w.ReportedOverStop = true;
        return done(st.dwCurrentState);
    });
    w.Done = reached;
    return w;
}

}  // namespace

// Pause and continue commands that take longer than the service manager gives a control
// handler (10 s under Wine, 30 s on Windows): each control is answered at once, the
// pending state's checkpoint advances while the command runs, and PAUSED or RUNNING
// follows its end.
TEST(Service, ALongPauseOrContinueIsAnsweredAtOnce) {
    WrappedService svc(L"KvdRtLongPause");
    const std::wstring paused = svc.dir + L"\\paused.txt", resumed = svc.dir + L"\\resumed.txt";
    const Settings s =
        UntilSignalled(svc, L"sleep:12000 touch:" + paused, L"sleep:12000 touch:" + resumed);
    svc.Install(s);
    ASSERT_EQ(StartServiceByName(svc.name), 0u);
    ASSERT_TRUE(WaitFor(20000, [&] { return Contains(svc.Out(), "serving\r\r\n"); }));
    const struct {
        DWORD control, pending, done;
        std::wstring touched;
    } steps[] = {
        {SERVICE_CONTROL_PAUSE, SERVICE_PAUSE_PENDING, SERVICE_PAUSED, paused},
        {SERVICE_CONTROL_CONTINUE, SERVICE_CONTINUE_PENDING, SERVICE_RUNNING, resumed},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE("control " + std::to_string(step.control));
        const ULONGLONG began = GetTickCount64();
        EXPECT_EQ(ControlServiceCode(svc.name, step.control), 0u);
        const ULONGLONG answeredAfter = GetTickCount64() - began;
        // Answered before the command has done its work.
        EXPECT_FALSE(FileExists(step.touched));
        const Watched w =
            WatchUntil(svc.name, step.pending, [&](DWORD state) { return state == step.done; });
        std::printf("[ figure   ] control %lu answered after %llu ms, %u checkpoints seen\n",
                    static_cast<unsigned long>(step.control),
                    static_cast<unsigned long long>(answeredAfter), w.Advances);
        ASSERT_TRUE(w.Done) << ServiceState(svc.name) << "\n" << Read(svc.Wrapper());
        EXPECT_EQ(Read(step.touched), "touched\r\n");
        EXPECT_GE(w.Advances, 8u);
        EXPECT_GT(w.MinHint, 0u);
    }
    EXPECT_EQ(ControlServiceCode(svc.name, SERVICE_CONTROL_STOP), 0u);
    ASSERT_TRUE(svc.Stopped());
    EXPECT_EQ(svc.WrapperLines(), PausedContinuedStopped(s));
}

// A stop while a pause or continue is pending is taken at once and ends the service as
// any stop does; the command that still runs is waited for, and the state it would have
// led to is never reported over the stop.
TEST(Service, AStopDuringAPendingPauseOrContinueIsTaken) {
    const struct {
        const wchar_t* name;
        bool continuing;  // the long command is the continue one, after a short pause
    } cases[] = {{L"KvdRtStopInPause", false}, {L"KvdRtStopInContinue", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        WrappedService svc(c.name);
        const std::wstring done = svc.dir + L"\\done.txt";
        const std::wstring slow = L"sleep:12000 touch:" + done;
        const Settings s = c.continuing ? UntilSignalled(svc, L"exit:0", slow)
                                        : UntilSignalled(svc, slow, L"exit:0");
        svc.Install(s);
        ASSERT_EQ(StartServiceByName(svc.name), 0u);
        ASSERT_TRUE(WaitFor(20000, [&] { return Contains(svc.Out(), "serving\r\r\n"); }));
        if (c.continuing) {
            ASSERT_EQ(ControlServiceCode(svc.name, SERVICE_CONTROL_PAUSE), 0u);
            ASSERT_TRUE(WaitServiceState(svc.name, SERVICE_PAUSED, 20000));
        }
        const DWORD control = c.continuing ? SERVICE_CONTROL_CONTINUE : SERVICE_CONTROL_PAUSE;
        EXPECT_EQ(ControlServiceCode(svc.name, control), 0u);
        Sleep(1000);
        EXPECT_EQ(ControlServiceCode(svc.name, SERVICE_CONTROL_STOP), 0u);
        EXPECT_FALSE(FileExists(done));
        const Watched w = WatchUntil(svc.name, SERVICE_STOP_PENDING,
                                     [](DWORD state) { return state == SERVICE_STOPPED; });
        ASSERT_TRUE(w.Done) << ServiceState(svc.name) << "\n" << Read(svc.Wrapper());
        EXPECT_FALSE(w.ReportedOverStop);
        EXPECT_TRUE(Contains(svc.Out(), Narrow(svc.name) + " stopped\r\r\n"));
        EXPECT_EQ(Read(done), "touched\r\n");
        const std::vector<std::string> lines = svc.WrapperLines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[lines.size() - 2], End3);
        EXPECT_EQ(lines.back(), c.continuing ? "Server continued." : "Server paused.");
        const std::string stopping = "Stopping Server. Commmand Line = ";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.compare(0, stopping.size(), stopping) == 0;
        }));
    }
}
