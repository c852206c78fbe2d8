// Rotated names, headers and line splitting.
#include <gtest/gtest.h>

#include "LineSplitter.h"
#include "RotationName.h"

TEST(RotationName, SuffixGoesBeforeTheFileNamesLastDot) {
    const std::wstring suffix = RotationSuffix(2024, 3, 15, 14, 30, 5);
    EXPECT_EQ(suffix, L"_20240315_143005");
    struct Case {
        const wchar_t* path;
        const wchar_t* rotated;
    } cases[] = {
        {L"D:\\Logs\\web13000.err.log", L"D:\\Logs\\web13000.err_20240315_143005.log"},
        {L"D:\\Logs.old\\server", L"D:\\Logs.old\\server_20240315_143005"},
        {L"server", L"server_20240315_143005"},
        {L"server.log", L"server_20240315_143005.log"},
        {L"D:\\Logs\\.log", L"D:\\Logs\\_20240315_143005.log"},
        {L"D:\\Logs\\trail.", L"D:\\Logs\\trail_20240315_143005."},
    };
    for (const Case& c : cases) EXPECT_EQ(RotatedName(c.path, suffix), c.rotated) << c.path;
    EXPECT_EQ(RotationSuffix(999, 1, 2, 0, 0, 9), L"_09990102_000009");
}

TEST(RotationName, HeaderNamesThePathAndTheSuffix) {
    EXPECT_EQ(RotationHeader(L"D:\\Logs\\web13000.err.log", L"_20240315_143005"),
              L"Log file: \"D:\\Logs\\web13000.err.log\" created at _20240315_143005.");
}

TEST(LineSplitter, SplitsOnLineFeedsAcrossChunksAndKeepsCarriageReturns) {
    LineSplitter s;
    std::vector<std::wstring> lines;
    s.Feed(L"a\r\nb\r", lines);
    s.Feed(L"\n", lines);
    s.Feed(L"", lines);
    s.Feed(L"\n\nlong", lines);
    s.Feed(L"er", lines);
    s.Feed(L" line\nrest", lines);
    const std::vector<std::wstring> want = {L"a\r", L"b\r", L"", L"", L"longer line"};
    EXPECT_EQ(lines, want);
    std::wstring last;
    ASSERT_TRUE(s.Finish(last));
    EXPECT_EQ(last, L"rest");
    EXPECT_FALSE(s.Finish(last));
}

TEST(LineSplitter, HoldsBackOnlyALeadByteAtTheEnd) {
    bool lead[256] = {};
    for (int b = 0x81; b <= 0x9F; ++b) lead[b] = true;
    struct Case {
        const char* bytes;
        size_t count, complete;
    } cases[] = {
        {"abc", 3, 3},          {"ab\x82", 3, 2},  // lead byte last: held back
        {"ab\x82\xA0", 4, 4},                      // a whole pair
        {"\x82\x82", 2, 2},                        // a trail byte that looks like a lead byte
        {"\x82\x82\x82", 3, 2}, {"", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompleteCharsLength(c.bytes, c.count, lead), c.complete) << c.count;
}
