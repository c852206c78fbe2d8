// Stops that begin with Ctrl+C (ctrlctimeout), of the wrapper running as a real service
// with the test server: a server that ends on it, one that ignores it and gets the
// configured stop after the timeout, a batch server, and a neighbouring service.
#include <gtest/gtest.h>

#include <cstdio>

#include "wrapped_service.h"

using testkit::StopAndWatch;
using testkit::StopWatch;
using testkit::WrappedService;

namespace {

constexpr DWORD HangGuardMs = 30000;

DWORD ServerPid(const WrappedService& svc) {
    for (const testkit::Proc& p : testkit::TreeOf(svc.WrapperPid()))
        if (p.Exe == L"kvd_test_server.exe") return p.Pid;
    return 0;
}

// Installs and starts the service, and waits for its server's line.
::testing::AssertionResult Serving(const WrappedService& svc, const std::string& line) {
    if (!svc.Installed()) return ::testing::AssertionFailure() << "not installed";
    if (const DWORD error = svc.Start()) return ::testing::AssertionFailure() << "start: " << error;
    if (!svc.WaitLog(L"out", line, 15000)) return ::testing::AssertionFailure() << "no " << line;
    return ::testing::AssertionSuccess();
}

const char EndedByCtrlC[] = "Server ended on Ctrl+C.";
const char StopCommandLogged[] = "Stopping Server. Commmand Line = ";

}  // namespace

