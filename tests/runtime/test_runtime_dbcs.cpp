// Capture in a double-byte code page (run with a Japanese locale): a character whose two
// bytes arrive in separate reads is converted whole.
#include <gtest/gtest.h>

#include "runtime/LogFiles.h"
#include "runtime/ProcessRunner.h"
#include "testkit.h"

using namespace testkit;

TEST(DoubleByte, ACharacterSplitAcrossReadsArrivesWhole) {
    if (ThreadAnsiCodePage() != 932) GTEST_SKIP() << "needs code page 932";
    const std::wstring dir = MakeTempDir(L"dbcs");
    SetOutLogPath(dir + L"\\srv.out.log");
    // The lead byte 82 comes alone; its trail byte A0 a moment later (U+3042).
    const std::wstring server = L"\"" + TestBinDir() + L"\\kvd_test_server.exe\"";
    EXPECT_EQ(RunProcess(nullptr, server + L" outhex:4182 sleep:500 outhex:a00d0a", nullptr,
                         nullptr, true, OutputSink::Logs),
              0u);
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(dir + L"\\srv.out.log", bytes));
    EXPECT_EQ(bytes, "A\x82\xA0\r\r\n");
    // Entries are written in the same code page.
    WriteOutLog(L"\u3042\u4e00");
    ASSERT_TRUE(ReadFileBytes(dir + L"\\srv.out.log", bytes));
    EXPECT_EQ(bytes, "A\x82\xA0\r\r\n\x82\xA0\x88\xEA\r\n");
}
