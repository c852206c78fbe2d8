// Splitting captured output into lines.
#include "runtime/LineSplitter.h"

#include <cstdint>
#include <cwchar>

// Cuts text at line feeds and keeps the unfinished tail in Pending between calls until Finish
// takes it at end of data. The byte helpers serve the step before: two hold back a character that
// a read cut short, one bounds a single conversion, and IsAscii finds bytes that need none.
// Held-back bytes must come again in front of the next read.
void LineSplitter::Feed(const wchar_t* chunk, size_t count, std::vector<std::wstring>& lines) {
    size_t start = 0;
    while (start < count) {
        const wchar_t* found = std::wmemchr(chunk + start, L'\n', count - start);
        if (found == nullptr) break;
        const size_t lf = static_cast<size_t>(found - chunk);
        if (Pending.empty()) {
            lines.emplace_back(chunk + start, lf - start);
        } else {
            Pending.append(chunk + start, lf - start);
            lines.push_back(std::move(Pending));
            // A moved-from string has an unspecified value, so it is emptied before reuse.
            Pending.clear();
        }
        start = lf + 1;
    }
    if (start < count) Pending.append(chunk + start, count - start);
    // Text of exactly MaxPendingChars goes out at once, so a line feed arriving next yields an
    // empty line.
    while (Pending.size() >= MaxPendingChars) {
        lines.emplace_back(Pending, 0, MaxPendingChars);
        Pending.erase(0, MaxPendingChars);
    }
}

bool LineSplitter::Finish(std::wstring& line) {
    if (Pending.empty()) return false;
    line = std::move(Pending);
    Pending.clear();
    return true;
}

namespace {
bool EndsLine(char c) { return c == '\n' || c == '\r'; }
}  // namespace

size_t CompleteCharsLength(const char* bytes, size_t count, const bool (&isLead)[256]) {
    size_t i = 0;
    while (i < count) {
        if (isLead[static_cast<unsigned char>(bytes[i])]) {
            if (i + 1 == count) return i;  // the trail byte comes with the next read
            i += EndsLine(bytes[i + 1]) ? 1 : 2;
        } else {
            ++i;
        }
    }
    return count;
}

size_t DoubleBytePieceLength(const char* bytes, size_t count, const bool (&isLead)[256]) {
    size_t i = 0;
    while (i < count) {
        if (isLead[static_cast<unsigned char>(bytes[i])] && i + 1 < count) {
            // The lead byte is included, so the next piece starts at the line break and a caller's
            // loop advances.
            if (EndsLine(bytes[i + 1])) return i + 1;
            i += 2;
        } else {
            ++i;
        }
    }
    return count;
}

size_t CompleteUtf8Length(const char* bytes, size_t count) {
    // Back over the continuation bytes at the end to the byte that begins their sequence.
    size_t start = count;
    // Three steps back suffice, as a sequence has at most four bytes.
    while (start > 0 && count - start < 3 &&
           (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0) return count;
    const unsigned char lead = static_cast<unsigned char>(bytes[start - 1]);
    size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length == 0) return count;  // no lead byte: nothing to wait for
    // With count 10 and E2 82 at the end, the lead is at 8; two of three bytes are there, so 8 is
    // returned.
    return count - (start - 1) < length ? start - 1 : count;
}

bool IsAscii(const char* bytes, size_t count) {
    // Eight bytes at a time: a captured flood is megabytes a second.
    const std::uint64_t high = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        // Copying avoids an unaligned read.
        std::memcpy(&word, bytes + i, sizeof word);
        if (word & high) return false;
    }
    for (; i < count; ++i)
        if (static_cast<unsigned char>(bytes[i]) & 0x80) return false;
    return true;
}
