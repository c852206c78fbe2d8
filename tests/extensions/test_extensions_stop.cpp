// Bounded stops and process-tree kills of the wrapper running as a real service, with the
// test server; and the same requests without the elements, which behave as they always did.
#include <gtest/gtest.h>

#include <cstdio>

#include "extensions_fixture.h"
#include "wrapped_service.h"

using extensions_tests::Serving;
using testkit::StopAndWatch;
using testkit::StopWatch;
using testkit::WrappedService;

namespace {

constexpr DWORD HangGuardMs = 30000;

// A stop that takes long or comes while the server floods its output: the service, its stop
// argument and the stop timeout (0: the element is absent).
struct StopCase {
    const wchar_t* name;
    const char* stop;
    unsigned timeout;
};

std::string TimeoutElement(unsigned timeout) {
    return timeout ? "<stoptimeout>" + std::to_string(timeout) + "</stoptimeout>" : "";
}

void Signal(const std::string& name) {
    testkit::RunProgram(testkit::Widen("\"" + testkit::ServerExe() + "\" signal " + name), 10000);
}

}  // namespace

// A server that ignores its stop command, and a stop command that never ends: with
// stoptimeout both are terminated when the time is up; without, the stop stays pending.
TEST(ExtensionsStop, TheTimeoutEndsAStopThatWouldHang) {
    const struct {
        const wchar_t* name;
        const char* stop;
        unsigned timeout;  // 0: element absent
        bool killTree;
    } cases[] = {
        {L"KvdExtIgnore", "sleep:0", 3, false},
        {L"KvdExtIgnoreB", "sleep:0", 0, false},
        {L"KvdExtHangStop", "pidfile:%DIR%\\stop.pid hang", 2, false},
        {L"KvdExtHangStopB", "pidfile:%DIR%\\stop.pid hang", 0, false},
        // With killtree the stop command's own tree goes too: its child wrote the id. The
        // child must have started and written it before the time is up, which on a loaded
        // machine takes more than 2 s.
        {L"KvdExtHangStopTree", "child:pidfile:%DIR%\\stop.pid|hang hang", 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testkit::Narrow(c.name));
        const std::string name = testkit::Narrow(c.name);
        std::string extra = TimeoutElement(c.timeout);
        if (c.killTree) extra += "<killtree>true</killtree>";
        WrappedService svc(c.name, testkit::ServerElements("serve " + name, c.stop, extra));
        ASSERT_TRUE(Serving(svc, 15000));
        const DWORD wrapperPid = svc.WrapperPid();
        DWORD serverPid = 0;
        std::string seen;
        for (const testkit::Proc& p : testkit::TreeOf(wrapperPid)) {
            seen += testkit::Narrow(p.Exe) + " " + std::to_string(p.Pid) + "; ";
            if (p.Exe == L"kvd_test_server.exe") serverPid = p.Pid;
        }
        ASSERT_NE(serverPid, 0u) << "wrapper " << wrapperPid << ": " << seen;
        const bool hangingStop = std::string(c.stop).find("hang") != std::string::npos;
        const std::wstring stopPidFile = svc.Dir() + L"\\stop.pid";

        if (!c.timeout) {
            // As before: no time limit, the wait hint and checkpoint stay as they were.
            const StopWatch w = StopAndWatch(svc, 5000);
            EXPECT_FALSE(w.Stopped);
            EXPECT_EQ(svc.State(), DWORD(SERVICE_STOP_PENDING));
            EXPECT_EQ(w.MaxCheckPoint, 0u);
            EXPECT_EQ(w.MinHint, 0xFFFFFFFFu);
            EXPECT_EQ(svc.Count(L"wrapper", "did not stop"), 0u);
            // Cleanup: end the stop command by its pid, then let the server end.
            if (hangingStop) testkit::EndByPid(DWORD(testkit::ReadNumber(stopPidFile)));
            Signal(name);
            EXPECT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 15000));
            continue;
        }

        const StopWatch w = StopAndWatch(svc, HangGuardMs);
        ASSERT_TRUE(w.Stopped);
        std::printf("[ figure   ] %s: stoptimeout %u s, STOPPED %llu ms after the request\n",
                    name.c_str(), c.timeout, static_cast<unsigned long long>(w.StoppedAfterMs));
        // Terminated when the time was up, not before.
        EXPECT_GE(w.StoppedAfterMs, c.timeout * 1000ull - 100);
        EXPECT_NE(svc.Read(L"wrapper")
                      .find("Server did not stop within " + std::to_string(c.timeout) +
                            " seconds. Terminating process."),
                  std::string::npos);
        EXPECT_EQ(svc.Count(L"out", name + " stopped"), 0u);  // it was terminated
        // Progress reports: a hint that covers the remaining time, rising checkpoints.
        EXPECT_GE(w.MaxCheckPoint, 2u);
        EXPECT_GT(w.MinHint, 0u);
        EXPECT_LE(w.MaxHint, c.timeout * 1000u + 3000u);
        EXPECT_EQ(svc.Status().dwWin32ExitCode, 0u);
        EXPECT_FALSE(testkit::Alive({serverPid, 0, L"kvd_test_server.exe"}));
        if (hangingStop) {
            const DWORD stopPid = DWORD(testkit::ReadNumber(stopPidFile));
            ASSERT_NE(stopPid, 0u);
            EXPECT_FALSE(testkit::Alive({stopPid, 0, L"kvd_test_server.exe"}));
            svc.Cleanup.push_back(stopPid);
        }
    }
}

