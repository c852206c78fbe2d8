// The three logs as files: bytes, rotation at the cutoff, the header, failed renames.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "LogFiles.h"
#include "RotationName.h"
#include "testkit.h"

using namespace testkit;

namespace {

std::string Read(const std::wstring& path) {
    std::string bytes;
    ReadFileBytes(path, bytes);
    return bytes;
}

// Names in dir other than . and .., sorted.
std::vector<std::wstring> Names(const std::wstring& dir) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd{};
    kvd::FindHandle h(FindFirstFileW((dir + L"\\*").c_str(), &fd));
    if (!h) return names;
    do {
        const std::wstring n = fd.cFileName;
        if (n != L"." && n != L"..") names.push_back(n);
    } while (FindNextFileW(h.get(), &fd));
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring NowSuffix() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return RotationSuffix(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

// Waits for the start of a new second, so that a few steps fall into the same one.
void AtStartOfSecond() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    const WORD s = t.wSecond;
    do {
        Sleep(5);
        GetLocalTime(&t);
    } while (t.wSecond == s);
}

std::string Header(const std::wstring& path, const std::wstring& suffix) {
    return Narrow(RotationHeader(path, suffix));
}

}  // namespace

TEST(Logs, EntriesAreAnsiLinesWithCrLfAndANewLogHasNoHeader) {
    const std::wstring dir = MakeTempDir(L"logs_plain");
    const std::wstring path = dir + L"\\svc.out.log";
    SetOutLogPath(path);
    WriteOutLog(L"first");
    WriteOutLog(L"");
    WriteOutLog(L"server line\r");
    WriteOutLog(L"caf\u00e9 \u4e2d.");
    CPINFOEXW cp{};
    ASSERT_TRUE(GetCPInfoExW(CP_THREAD_ACP, 0, &cp));
    std::string want = "first\r\n\r\nserver line\r\r\n";
    if (cp.CodePage == 1252) {
        want += std::string("caf\xE9 ") + char(cp.DefaultChar[0]) + ".\r\n";
        EXPECT_EQ(Read(path), want);
    } else {
        EXPECT_EQ(Read(path).substr(0, want.size()), want) << "code page " << cp.CodePage;
    }
}

TEST(Logs, RotationStartsAtTheCutoffWithAHeaderBeforeTheEntry) {
    struct Case {
        const wchar_t* name;  // under a folder with a dot in its name
        size_t size;
        bool rotates;
    } cases[] = {
        {L"a.err.log", WrapperLogCutoff - 1, false},
        {L"b.err.log", WrapperLogCutoff, true},
        {L"c.err.log", WrapperLogCutoff + 10, true},
        {L"server", WrapperLogCutoff, true},  // no dot in the file name
    };
    for (const Case& c : cases) {
        const std::wstring dir = MakeTempDir(L"logs.rotate");
        const std::wstring path = dir + L"\\" + c.name;
        const std::string old(c.size, 'o');
        ASSERT_TRUE(WriteFileBytes(path, old));
        SetErrLogPath(path);
        const std::wstring before = NowSuffix();
        WriteErrLog(L"entry");
        const std::wstring after = NowSuffix();
        const std::vector<std::wstring> names = Names(dir);
        if (!c.rotates) {
            EXPECT_EQ(names.size(), 1u) << c.name;
            EXPECT_EQ(Read(path), old + "entry\r\n") << c.name;
            continue;
        }
        ASSERT_EQ(names.size(), 2u) << c.name;
        // The rotated file keeps the old bytes; its name carries the rotation's second.
        std::wstring suffix;
        for (const std::wstring& s : {before, after})
            if (FileExists(RotatedName(path, s))) suffix = s;
        ASSERT_FALSE(suffix.empty()) << c.name << " " << Narrow(names[0]);
        EXPECT_EQ(Read(RotatedName(path, suffix)), old) << c.name;
        EXPECT_EQ(Read(path), Header(path, suffix) + "entry\r\n") << c.name;
    }
}

TEST(Logs, EntriesOfOneBatchRotateInTheMiddleWhereTheCutoffFalls) {
    const std::wstring dir = MakeTempDir(L"logs_batch");
    const std::wstring path = dir + L"\\svc.out.log";
    const std::string old(WrapperLogCutoff - 5, 'o');
    ASSERT_TRUE(WriteFileBytes(path, old));
    SetOutLogPath(path);
    AtStartOfSecond();
    WriteLogEntries(LogKind::Out, {L"aaaa", L"bbbb", L"cccc"});
    const std::wstring suffix = NowSuffix();
    ASSERT_TRUE(FileExists(RotatedName(path, suffix)));
    EXPECT_EQ(Read(RotatedName(path, suffix)), old + "aaaa\r\n");
    EXPECT_EQ(Read(path), Header(path, suffix) + "bbbb\r\ncccc\r\n");
}

