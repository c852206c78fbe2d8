// The wrapper under a UTF-8 system code page (run in a prefix of its own with a locale
// that has no ANSI code page): no entry is blanked, a character split across two reads
// arrives whole, and the console shows every character of a service name.
#include <gtest/gtest.h>

#include <windows.h>

#include "hardening_tool.h"
#include "testkit.h"
#include "wrapped_service.h"

using namespace testkit;
using hardening::Tool;

namespace {
std::wstring TestServer() { return TestBinDir() + L"\\kvd_test_server.exe"; }
}  // namespace

TEST(Utf8, TheSystemCodePagesAreUtf8) {
    ASSERT_EQ(GetACP(), 65001u) << "the locale did not give a UTF-8 code page";
    ASSERT_EQ(GetOEMCP(), 65001u);
}

TEST(Utf8, EntriesWithLongSequencesAndSplitSequencesArriveWhole) {
    ASSERT_EQ(GetACP(), 65001u);
    WrappedService s(L"KvdUtf8Logs");
    ServiceConfig c;
    c.Executable = TestServer();
    // "€" is three bytes, "𝄞" four (a line of them needs more than two bytes per UTF-16
    // unit); the second line's "€" comes in two reads.
    c.StartArgument =
        L"\"out:\u20ac\u20ac\u20ac \U0001D11E\" outhex:41e282 sleep:500 outhex:ac0d0a";
    c.StopArgument = L"_KILL_PROCESS_";
    ASSERT_EQ(s.Install(c), 0u);
    ASSERT_EQ(s.Start(), 0u);
    ASSERT_TRUE(WaitServiceState(s.Name(), SERVICE_STOPPED, 20000));
    EXPECT_EQ(s.LogLines(L"out"),
              (std::vector<std::string>{"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC \xF0\x9D\x84\x9E",
                                        "A\xE2\x82\xAC"}));
    const std::vector<std::string> wrapper = s.LogLines(L"wrapper");
    ASSERT_GE(wrapper.size(), 3u);
    EXPECT_EQ(wrapper[2], "Starting Server. Commmand Line = \"\"" + Narrow(c.Executable) + "\" " +
                              Narrow(c.StartArgument) + "\".");
}

TEST(Utf8, TheConsoleShowsTheWholeServiceName) {
    ASSERT_EQ(GetACP(), 65001u);
    WrappedService s(L"Dienst\u20acX");
    ServiceConfig c;
    c.Executable = Tool();
    c.StartArgument = L"ticks:200:KvdUtf8DienstEv";
    c.StopArgument = L"signal:KvdUtf8DienstEv";
    ASSERT_EQ(s.Install(c), 0u);
    const RunResult r = RunProgram(L"\"" + s.Exe() + L"\" start", 60000);
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    const std::string announced =
        "\r\nStart Command Given. Executing \"sc.exe start \"Dienst\xE2\x82\xACX\"\".\r\n\r\n";
    EXPECT_EQ(r.out.substr(0, announced.size()), announced);
    EXPECT_TRUE(WaitServiceState(s.Name(), SERVICE_RUNNING, 20000));
    // RUNNING comes before the server is made: a stop command run before the server's event
    // exists sets nothing, and the stop would wait for a server that never ends.
    ASSERT_TRUE(WaitFor(20000, [&] { return s.Count(L"out", "KvdUtf8DienstEv tick") > 0; }))
        << "the server never ticked";
    EXPECT_EQ(ControlServiceCode(s.Name(), SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(WaitServiceState(s.Name(), SERVICE_STOPPED, 20000));
}