namespace {


std::string BatchElements(bool killTree) {
    return "<executable>%DIR%\\run.bat</executable><startargument/>"
           "<stopargument>_KILL_PROCESS_</stopargument>" +
           std::string(killTree ? "<killtree>true</killtree>" : "");
}

std::string Describe(const std::vector<testkit::Proc>& procs) {
    std::string text;
    for (const testkit::Proc& p : procs)
        text += testkit::Narrow(p.Exe) + " " + std::to_string(p.Pid) + " (parent " +
                std::to_string(p.Parent) + "); ";
    return text;
}

// The server's tree once both test servers have written their ids: cmd.exe, the server
// program and its child (consoles left out).
std::vector<testkit::Proc> StartedTree(const WrappedService& svc) {
    std::vector<testkit::Proc> tree;
    if (!testkit::WaitFor(15000, [&] {
            return testkit::ReadNumber(svc.Dir() + L"\\p1.pid") &&
                   testkit::ReadNumber(svc.Dir() + L"\\p2.pid");
        }))
        return tree;
    for (const testkit::Proc& p : testkit::TreeOf(svc.WrapperPid()))
        if (p.Exe != L"conhost.exe") tree.push_back(p);
    return tree;
}

// Places a batch server whose program starts a child that holds the server's pipes (both
// wait until terminated), starts the service and waits for that tree of three, which the
// service's cleanup ends.
::testing::AssertionResult BatchTreeRuns(WrappedService& svc, std::vector<testkit::Proc>& tree) {
    if (!svc.Installed()) return ::testing::AssertionFailure() << "the service is not installed";
    const std::string d = svc.Dirs();
    if (!testkit::WriteFileBytes(svc.Dir() + L"\\run.bat",
                                 "@\"" + testkit::ServerExe() + "\" pidfile:" + d +
                                     "\\p1.pid \"child:pidfile:" + d + "\\p2.pid|hang\" hang\r\n"))
        return ::testing::AssertionFailure() << "run.bat could not be written";
    if (const DWORD error = svc.Start())
        return ::testing::AssertionFailure() << "the start failed with " << error;
    tree = StartedTree(svc);
    for (const testkit::Proc& p : tree) svc.Cleanup.push_back(p.Pid);
    if (tree.size() != 3u) return ::testing::AssertionFailure() << Describe(tree);
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(ExtensionsTree, AKillEndsABatchServersWholeTree) {
    for (const bool killTree : {true, false}) {
        SCOPED_TRACE(killTree ? "killtree" : "without killtree");
        WrappedService svc(killTree ? L"KvdExtTreeKill" : L"KvdExtTreeKillB",
                           BatchElements(killTree));
        std::vector<testkit::Proc> tree;
        ASSERT_TRUE(BatchTreeRuns(svc, tree));

        const StopWatch w = StopAndWatch(svc, killTree ? HangGuardMs : 5000);
        if (killTree) {
            EXPECT_TRUE(w.Stopped);
            EXPECT_TRUE(testkit::WaitFor(5000, [&] { return testkit::CountAlive(tree) == 0; }));
        } else {
            // As before: only cmd.exe is killed; the grandchild holds the pipes.
            EXPECT_FALSE(w.Stopped);
            EXPECT_EQ(svc.State(), DWORD(SERVICE_STOP_PENDING));
            EXPECT_EQ(testkit::CountAlive(tree), 2u);
            for (const testkit::Proc& p : tree) testkit::EndByPid(p.Pid);
            EXPECT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 15000));
        }
    }
}