// A server that ends on Ctrl+C is stopped by it, well within the timeout, and the stop
// command line never runs. One that ignores it gets the configured stop once the timeout
// is up: its stop command, the kill, or with stoptimeout a kill when that time is up too.
// The wait hint covers the Ctrl+C timeout and a stop timeout after it; checkpoints rise
// meanwhile.
TEST(ExtensionsCtrlC, CtrlCFirstThenTheConfiguredStop) {
    const struct {
        const wchar_t* name;
        const char* start;  // NAME stands for the service's name
        const char* stop;
        unsigned ctrlc, stopTimeout;
        bool ignores;
        const char* configuredStop;  // logged once the Ctrl+C timeout is up
    } cases[] = {
        {L"KvdCtrlCEnds", "ctrlc:exit:5 out:NAME_serving hang", "touch:%DIR%\\stop.txt", 10, 0,
         false, nullptr},
        {L"KvdCtrlCCommand", "ctrlc:ignore out:NAME_serving wait:NAME out:NAME_released",
         "signal:NAME touch:%DIR%\\stop.txt", 2, 0, true, StopCommandLogged},
        {L"KvdCtrlCKill", "ctrlc:ignore out:NAME_serving hang", "_KILL_PROCESS_", 2, 0, true,
         "Stopping Server by terminating process."},
        {L"KvdCtrlCBounded", "ctrlc:ignore out:NAME_serving hang", "touch:%DIR%\\stop.txt", 2, 2,
         true, "Server did not stop within 2 seconds. Terminating process."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testkit::Narrow(c.name));
        const std::string name = testkit::Narrow(c.name);
        auto named = [&](std::string text) {
            for (size_t at; (at = text.find("NAME")) != std::string::npos;)
                text.replace(at, 4, name);
            return text;
        };
        std::string extra = "<ctrlctimeout>" + std::to_string(c.ctrlc) + "</ctrlctimeout>";
        if (c.stopTimeout)
            extra += "<stoptimeout>" + std::to_string(c.stopTimeout) + "</stoptimeout>";
        WrappedService svc(c.name, testkit::ServerElements(named(c.start), named(c.stop), extra));
        ASSERT_TRUE(Serving(svc, name + "_serving"));
        const DWORD serverPid = ServerPid(svc);
        ASSERT_NE(serverPid, 0u);

        const StopWatch w = StopAndWatch(svc, HangGuardMs);
        ASSERT_TRUE(w.Stopped);
        std::printf("[ figure   ] %s: ctrlctimeout %u s, STOPPED %llu ms after the request\n",
                    name.c_str(), c.ctrlc, static_cast<unsigned long long>(w.StoppedAfterMs));
        EXPECT_FALSE(testkit::Alive({serverPid, 0, L"kvd_test_server.exe"}));
        EXPECT_EQ(svc.Count(L"out", c.ignores ? "ctrl-c ignored" : "ctrl-c"), 1u);
        EXPECT_EQ(svc.Count(L"wrapper", "Stopping Server by Ctrl+C"), 1u);
        // The wrapper went on to its usual end: its own copy of the event did not end it.
        EXPECT_EQ(svc.Count(L"wrapper", "Server stopped."), 1u);
        EXPECT_EQ(svc.Status().dwWin32ExitCode, 0u);
        const ULONGLONG bothMs = (c.ctrlc + c.stopTimeout) * 1000ull;
        EXPECT_GE(w.MaxCheckPoint, 1u);
        EXPECT_GT(w.MinHint, 0u);
        EXPECT_LE(w.MinHint, bothMs + 3000u);
        // A configured stop without stoptimeout is not bounded: once it has begun, its
        // hint is the unbounded one, as a stop always had.
        if (c.ignores && !c.stopTimeout)
            EXPECT_EQ(w.MaxHint, 0xFFFFFFFFu);
        else
            EXPECT_LE(w.MaxHint, bothMs + 3000u);
        if (!c.ignores) {
            EXPECT_LT(w.StoppedAfterMs, c.ctrlc * 1000ull);
            EXPECT_EQ(svc.Count(L"wrapper", EndedByCtrlC), 1u);
            EXPECT_EQ(svc.Count(L"wrapper", "Stopping Server"), 1u);  // by Ctrl+C only
            EXPECT_FALSE(testkit::FileExists(svc.Dir() + L"\\stop.txt"));
            // From the first report on, the hint covers the whole Ctrl+C timeout.
            EXPECT_GE(w.MinHint, 1000u);
            continue;
        }
        EXPECT_GE(w.StoppedAfterMs, bothMs - 100);
        EXPECT_EQ(svc.Count(L"wrapper", EndedByCtrlC), 0u);
        const std::string log = svc.Read(L"wrapper");
        const size_t gaveUp = log.find("Server did not end within " + std::to_string(c.ctrlc) +
                                       " seconds of Ctrl+C.");
        ASSERT_NE(gaveUp, std::string::npos) << log;
        EXPECT_NE(log.find(c.configuredStop, gaveUp), std::string::npos) << log;
        if (c.stopTimeout) {
            EXPECT_GE(w.MaxCheckPoint, 3u);
            EXPECT_GE(w.MaxHint, bothMs);
        }
        if (c.configuredStop == StopCommandLogged) {
            EXPECT_TRUE(testkit::FileExists(svc.Dir() + L"\\stop.txt"));
            EXPECT_EQ(svc.Count(L"out", name + "_released"), 1u);
        }
    }
}

// A batch server: cmd.exe and the program it runs share the console and both receive
// Ctrl+C. Wine's cmd.exe ends the batch without asking "Terminate batch job (Y/N)?"
// (Windows' asks, and with stdin nul reads end of file for an answer), so here the batch
// ends by Ctrl+C; the question itself cannot be shown under Wine.
TEST(ExtensionsCtrlC, ABatchServerWithStdinNulEnds) {
    WrappedService svc(L"KvdCtrlCBatch",
                       "<executable>%DIR%\\run.bat</executable><startargument/>"
                       "<stopargument>stop</stopargument><stdin>nul</stdin>"
                       "<ctrlctimeout>10</ctrlctimeout>");
    ASSERT_TRUE(testkit::WriteFileBytes(
        svc.Dir() + L"\\run.bat", "@if \"%1\"==\"stop\" echo stop command>\"" + svc.Dirs() +
                                      "\\stop.txt\"& exit /b 0\r\n@\"" + testkit::ServerExe() +
                                      "\" out:batch_serving hang\r\n@echo after the program\r\n"));
    ASSERT_TRUE(Serving(svc, "batch_serving"));
    std::vector<testkit::Proc> tree;
    for (const testkit::Proc& p : testkit::TreeOf(svc.WrapperPid()))
        if (p.Exe != L"conhost.exe") {
            tree.push_back(p);
            svc.Cleanup.push_back(p.Pid);
        }
    ASSERT_EQ(tree.size(), 2u);  // cmd.exe and the program

    const StopWatch w = StopAndWatch(svc, HangGuardMs);
    ASSERT_TRUE(w.Stopped);
    std::printf("[ figure   ] batch server: STOPPED %llu ms after the request\n",
                static_cast<unsigned long long>(w.StoppedAfterMs));
    EXPECT_LT(w.StoppedAfterMs, 10000u);
    EXPECT_EQ(testkit::CountAlive(tree), 0u);
    EXPECT_EQ(svc.Count(L"wrapper", EndedByCtrlC), 1u);
    EXPECT_EQ(svc.Count(L"wrapper", StopCommandLogged), 0u);
    EXPECT_FALSE(testkit::FileExists(svc.Dir() + L"\\stop.txt"));
}

