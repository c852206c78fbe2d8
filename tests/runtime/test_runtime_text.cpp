// Rotated names, headers and line splitting.
#include <gtest/gtest.h>

#include "runtime/LineSplitter.h"
#include "runtime/RotationName.h"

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

// Bytes below 0x80 fed as they are give the lines that their wide form gives, also when
// the two ways take turns on one splitter (a line begun in a plain read and ended in one
// that needed converting, and the reverse).
TEST(LineSplitter, PlainBytesGiveTheLinesTheirWideFormGives) {
    struct Chunk {
        bool plain;
        const char* text;  // wide chunks are widened byte by byte
    };
    const std::vector<std::vector<Chunk>> cases = {
        {{true, "a\r\nb\r\n"}},
        {{true, "no line feed"}, {true, " yet\n"}},
        {{false, "begun wide "}, {true, "ended plain\nnext\n"}},
        {{true, "begun plain "}, {false, "ended wide\n"}, {true, "\n\n"}},
        {{true, ""}, {true, "\n"}, {false, ""}, {true, "rest"}},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        LineSplitter plain, wide;
        std::vector<std::wstring> got, want;
        for (const Chunk& c : cases[n]) {
            const std::string bytes(c.text);
            const std::wstring widened(bytes.begin(), bytes.end());
            wide.Feed(widened, want);
            if (!c.plain) {
                plain.Feed(widened, got);
                continue;
            }
            plain.FeedAscii(
                bytes.data(), bytes.size(),
                [&](size_t offset, size_t size) {
                    got.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
                },
                [&](const std::wstring& line) { got.push_back(line); });
        }
        std::wstring lastGot, lastWant;
        EXPECT_EQ(plain.Finish(lastGot), wide.Finish(lastWant)) << n;
        EXPECT_EQ(got, want) << n;
        EXPECT_EQ(lastGot, lastWant) << n;
    }
}

// Text without a line feed comes out in pieces of the pending bound, plain or wide.
TEST(LineSplitter, PlainBytesWithoutLineFeedComeOutInBoundedPieces) {
    const std::string chunk(LineSplitter::MaxPendingChars / 2 + 3, 'x');
    LineSplitter s;
    std::vector<size_t> sizes;
    size_t plainLines = 0;
    for (int i = 0; i < 3; ++i)
        s.FeedAscii(
            chunk.data(), chunk.size(), [&](size_t, size_t) { ++plainLines; },
            [&](const std::wstring& line) { sizes.push_back(line.size()); });
    EXPECT_EQ(plainLines, 0u);
    EXPECT_EQ(sizes, std::vector<size_t>{LineSplitter::MaxPendingChars});
    std::wstring last;
    ASSERT_TRUE(s.Finish(last));
    EXPECT_EQ(last.size(), 3 * chunk.size() - LineSplitter::MaxPendingChars);
}

TEST(LineSplitter, IsAsciiLooksAtEveryByte) {
    std::string bytes(37, 'a');
    EXPECT_TRUE(IsAscii(bytes.data(), bytes.size()));
    EXPECT_TRUE(IsAscii(bytes.data(), 0));
    for (size_t at : {size_t(0), size_t(7), size_t(8), size_t(31), size_t(32), size_t(36)}) {
        std::string one = bytes;
        one[at] = '\x80';
        EXPECT_FALSE(IsAscii(one.data(), one.size())) << at;
        EXPECT_TRUE(IsAscii(one.data(), at)) << at;
    }
    const std::string low("\0\x7F\n\r", 4);
    EXPECT_TRUE(IsAscii(low.data(), low.size()));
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
        // A line feed or carriage return is never a second byte: the lead byte stands alone.
        {"ab\x82\n", 4, 4},     {"\x82\r", 2, 2}, {"\x82\r\x82", 3, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompleteCharsLength(c.bytes, c.count, lead), c.complete) << c.count;
}

TEST(LineSplitter, ConversionPiecesEndAtALeadByteBeforeALineEnd) {
    bool lead[256] = {};
    for (int b = 0x81; b <= 0x9F; ++b) lead[b] = true;
    struct Case {
        const char* bytes;
        size_t count, piece;
    } cases[] = {
        {"B\x82\nCD\r\n", 7, 2},  // 42 82 | 0A ...
        {"B\x82\r\n", 4, 2},       // 42 82 | 0D 0A
        {"\x82\xA0\n\x82", 4, 4},  // a whole pair, the line feed its own; a last lead byte
        {"\x82\x82\n", 3, 3},      // 82 82 is a pair: the line feed follows a whole character
        {"ab\r\ncd", 6, 6},        {"", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DoubleBytePieceLength(c.bytes, c.count, lead), c.piece) << c.count;
}