TEST(ExtensionsTree, TheTreeDiesWithTheWrapper) {
    for (const bool killTree : {true, false}) {
        SCOPED_TRACE(killTree ? "killtree" : "without killtree");
        WrappedService svc(killTree ? L"KvdExtTreeDies" : L"KvdExtTreeDiesB",
                           BatchElements(killTree));
        std::vector<testkit::Proc> tree;
        ASSERT_TRUE(BatchTreeRuns(svc, tree));

        testkit::EndByPid(svc.WrapperPid());
        if (killTree) {
            EXPECT_TRUE(testkit::WaitFor(10000, [&] { return testkit::CountAlive(tree) == 0; }));
        } else {
            Sleep(3000);
            EXPECT_EQ(testkit::CountAlive(tree), 3u);
        }
    }
}

namespace {

const char HeldLine[] = "but its output is still held open by other processes";

// A server that starts a child holding its output, waits until the child has written its
// line, and exits with code 3; the child then waits for NAME_go, writes a last line and ends.
std::string HoldingServer(const std::string& name) {
    return "child:pidfile:%DIR%\\child.pid|out:" + name + "_child|signal:" + name + "|wait:" +
           name + "_go|out:" + name + "_late wait:" + name + " out:" + name + "_server exit:3";
}

}  // namespace

// The server's own end is noticed while a child of it still holds its output: with
// killtree the child is ended then and the run is over (here followed by a restart delay);
// without, the child's output is still captured, and the wrapper log says once why the
// run goes on.
TEST(ExtensionsTree, AServersEndIsNoticedWhileAChildHoldsItsOutput) {
    for (const bool killTree : {true, false}) {
        SCOPED_TRACE(killTree ? "killtree, restartdelay" : "without killtree");
        const std::wstring wname = killTree ? L"KvdExtHeldTree" : L"KvdExtHeld";
        const std::string name = testkit::Narrow(wname);
        WrappedService svc(
            wname, testkit::ServerElements(
                       HoldingServer(name), "sleep:0",
                       killTree ? "<killtree>true</killtree><restartdelay>60</restartdelay>" : ""));
        ASSERT_TRUE(svc.Installed());
        ASSERT_EQ(svc.Start(), 0u);
        ASSERT_TRUE(svc.WaitLog(L"out", name + "_server", 15000));
        const DWORD childPid = DWORD(testkit::ReadNumber(svc.Dir() + L"\\child.pid"));
        ASSERT_NE(childPid, 0u);
        svc.Cleanup.push_back(childPid);
        const testkit::Proc child{childPid, 0, L"kvd_test_server.exe"};

        if (killTree) {
            EXPECT_TRUE(svc.WaitLog(
                L"wrapper", "Server ended unexpectedly with exit code 3. Restarting in 60 seconds.",
                10000));
            EXPECT_TRUE(testkit::WaitFor(5000, [&] { return !testkit::Alive(child); }));
            EXPECT_EQ(svc.State(), DWORD(SERVICE_RUNNING));
            EXPECT_EQ(svc.Count(L"out", name + "_child"), 1u);
            EXPECT_EQ(svc.Count(L"wrapper", HeldLine), 0u);
            svc.RequestStop();
            EXPECT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 10000));
            continue;
        }
        // Told once, a few seconds after the end; the child still runs and is captured.
        EXPECT_TRUE(svc.WaitLog(L"wrapper", HeldLine, 10000));
        Sleep(4000);
        EXPECT_EQ(svc.Count(L"wrapper", HeldLine), 1u);
        EXPECT_NE(svc.Read(L"wrapper").find("exit code 3, but"), std::string::npos);
        EXPECT_TRUE(testkit::Alive(child));
        EXPECT_EQ(svc.State(), DWORD(SERVICE_RUNNING));
        Signal(name + "_go");
        EXPECT_TRUE(svc.WaitLog(L"out", name + "_late", 10000));
        EXPECT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 15000));
        EXPECT_EQ(svc.Count(L"wrapper", HeldLine), 1u);
        EXPECT_EQ(svc.Count(L"out", name + "_child"), 1u);
    }
}