TEST(Logs, ASecondRotationInTheSameSecondIsSkippedAtOnce) {
    const std::wstring dir = MakeTempDir(L"logs_twice");
    const std::wstring path = dir + L"\\svc.wrapper.log";
    SetWrapperLogPath(path);
    AtStartOfSecond();
    ASSERT_TRUE(WriteFileBytes(path, std::string(WrapperLogCutoff, '1')));
    WriteWrapperLog(L"rotates");
    const std::wstring suffix = NowSuffix();
    const std::string second(WrapperLogCutoff, '2');
    ASSERT_TRUE(WriteFileBytes(path, second));
    const DWORD start = GetTickCount();
    WriteWrapperLog(L"stays");
    const DWORD took = GetTickCount() - start;
    ASSERT_EQ(NowSuffix(), suffix) << "the steps crossed a second; rerun";
    EXPECT_EQ(Names(dir).size(), 2u);
    EXPECT_EQ(Read(RotatedName(path, suffix)), std::string(WrapperLogCutoff, '1'));
    EXPECT_EQ(Read(path), second + "stays\r\n");
    // Five attempts with their pauses would take a quarter of a second.
    EXPECT_LT(took, 200u);
}

TEST(Logs, ExtraLogWithCutoffZeroRotatesWheneverItExists) {
    const std::wstring dir = MakeTempDir(L"logs_extra");
    const std::wstring path = dir + L"\\production.log";
    RotateLogIfNeeded(path, 0);
    EXPECT_TRUE(Names(dir).empty());  // a missing file is left missing

    ASSERT_TRUE(WriteFileBytes(path, ""));
    AtStartOfSecond();
    RotateLogIfNeeded(path, 0);
    const std::wstring suffix = NowSuffix();
    EXPECT_EQ(Names(dir).size(), 2u);
    EXPECT_EQ(Read(RotatedName(path, suffix)), "");
    EXPECT_EQ(Read(path), Header(path, suffix));

    // Below its own cutoff a file stays.
    const std::wstring big = dir + L"\\big.log";
    ASSERT_TRUE(WriteFileBytes(big, std::string(100, 'b')));
    RotateLogIfNeeded(big, 101);
    EXPECT_EQ(Read(big), std::string(100, 'b'));
    EXPECT_EQ(Names(dir).size(), 3u);
}

TEST(Logs, AFileHeldOpenByAnotherProgramKeepsGrowingUntilItCanRotate) {
    const std::wstring dir = MakeTempDir(L"logs_held");
    const std::wstring path = dir + L"\\svc.err.log";
    const std::string old(WrapperLogCutoff, 'h');
    ASSERT_TRUE(WriteFileBytes(path, old));
    const std::wstring name = L"logs_held_" + std::to_wstring(GetCurrentProcessId());
    kvd::ProcessHandles holder = Start(L"\"" + TestBinDir() + L"\\kvd_test_server.exe\" \"hold:" +
                                       path + L"\" wait:" + name);
    ASSERT_TRUE(holder.process);
    // The holder has the file open once it waits for its event.
    ASSERT_TRUE(WaitFor(10000, [&] {
        kvd::Handle ev(OpenEventW(SYNCHRONIZE, FALSE, (L"Global\\KvdTestServer." + name).c_str()));
        return bool(ev);
    }));
    SetErrLogPath(path);
    WriteErrLog(L"appended");
    EXPECT_EQ(Names(dir).size(), 1u);
    EXPECT_EQ(Read(path), old + "appended\r\n");
    // While the rename fails (tried again a second later at the earliest), the entries go
    // on into the full file.
    WriteErrLog(L"still full");
    EXPECT_EQ(Names(dir).size(), 1u);
    EXPECT_EQ(Read(path), old + "appended\r\nstill full\r\n");

    RunResult r = RunProgram(L"\"" + TestBinDir() + L"\\kvd_test_server.exe\" signal " + name);
    EXPECT_EQ(r.exitCode, 0u);
    ASSERT_EQ(WaitForSingleObject(holder.process.get(), 10000), WAIT_OBJECT_0);
    Sleep(1100);  // past the retry pause, however long the holder took to end
    WriteErrLog(L"rotated");
    EXPECT_EQ(Names(dir).size(), 2u);
    EXPECT_EQ(Read(path).substr(Read(path).size() - 9), "rotated\r\n");
}

TEST(Logs, AnAbandonedMutexDropsOneEntryAndBlocksNoLaterOne) {
    const std::wstring dir = MakeTempDir(L"logs_abandoned");
    const std::wstring path = dir + L"\\svc.out.log";
    SetOutLogPath(path);
    WriteOutLog(L"before");
    std::thread([] {
        HANDLE m = CreateMutexW(nullptr, FALSE, L"{9DEEA89A-E1FE-4547-9E45-1713CFFC986A}");
        WaitForSingleObject(m, INFINITE);
        CloseHandle(m);  // the writer's handle keeps the mutex; this thread ends owning it
    }).join();
    WriteOutLog(L"dropped");
    std::thread([] { WriteOutLog(L"other thread"); }).join();
    WriteOutLog(L"after");
    EXPECT_EQ(Read(path), "before\r\nother thread\r\nafter\r\n");
}

TEST(Logs, AnEmptyOrBadPathLosesTheEntryQuietly) {
    SetWrapperLogPath(L"");
    WriteWrapperLog(L"nowhere");
    const std::wstring dir = MakeTempDir(L"logs_bad");
    SetWrapperLogPath(dir + L"\\missing\\svc.wrapper.log");
    WriteWrapperLog(L"nowhere");
    EXPECT_TRUE(Names(dir).empty());
    // The mutex was given back: the next entry with a good path arrives.
    SetWrapperLogPath(dir + L"\\svc.wrapper.log");
    WriteWrapperLog(L"somewhere");
    EXPECT_EQ(Read(dir + L"\\svc.wrapper.log"), "somewhere\r\n");
}
