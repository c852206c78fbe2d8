// Capture in a double-byte code page (run in a prefix of its own with a Japanese locale): a
// character whose two bytes arrive in separate reads is converted whole, and a line feed or
// carriage return is never taken as the second byte of a character, in the runner and in the
// wrapper run by the service manager.
#include <gtest/gtest.h>

#include "runtime/LogFiles.h"
#include "runtime/ProcessRunner.h"
#include "testkit.h"
#include "wrapped_service.h"

using namespace testkit;

namespace {

std::wstring TestServer() { return TestBinDir() + L"\\kvd_test_server.exe"; }

// What the server writes (test server actions) and the output log's bytes it must give.
struct Output {
    const char* what;
    const wchar_t* actions;
    const char* log;
};
// 82 is a lead byte in code page 932; alone it converts to U+30FB, written back as 81 45.
const Output kOutputs[] = {
    {"a character split across reads", L"outhex:4182 sleep:500 outhex:a00d0a", "A\x82\xA0\r\r\n"},
    {"a lead byte before a line feed", L"outhex:42820a43440d0a", "B\x81\x45\r\nCD\r\r\n"},
    {"the same in two reads", L"outhex:4282 sleep:500 outhex:0a43440d0a", "B\x81\x45\r\nCD\r\r\n"},
    {"a lead byte before CR LF", L"outhex:42820d0a44", "B\x81\x45\r\r\nD\r\n"},
    {"the same, the line feed in the next read", L"outhex:42820d sleep:500 outhex:0a44",
     "B\x81\x45\r\r\nD\r\n"},
    {"a lead byte ending the output", L"outhex:4582", "E\x81\x45\r\n"},
};

}  // namespace

TEST(DoubleByte, TheCodePageIs932) { ASSERT_EQ(ThreadAnsiCodePage(), 932u); }

TEST(DoubleByte, TheRunnerSplitsLinesBeforeItConverts) {
    ASSERT_EQ(ThreadAnsiCodePage(), 932u);
    for (const Output& o : kOutputs) {
        SCOPED_TRACE(o.what);
        const std::wstring dir = MakeTempDir(L"dbcs");
        SetOutLogPath(dir + L"\\srv.out.log");
        EXPECT_EQ(RunProcess(nullptr, L"\"" + TestServer() + L"\" " + o.actions, nullptr, nullptr,
                             true, OutputSink::Logs),
                  0u);
        std::string bytes;
        ASSERT_TRUE(ReadFileBytes(dir + L"\\srv.out.log", bytes));
        EXPECT_EQ(bytes, o.log);
    }
    // Entries are written in the same code page.
    const std::wstring dir = MakeTempDir(L"dbcs");
    SetOutLogPath(dir + L"\\srv.out.log");
    WriteOutLog(L"\u3042\u4e00");
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(dir + L"\\srv.out.log", bytes));
    EXPECT_EQ(bytes, "\x82\xA0\x88\xEA\r\n");
}

// The same outputs from a server that the wrapper runs as a service: as many entries as the
// server wrote lines.
TEST(DoubleByte, TheServiceLogsAsManyEntriesAsTheServerWroteLines) {
    ASSERT_EQ(ThreadAnsiCodePage(), 932u);
    for (const Output& o : kOutputs) {
        SCOPED_TRACE(o.what);
        WrappedService s(L"KvdDbcsLines");
        ServiceConfig c;
        c.Executable = TestServer();
        c.StartArgument = o.actions;
        c.StopArgument = L"_KILL_PROCESS_";
        ASSERT_EQ(s.Install(c), 0u);
        ASSERT_EQ(s.Start(), 0u);
        ASSERT_TRUE(WaitServiceState(s.Name(), SERVICE_STOPPED, 30000));
        EXPECT_EQ(s.Read(L"out"), o.log);
    }
}