// A stop that takes longer than the service manager gives a control handler (10 s under
// Wine, 30 s on Windows): the handler answers at once, so the wrapper's own stop command
// (sc.exe) succeeds, and the service reports its progress until it has stopped. Bounded:
// a server that ignores its stop is terminated after 15 s; unbounded: a stop command that
// takes 12 s before it stops the server.
TEST(ExtensionsStop, AStopLongerThanAHandlerMayTakeIsAnsweredAtOnce) {
    const StopCase cases[] = {
        {L"KvdExtLongStop", "sleep:0", 15},
        {L"KvdExtLongStopB", "sleep:12000 signal:KvdExtLongStopB", 0},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(testkit::Narrow(c.name));
        const std::string name = testkit::Narrow(c.name);
        WrappedService svc(c.name,
                           testkit::ServerElements("serve " + name, c.stop, TimeoutElement(c.timeout)));
        ASSERT_TRUE(Serving(svc, 15000));

        const ULONGLONG began = GetTickCount64();
        const testkit::RunResult stop = testkit::RunProgram(L"\"" + svc.Exe() + L"\" stop", 60000);
        const ULONGLONG answeredAfter = GetTickCount64() - began;
        EXPECT_EQ(stop.exitCode, 0u) << stop.out << stop.err;
        EXPECT_FALSE(stop.timedOut);
        // Checkpoints while it is pending; STOPPED only when the stop is done.
        DWORD lastCheckPoint = 0;
        unsigned advances = 0;
        const bool stopped = testkit::WaitFor(30000, [&] {
            const SERVICE_STATUS_PROCESS st = svc.Status();
            if (st.dwCurrentState == SERVICE_STOP_PENDING && st.dwCheckPoint > lastCheckPoint) {
                lastCheckPoint = st.dwCheckPoint;
                ++advances;
            }
            return st.dwCurrentState == SERVICE_STOPPED;
        });
        const ULONGLONG stoppedAfter = GetTickCount64() - began;
        std::printf("[ figure   ] %s: stop answered after %llu ms, STOPPED after %llu ms, "
                    "%u checkpoints seen\n",
                    name.c_str(), static_cast<unsigned long long>(answeredAfter),
                    static_cast<unsigned long long>(stoppedAfter), advances);
        ASSERT_TRUE(stopped);
        EXPECT_GE(stoppedAfter, 11000u);
        if (c.timeout) {
            EXPECT_GE(advances, 8u);
            EXPECT_EQ(svc.Count(L"wrapper", "Server did not stop within 15 seconds."), 1u);
        } else {
            EXPECT_EQ(svc.Count(L"out", name + " stopped"), 1u);
        }
        EXPECT_EQ(svc.Count(L"wrapper", "Server stopped."), 1u);
    }
}

// A server that floods its output keeps the wrapper's reads busy all the time: a stop
// request, a bounded stop's timeout and the server's end are still seen.
TEST(ExtensionsStop, AFloodingServerIsStillStopped) {
    const StopCase cases[] = {
        {L"KvdExtFloodBounded", "sleep:0", 2},
        {L"KvdExtFloodKill", "_KILL_PROCESS_", 0},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(testkit::Narrow(c.name));
        WrappedService svc(c.name, testkit::ServerElements("out:flooding lines:1000000000:200 "
                                                           "errlines:1000000000:200",
                                                           c.stop,
                                                           "<logretention>2</logretention>" +
                                                               TimeoutElement(c.timeout)));
        ASSERT_TRUE(svc.Installed());
        ASSERT_EQ(svc.Start(), 0u);
        ASSERT_TRUE(testkit::WaitFor(15000, [&] {
            return svc.LogLines(L"out").size() > 10000;
        }));
        const StopWatch w = StopAndWatch(svc, HangGuardMs);
        std::printf("[ figure   ] %s: STOPPED %llu ms after the request\n",
                    testkit::Narrow(c.name).c_str(),
                    static_cast<unsigned long long>(w.StoppedAfterMs));
        EXPECT_TRUE(w.Stopped);
        if (c.timeout) {
            // The time counts from the request: terminated then, STOPPED after the cleanup.
            EXPECT_LT(w.StoppedAfterMs, c.timeout * 1000ull + 4000);
            EXPECT_EQ(svc.Count(L"wrapper", "Server did not stop within 2 seconds."), 1u);
            EXPECT_GE(w.MaxCheckPoint, 2u);
        }
    }
}
