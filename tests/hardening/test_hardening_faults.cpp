// Faults injected into a wrapper running as a real service: a log held open during
// rotation, the log folder removed, an abandoned log mutex, stop commands that do not
// work, a server that never ends a line, and a flood on both streams.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "hardening_tool.h"
#include "testkit.h"
#include "win/system_message.h"
#include "wrapped_service.h"

using namespace testkit;
using hardening::Ticking;
using hardening::Tool;

namespace {

// The tests run the wrapper as a real service around a helper server, inject a fault and judge the
// outcome from the log files, the service state and the wrapper's process. The servers write
// numbered lines, so LastTick, Ticks and MissingNumbered can turn a log into numbers in which a
// lost entry shows as a gap. StartRunning comes first and a stop comes last, because the whole log
// is compared only after the service has ended. The mutex name below goes to the helper that
// abandons it and must equal the wrapper's own, or no fault would be injected.
const wchar_t kOutLogMutex[] = L"{9DEEA89A-E1FE-4547-9E45-1713CFFC986A}";

std::wstring TestServer() { return TestBinDir() + L"\\kvd_test_server.exe"; }

// The highest tick number of "NAME tick N" lines, with the lines that are not ticks.
unsigned long LastTick(const std::vector<std::string>& lines, const std::string& name) {
    // Zero doubles as "no tick yet", since ticks count from 1, so a wait such as LastTick(...) >=
    // 3 goes on while the log is empty.
    unsigned long last = 0;
    const std::string prefix = name + " tick ";
    for (const std::string& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0)
            last = std::max(last, std::strtoul(l.c_str() + prefix.size(), nullptr, 10));
    return last;
}

// Keeps file order and repeats, where LastTick takes the maximum, so a caller can also see a
// doubled or misplaced tick.
std::vector<unsigned long> Ticks(const std::vector<std::string>& lines, const std::string& name) {
    std::vector<unsigned long> ticks;
    const std::string prefix = name + " tick ";
    for (const std::string& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0)
            ticks.push_back(std::strtoul(l.c_str() + prefix.size(), nullptr, 10));
    return ticks;
}

// The whole line must be equal; text that only contains the wanted words does not count.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// An ASSERT here leaves only this helper, not the calling test, so after a failed start the test
// runs on to its own next assertion.
void StartRunning(WrappedService& s, const ServiceConfig& c) {
    ASSERT_EQ(s.Install(c), 0u);
    ASSERT_EQ(s.Start(), 0u);
    ASSERT_TRUE(WaitServiceState(s.Name(), SERVICE_RUNNING, 20000));
}

// EXPECT instead of ASSERT, so the wait still runs and is reported when the control itself fails.
void StopAndWait(WrappedService& s, DWORD timeoutMs = 30000) {
    EXPECT_EQ(ControlServiceCode(s.Name(), SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(WaitServiceState(s.Name(), SERVICE_STOPPED, timeoutMs));
}

// Every tick from 1 to the last, each exactly once and in order.
void ExpectAllTicks(const std::vector<unsigned long>& ticks) {
    // Without this, an empty log would pass, as the loop would have nothing to compare.
    ASSERT_FALSE(ticks.empty());
    // Entry 0 must be tick 1, entry 1 tick 2: a log of 1, 2, 4 fails at entry 2, where 3 is
    // expected, and the check ends there.
    for (size_t i = 0; i < ticks.size(); ++i)
        ASSERT_EQ(ticks[i], i + 1) << "tick lost, doubled or out of order at entry " << i;
}

TEST(Faults, OutLogHeldOpenWithoutDeleteSharingRotatesOnceReleased) {
    WrappedService s(L"KvdHardeningHeld");
    const std::string name = "KvdHardeningHeldEv";
    // The out log starts just short of its cutoff, so the first entries fill it.
    const std::wstring outLog = s.Dir() + L"\\KvdHardeningHeld.out.log";
    // A filler line has 38 bytes, and the loop ends at 27594 of them, which is 1048572 bytes: 4
    // short of 1048576. The lines lack the tick prefix, so Ticks passes over them.
    std::string filler;
    while (filler.size() < 1048576 - 40) filler += "filler line of the earlier run......\r\n";
    ASSERT_TRUE(WriteFileBytes(outLog, filler));
    // Sharing read and write lets the wrapper append and the test read, but without
    // FILE_SHARE_DELETE the file cannot be renamed or deleted while this handle is open. It has to
    // be open before the service starts, or the first entry could already rotate the file.
    kvd::FileHandle held(CreateFileW(outLog.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);

    StartRunning(s, Ticking(Widen(name), 500));
    // Only 4 bytes were left before the cutoff, so six logged ticks prove that entries go on into
    // the full file while it cannot be moved.
    ASSERT_TRUE(WaitFor(20000, [&] { return LastTick(s.LogLines(L"out"), name) >= 6; }));
    std::vector<std::wstring> files;
    s.LogLines(L"out", &files);
    EXPECT_EQ(files.size(), 1u) << "rotated although the file is held open";
    EXPECT_EQ(s.State(), DWORD(SERVICE_RUNNING));

    held.reset();
    // Polled, because the rotation need not happen at the moment the handle closes.
    ASSERT_TRUE(WaitFor(20000, [&] {
        s.LogLines(L"out", &files);
        return files.size() == 2;
    })) << "no rotation after the file was released";
    // Waiting for one tick beyond the highest so far shows that entries still arrive after the
    // rotation, before the stop ends the run.
    const unsigned long beforeStop = LastTick(s.LogLines(L"out"), name);
    ASSERT_TRUE(WaitFor(10000, [&] { return LastTick(s.LogLines(L"out"), name) > beforeStop; }));
    StopAndWait(s);

    s.LogLines(L"out", &files);
    EXPECT_EQ(files.size(), 2u);
    std::string fresh;
    // The same path now names the new file, the old content having moved to the rotated one. The
    // 11 characters compared below are the start of the header up to its first quote.
    ASSERT_TRUE(ReadFileBytes(outLog, fresh));
    EXPECT_EQ(fresh.compare(0, 11, "Log file: \""), 0) << "new file has no rotation header";
    std::vector<std::string> lines = s.LogLines(L"out");
    // Covers both files together, so a tick dropped or written twice around the failed and the
    // later successful rotation would show.
    ExpectAllTicks(Ticks(lines, name));
}

TEST(Faults, RemovedLogFolderDropsEntriesAndLoggingResumes) {
    WrappedService s(L"KvdHardeningGone");
    const std::string name = "KvdHardeningGoneEv";
    ServiceConfig c = Ticking(Widen(name), 200);
    // A folder of its own for the logs, so that it can be emptied and removed without touching the
    // rest of the service's folder.
    c.LogPath = s.Dir() + L"\\logs";
    ASSERT_TRUE(CreateDirectoryW(c.LogPath.c_str(), nullptr));
    StartRunning(s, c);
    ASSERT_TRUE(WaitFor(20000, [&] { return LastTick(s.LogLines(L"out"), name) >= 3; }));

    // Remove the folder between two entries (each entry opens and closes the file).
    ASSERT_TRUE(WaitFor(10000, [&] {
        // RemoveDirectoryW takes only an empty folder. If an entry makes a file again after these
        // deletes, the removal fails and WaitFor repeats the whole sequence.
        DeleteFileW(s.LogFile(L"out").c_str());
        DeleteFileW(s.LogFile(L"err").c_str());
        DeleteFileW(s.LogFile(L"wrapper").c_str());
        return RemoveDirectoryW(c.LogPath.c_str()) != FALSE;
    }));
    Sleep(2000);
    EXPECT_EQ(s.State(), DWORD(SERVICE_RUNNING));
    EXPECT_FALSE(FileExists(c.LogPath)) << "the wrapper made the folder again";

    ASSERT_TRUE(CreateDirectoryW(c.LogPath.c_str(), nullptr));
    ASSERT_TRUE(WaitFor(10000, [&] { return !Ticks(s.LogLines(L"out"), name).empty(); }))
        << "logging did not resume";
    // The new file starts with the first tick after the folder came back. At least 3 ticks were
    // logged before and about 10 were dropped, so a first number near 14 is usual and the limit of
    // 10 leaves room.
    const std::vector<unsigned long> after = Ticks(s.LogLines(L"out"), name);
    // About ten ticks fell into the two seconds without a folder; they are gone.
    EXPECT_GE(after.front(), 10u);
    StopAndWait(s);
    const std::vector<unsigned long> all = Ticks(s.LogLines(L"out"), name);
    // The first number is free, but from there on no tick may be missing: 14, 15, 16 passes and
    // 14, 16 does not.
    for (size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i], all[i - 1] + 1);
    const std::vector<std::string> wrapper = s.LogLines(L"wrapper");
    // The wrapper log was deleted along with the others, so this last entry shows that it resumed
    // too.
    EXPECT_TRUE(HasLine(wrapper, "Server stopped."));
}

TEST(Faults, AbandonedLogMutexLosesAtMostOneEntry) {
    WrappedService s(L"KvdHardeningAbandon");
    const std::string name = "KvdHardeningAbandonEv";
    StartRunning(s, Ticking(Widen(name), 200));
    ASSERT_TRUE(WaitFor(20000, [&] { return LastTick(s.LogLines(L"out"), name) >= 3; }));

    // A mutex whose owner ends without releasing it is abandoned: the next waiter gets
    // WAIT_ABANDONED and does own it. RunProgram returns the helper's exit code, so the mutex is
    // already abandoned when the next tick is read.
    const RunResult r = RunProgram(L"\"" + Tool() + L"\" abandon:" + kOutLogMutex, 20000);
    ASSERT_EQ(r.exitCode, 0u) << "the helper could not take the mutex";
    const unsigned long atAbandon = LastTick(s.LogLines(L"out"), name);
    // Five more ticks, about a second's worth, show that writing goes on and not just that one
    // late entry slipped through.
    ASSERT_TRUE(WaitFor(10000, [&] { return LastTick(s.LogLines(L"out"), name) >= atAbandon + 5; }))
        << "entries after the abandoned mutex are not written";
    StopAndWait(s);

    const std::vector<unsigned long> ticks = Ticks(s.LogLines(L"out"), name);
    unsigned long missing = 0;
    // Ticks 7 and 8 add 0, and 7 followed by 9 adds 1. The sum is unsigned, so a single repeated
    // tick gives -1, which wraps to a huge value and breaks the limit as well.
    for (size_t i = 1; i < ticks.size(); ++i) missing += ticks[i] - ticks[i - 1] - 1;
    EXPECT_LE(missing, 1u);
    // The sum sees only gaps between two logged ticks; this covers a loss before the first one.
    EXPECT_EQ(ticks.front(), 1u);
}

// Numbered lines "NAME O<n>" of a log that are missing between the first and the last.
unsigned long long MissingNumbered(const std::vector<std::string>& lines, const std::string& marker,
                                   unsigned long long& last) {
    std::vector<unsigned long long> seen;
    for (const std::string& l : lines)
        if (l.compare(0, marker.size(), marker) == 0)
            seen.push_back(std::strtoull(l.c_str() + marker.size(), nullptr, 10));
    // Takes the final line's number and not the highest, so the result relies on the lines being
    // in order.
    last = seen.empty() ? 0 : seen.back();
    return last - seen.size();
}

// The same while the server floods: an abandoned wait may cost one entry, not the many
// lines that one read of the pipe brought.
TEST(Faults, AbandonedLogMutexDuringAFloodLosesAtMostOneEntry) {
    WrappedService s(L"KvdHardeningAbFlood");
    const std::wstring counts = s.Dir() + L"\\counts.txt";
    ServiceConfig c;
    c.Executable = Tool();
    // The outer quotes keep the argument in one piece should the folder's path contain spaces.
    c.StartArgument = L"\"rate:20000:KvdHardeningAbFlood:" + counts + L"\"";
    c.StopArgument = L"signal:KvdHardeningAbFlood";
    StartRunning(s, c);
    // The flood must be running both before and after the mutex is abandoned, or the gap would lie
    // at an end of the log.
    Sleep(1500);
    const RunResult r = RunProgram(L"\"" + Tool() + L"\" abandon:" + kOutLogMutex, 20000);
    ASSERT_EQ(r.exitCode, 0u);
    Sleep(1500);
    StopAndWait(s);

    unsigned long long last = 0;
    const unsigned long long missing =
        MissingNumbered(s.LogLines(L"out"), "KvdHardeningAbFlood O", last);
    std::printf("flood during an abandoned mutex: %llu of %llu out lines lost\n", missing, last);
    // MissingNumbered cannot see lines lost after the last logged one, so that number is held
    // against the server's own count. The file is read after the stop, when the server has ended.
    EXPECT_EQ(last, ReadNumber(counts)) << "the last lines did not arrive";
    EXPECT_LE(missing, 1u);
}

TEST(Faults, StopCommandThatCannotStartLeavesStopPendingAndSaysWhy) {
    WrappedService s(L"KvdHardeningNoStop");
    const std::wstring server = s.Dir() + L"\\server.exe";
    ASSERT_TRUE(CopyTo(TestServer(), server));
    ServiceConfig c;
    c.Executable = server;
    c.StartArgument = L"serve KvdHardeningNoStopEv";
    c.StopArgument = L"signal KvdHardeningNoStopEv";
    StartRunning(s, c);
    ASSERT_TRUE(WaitFor(
        10000, [&] { return HasLine(s.LogLines(L"out"), "KvdHardeningNoStopEv serving"); }));

    // The running server's program moves away: the stop command line names nothing.
    ASSERT_TRUE(MoveFileW(server.c_str(), (s.Dir() + L"\\moved.exe").c_str()));
    EXPECT_EQ(ControlServiceCode(s.Name(), SERVICE_CONTROL_STOP), 0u);
    Sleep(3000);
    EXPECT_EQ(s.State(), DWORD(SERVICE_STOP_PENDING));
    const std::vector<std::string> wrapper = s.LogLines(L"wrapper");
    ASSERT_GE(wrapper.size(), 2u);
    const std::string line = "\"" + Narrow(server) + "\" signal KvdHardeningNoStopEv";
    EXPECT_EQ(wrapper[wrapper.size() - 2], "Stopping Server. Commmand Line = \"" + line + "\".");
    EXPECT_EQ(wrapper.back(), "Couldn't start \"" + line +
                                  "\": " + Narrow(kvd::ErrorText(ERROR_FILE_NOT_FOUND)) + ".");

    // The server still runs; once it ends, so does the service.
    RunProgram(L"\"" + TestServer() + L"\" signal KvdHardeningNoStopEv", 20000);
    EXPECT_TRUE(WaitServiceState(s.Name(), SERVICE_STOPPED, 20000));
    EXPECT_TRUE(HasLine(s.LogLines(L"out"), "KvdHardeningNoStopEv stopped"));
    EXPECT_EQ(s.LogLines(L"wrapper").back(), "Server stopped.");
}

// Polls until the file holds a number other than zero. After 10 s without one it returns 0, which
// a caller must rule out before using the id.
DWORD PidFrom(const std::wstring& file) {
    DWORD pid = 0;
    WaitFor(10000, [&] { return (pid = DWORD(ReadNumber(file))) != 0; });
    return pid;
}

TEST(Faults, ServerIgnoringStopStaysStopPendingUntilKilled) {
    WrappedService s(L"KvdHardeningIgnore");
    const std::wstring pidFile = s.Dir() + L"\\server.pid";
    ServiceConfig c;
    c.Executable = TestServer();
    c.StartArgument = L"\"pidfile:" + pidFile + L"\" hang";
    c.StopArgument = L"exit:0";  // ends at once and leaves the server running
    StartRunning(s, c);
    const DWORD pid = PidFrom(pidFile);
    ASSERT_NE(pid, 0u);

    EXPECT_EQ(ControlServiceCode(s.Name(), SERVICE_CONTROL_STOP), 0u);
    // No time limit applies: bounded here at 5 s.
    Sleep(5000);
    EXPECT_EQ(s.State(), DWORD(SERVICE_STOP_PENDING));

    kvd::Handle server(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    ASSERT_TRUE(server);
    // The server ends with code 9, and the service has to reach STOPPED all the same.
    ASSERT_TRUE(TerminateProcess(server.get(), 9));
    EXPECT_TRUE(WaitServiceState(s.Name(), SERVICE_STOPPED, 20000));
}

TEST(Faults, KillKeywordStopsAServerThatIgnoresStopCommands) {
    WrappedService s(L"KvdHardeningKill");
    const std::wstring pidFile = s.Dir() + L"\\server.pid";
    ServiceConfig c;
    c.Executable = TestServer();
    c.StartArgument = L"\"pidfile:" + pidFile + L"\" hang";
    // Written in small letters here and in capitals in other tests, so both spellings are
    // exercised.
    c.StopArgument = L"_kill_process_";
    StartRunning(s, c);
    const DWORD pid = PidFrom(pidFile);
    ASSERT_NE(pid, 0u);
    // Opened before the stop: the handle keeps the process object alive, so its exit code can
    // still be read after it ends and the id cannot pass to another process.
    kvd::Handle server(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    ASSERT_TRUE(server);

    StopAndWait(s, 20000);
    EXPECT_EQ(WaitForSingleObject(server.get(), 5000), WAIT_OBJECT_0);
    // Starts at 1 so that a failed query cannot look like the expected 0.
    DWORD code = 1;
    GetExitCodeProcess(server.get(), &code);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(HasLine(s.LogLines(L"wrapper"), "Stopping Server by terminating process."));
}

// Both values are in bytes and stay 0 when the process could not be opened or measured.
struct Memory {
    SIZE_T PeakWorkingSet = 0;
    SIZE_T PeakPagefile = 0;
};

// Samples the service process until it ends or stop() holds; the peaks it last saw.
Memory WatchMemory(DWORD pid, const std::function<bool()>& stop, DWORD timeoutMs) {
    Memory m;
    kvd::Handle p(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, pid));
    // Returns zeros at once, without waiting out the time.
    if (!p) return m;
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < end && !stop()) {
        PROCESS_MEMORY_COUNTERS c{};
        c.cb = sizeof c;
        if (GetProcessMemoryInfo(p.get(), &c, sizeof c)) {
            // Windows keeps these peaks since the process started, so a spike between two samples
            // is still seen in the next one.
            m.PeakWorkingSet = std::max(m.PeakWorkingSet, c.PeakWorkingSetSize);
            m.PeakPagefile = std::max(m.PeakPagefile, c.PeakPagefileUsage);
        }
        // Serves as the 20 ms pause between samples and ends the loop as soon as the process does.
        if (WaitForSingleObject(p.get(), 20) == WAIT_OBJECT_0) break;
    }
    return m;
}

TEST(Faults, FiftyMegabytesWithoutLineFeedAllArrive) {
    WrappedService s(L"KvdHardeningNoLf");
    const unsigned long bytes = 50ul * 1024 * 1024;
    ServiceConfig c;
    c.Executable = Tool();
    c.StartArgument = L"nolf:" + std::to_wstring(bytes) + L" hang";
    c.StopArgument = L"_KILL_PROCESS_";
    // Only installed here; it starts after the idle service has stopped, so the two never run side
    // by side.
    ASSERT_EQ(s.Install(c), 0u);
    {
        // Baseline: the same wrapper with an idle server.
        WrappedService idle(L"KvdHardeningIdle");
        // Differs from the measured service only in what the server does, so the peaks can be
        // compared.
        ServiceConfig ic = c;
        ic.StartArgument = L"hang";
        StartRunning(idle, ic);
        Sleep(1000);
        const Memory base = WatchMemory(
            idle.WrapperPid(), [] { return false; }, 200);
        std::printf("wrapper peak working set, idle server: %.1f MB (pagefile %.1f MB)\n",
                    base.PeakWorkingSet / 1048576.0, base.PeakPagefile / 1048576.0);
        StopAndWait(idle);
    }

    ASSERT_EQ(s.Start(), 0u);
    ASSERT_TRUE(WaitServiceState(s.Name(), SERVICE_RUNNING, 20000));
    const DWORD pid = s.WrapperPid();
    ASSERT_NE(pid, 0u);
    // All bytes are with the wrapper once its private memory stops growing for a while.
    Memory pending = WatchMemory(
        pid, [] { return false; }, 15000);
    std::printf(
        "wrapper peak working set, 50 MB pending without a line feed: %.1f MB "
        "(pagefile %.1f MB)\n",
        pending.PeakWorkingSet / 1048576.0, pending.PeakPagefile / 1048576.0);
    // The watch above has no stop condition and lasts its full 15 s unless the wrapper ends, so
    // this state is read with the text still pending.
    EXPECT_EQ(s.State(), DWORD(SERVICE_RUNNING));

    // The server hangs after its output, so the unfinished line stays open until this stop kills
    // it.
    EXPECT_EQ(ControlServiceCode(s.Name(), SERVICE_CONTROL_STOP), 0u);
    const Memory atEnd = WatchMemory(
        pid, [&] { return s.State() == SERVICE_STOPPED; }, 60000);
    std::printf(
        "wrapper peak working set, after the fragment was written: %.1f MB "
        "(pagefile %.1f MB)\n",
        atEnd.PeakWorkingSet / 1048576.0, atEnd.PeakPagefile / 1048576.0);
    EXPECT_TRUE(WaitServiceState(s.Name(), SERVICE_STOPPED, 60000));

    // Every byte arrives, as one entry (or a few across rotated files, should long lines
    // be handed on in pieces); nothing else is in the log.
    std::vector<std::wstring> files;
    const std::vector<std::string> lines = s.LogLines(L"out", &files);
    size_t z = 0;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find_first_not_of('z'), std::string::npos);
        z += line.size();
    }
    // Adding up the sizes makes the split irrelevant: one entry of 52428800 characters passes, and
    // so do two of 26214400.
    EXPECT_EQ(z, size_t(bytes));
    std::printf("  the 50 MB arrived as %zu entries in %zu files\n", lines.size(), files.size());
}

// Eight times as much: the pending text must not take the 32-bit wrapper's address space.
TEST(Faults, FourHundredMegabytesWithoutLineFeedKeepTheServiceRunning) {
    WrappedService s(L"KvdHardeningNoLfBig");
    const unsigned long bytes = 400ul * 1024 * 1024;
    ServiceConfig c;
    c.Executable = Tool();
    c.StartArgument = L"nolf:" + std::to_wstring(bytes) + L" hang";
    c.StopArgument = L"_KILL_PROCESS_";
    StartRunning(s, c);
    const DWORD pid = s.WrapperPid();
    ASSERT_NE(pid, 0u);
    // Taken before the long watch, so the exit code can be read even if the wrapper dies during
    // it.
    kvd::Handle wrapper(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    const Memory m = WatchMemory(
        pid, [] { return false; }, 150000);
    std::printf("wrapper peak working set, 400 MB pending: %.1f MB (pagefile %.1f MB)\n",
                m.PeakWorkingSet / 1048576.0, m.PeakPagefile / 1048576.0);
    // STILL_ACTIVE is what Windows reports for a process that has not ended; another code below
    // means the wrapper died and is printed in hex.
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(wrapper.get(), &code);
    EXPECT_EQ(code, DWORD(STILL_ACTIVE)) << "the wrapper ended with " << std::hex << code;
    EXPECT_EQ(s.State(), DWORD(SERVICE_RUNNING));
    StopAndWait(s, 120000);
    // All bytes reached the out log and its rotated files; they go again (400 MB).
    ULONGLONG total = 0;
    WIN32_FIND_DATAW found{};
    // The pattern matches the current out log as well as the rotated ones, whose names have more
    // text after ".out".
    kvd::FindHandle search(
        FindFirstFileW((s.LogDir() + L"\\" + s.Name() + L".out*.log").c_str(), &found));
    if (search) {
        do {
            // The size comes in two 32-bit halves. The high one is widened before the shift, since
            // a DWORD cannot be shifted by 32.
            total += (ULONGLONG(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
            DeleteFileW((s.LogDir() + L"\\" + found.cFileName).c_str());
        } while (FindNextFileW(search.get(), &found));
    }
    // At least, not exactly: line ends and rotation headers add to the server's own bytes.
    EXPECT_GE(total, ULONGLONG(bytes));
}

TEST(Faults, TwoHundredLinesPerMillisecondOnBothStreamsArriveOnceInOrder) {
    WrappedService s(L"KvdHardeningFlood");
    const unsigned long lines = 100000;
    const std::wstring timing = s.Dir() + L"\\elapsed.txt";
    ServiceConfig c;
    c.Executable = Tool();
    c.StartArgument = L"\"flood:" + std::to_wstring(lines) + L":200:" + timing + L"\"";
    c.StopArgument = L"_KILL_PROCESS_";
    StartRunning(s, c);
    // The server ends by itself after the flood; the service follows it.
    ASSERT_TRUE(WaitServiceState(s.Name(), SERVICE_STOPPED, 300000));
    const unsigned long long ms = ReadNumber(timing);
    // Guards the division, as a flood timed at 0 ms has no rate.
    std::printf("flood: %lu lines per stream in %llu ms (%.0f lines/ms per stream)\n", lines, ms,
                ms ? double(lines) / double(ms) : 0.0);

    for (const auto& stream : {std::make_pair(L"out", 'O'), std::make_pair(L"err", 'E')}) {
        std::vector<std::wstring> files;
        const std::vector<std::string> got = s.LogLines(stream.first, &files);
        SCOPED_TRACE(Narrow(stream.first));
        std::printf("  %ls: %zu lines in %zu files\n", stream.first, got.size(), files.size());
        // With the count exact, the comparison below leaves no room for an extra or a missing
        // line.
        ASSERT_EQ(got.size(), size_t(lines));
        for (size_t i = 0; i < got.size(); ++i) {
            // A letter, nine digits and the terminator need 11 characters. Entry 0 of the out log
            // must read O000000001, the last one O000100000.
            char expected[16];
            std::snprintf(expected, sizeof expected, "%c%09lu", stream.second,
                          static_cast<unsigned long>(i + 1));
            ASSERT_EQ(got[i], expected) << "at entry " << i;
        }
    }
}

}  // namespace