// Two wrapped services whose servers end on Ctrl+C: stopping one sends it to that server's
// console alone, and the other's server keeps running.
TEST(ExtensionsCtrlC, TheNeighbourServiceKeepsRunning) {
    const std::string elements = "<ctrlctimeout>10</ctrlctimeout>";
    WrappedService first(
        L"KvdCtrlCFirst",
        testkit::ServerElements("ctrlc:exit:5 out:first_serving hang", "_KILL_PROCESS_", elements));
    WrappedService second(L"KvdCtrlCSecond",
                          testkit::ServerElements("ctrlc:exit:5 out:second_serving hang",
                                                  "_KILL_PROCESS_", elements));
    ASSERT_TRUE(Serving(first, "first_serving"));
    ASSERT_TRUE(Serving(second, "second_serving"));
    const DWORD neighbour = ServerPid(second);
    ASSERT_NE(neighbour, 0u);

    const StopWatch w = StopAndWatch(first, HangGuardMs);
    ASSERT_TRUE(w.Stopped);
    EXPECT_EQ(first.Count(L"wrapper", EndedByCtrlC), 1u);
    Sleep(2000);
    EXPECT_EQ(second.State(), DWORD(SERVICE_RUNNING));
    EXPECT_TRUE(testkit::Alive({neighbour, 0, L"kvd_test_server.exe"}));
    EXPECT_EQ(second.Count(L"out", "ctrl-c"), 0u);
    EXPECT_EQ(second.Count(L"wrapper", "Stopping Server"), 0u);

    // Its own stop still goes by Ctrl+C.
    EXPECT_TRUE(StopAndWatch(second, HangGuardMs).Stopped);
    EXPECT_EQ(second.Count(L"wrapper", EndedByCtrlC), 1u);
}

// A server that has left its console cannot be sent Ctrl+C: the wrapper log says why, and
// the configured stop follows at once instead of after the timeout.
TEST(ExtensionsCtrlC, AServerWithoutAConsoleGetsTheConfiguredStopAtOnce) {
    WrappedService svc(
        L"KvdCtrlCNoConsole",
        testkit::ServerElements("noconsole out:detached_serving hang", "_KILL_PROCESS_",
                                "<ctrlctimeout>10</ctrlctimeout>"));
    ASSERT_TRUE(Serving(svc, "detached_serving"));
    const StopWatch w = StopAndWatch(svc, HangGuardMs);
    ASSERT_TRUE(w.Stopped);
    EXPECT_LT(w.StoppedAfterMs, 10000u);
    const std::string log = svc.Read(L"wrapper");
    const size_t failed = log.find("Couldn't send Ctrl+C to the server: ");
    ASSERT_NE(failed, std::string::npos) << log;
    EXPECT_NE(log.find("Stopping Server by terminating process.", failed), std::string::npos);
    EXPECT_EQ(svc.Count(L"wrapper", EndedByCtrlC), 0u);
}
