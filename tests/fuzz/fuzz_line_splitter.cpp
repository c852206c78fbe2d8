// Splitting captured output into lines: the same bytes fed in any chunk sizes give the same
// lines, each without its line feed (a carriage return before it stays), a double-byte
// character or a UTF-8 sequence is never cut in two, and no line feed or carriage return is
// ever taken as a double-byte character's second byte. Chunks of bytes below 0x80, fed as
// they are on every other read, give the lines their wide form gives.
#include <algorithm>
#include <cstdlib>

#include "fuzz_common.h"
#include "runtime/LineSplitter.h"

namespace {
std::vector<std::wstring> Reference(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t lf; (lf = text.find(L'\n', start)) != std::wstring::npos; start = lf + 1)
        lines.push_back(text.substr(start, lf - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first bytes steer the chunk sizes and which bytes count as lead bytes.
    const uint8_t seedChunk = data[0];
    const uint8_t leadStart = data[1];
    data += 2;
    size -= 2;
    // A lead-byte value of 1 selects the UTF-8 rules instead of a double-byte code page.
    const bool utf8 = leadStart == 1;
    bool isLead[256] = {};
    for (int b = leadStart; b < 256 && leadStart >= 0x80; ++b) isLead[b] = b < leadStart + 32;

    // Converted piece by piece by a converter that takes any byte after a lead byte as its
    // second one (as the system's does), the bytes keep every line feed and carriage return.
    if (!utf8) {
        size_t feeds = 0, returns = 0, pos = 0;
        while (pos < size) {
            const char* piece = reinterpret_cast<const char*>(data) + pos;
            const size_t length = DoubleBytePieceLength(piece, size - pos, isLead);
            if (length == 0 || length > size - pos) std::abort();
            for (size_t i = 0; i < length; ++i) {
                if (isLead[uint8_t(piece[i])] && i + 1 < length) {
                    ++i;  // a pair: its second byte is no line end of its own
                    continue;
                }
                feeds += piece[i] == '\n';
                returns += piece[i] == '\r';
            }
            pos += length;
        }
        if (feeds != size_t(std::count(data, data + size, uint8_t('\n'))) ||
            returns != size_t(std::count(data, data + size, uint8_t('\r'))))
            std::abort();
    }

    std::wstring all;
    for (size_t i = 0; i < size; ++i) all.push_back(data[i] == 0xFF ? L'\n' : wchar_t(data[i]));

    // Byte reads of varying size, carrying a trailing lead byte over as the reader does.
    LineSplitter splitter;
    std::vector<std::wstring> lines;
    std::string carry;
    size_t pos = 0, n = 0;
    while (pos < size) {
        const size_t chunk = 1 + (size_t(seedChunk) * 7 + n++ * 13) % 97;
        std::string bytes = carry + std::string(reinterpret_cast<const char*>(data) + pos,
                                                std::min(chunk, size - pos));
        pos += std::min(chunk, size - pos);
        const size_t complete = utf8 ? CompleteUtf8Length(bytes.data(), bytes.size())
                                     : CompleteCharsLength(bytes.data(), bytes.size(), isLead);
        if (complete > bytes.size() || bytes.size() - complete > (utf8 ? 3u : 1u)) std::abort();
        // What is held back is the start of a sequence that more bytes would complete.
        if (utf8 && complete < bytes.size()) {
            const uint8_t lead = uint8_t(bytes[complete]);
            const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (lead < 0xC2 || lead > 0xF4 || bytes.size() - complete >= need) std::abort();
            for (size_t i = complete + 1; i < bytes.size(); ++i)
                if ((uint8_t(bytes[i]) & 0xC0) != 0x80) std::abort();
        }
        carry = bytes.substr(complete);
        if (n % 2 == 1 && IsAscii(bytes.data(), complete)) {
            splitter.FeedAscii(
                bytes.data(), complete,
                [&](size_t offset, size_t count) {
                    lines.emplace_back(bytes.begin() + std::ptrdiff_t(offset),
                                       bytes.begin() + std::ptrdiff_t(offset + count));
                },
                [&](const std::wstring& line) { lines.push_back(line); });
            continue;
        }
        std::wstring wide;
        for (size_t i = 0; i < complete; ++i)
            wide.push_back(uint8_t(bytes[i]) == 0xFF ? L'\n' : wchar_t(uint8_t(bytes[i])));
        splitter.Feed(wide, lines);
    }
    std::wstring rest;
    for (char c : carry) rest.push_back(uint8_t(c) == 0xFF ? L'\n' : wchar_t(uint8_t(c)));
    splitter.Feed(rest, lines);
    std::wstring last;
    if (splitter.Finish(last)) lines.push_back(last);
    if (lines != Reference(all)) std::abort();
    return 0;
}
