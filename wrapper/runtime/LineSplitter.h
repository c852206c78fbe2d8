// Splitting captured output into lines; plain string rules, no Windows calls.
#pragma once

#include <cstring>
#include <string>
#include <vector>

// Collects text chunk by chunk and hands out every text before a line feed as one
// line. A carriage return before the line feed stays at the end of the line. Text that
// never meets a line feed is handed out in pieces of MaxPendingChars, so a server that
// writes without end cannot exhaust the wrapper's memory.
class LineSplitter {
public:
    static constexpr size_t MaxPendingChars = size_t(16) << 20;

    // Appends a chunk and moves every complete line into lines (appended).
    void Feed(const std::wstring& chunk, std::vector<std::wstring>& lines) {
        Feed(chunk.data(), chunk.size(), lines);
    }
    void Feed(const wchar_t* chunk, size_t count, std::vector<std::wstring>& lines);
    // The same for bytes that are all below 0x80, which are one character each, the same,
    // in every ANSI code page: a line that lies wholly in the chunk goes to
    // bytes(offset, size) as it stands, with no wide copy; a line that completes earlier
    // text, and a piece of text that meets no line feed, go to text(line). Lines come out
    // in the order Feed would give them.
    template <typename Bytes, typename Text>
    void FeedAscii(const char* chunk, size_t count, Bytes bytes, Text text);
    // At end of data: the text after the last line feed, if any, as a last line.
    bool Finish(std::wstring& line);

private:
    std::wstring Pending;
};

template <typename Bytes, typename Text>
void LineSplitter::FeedAscii(const char* chunk, size_t count, Bytes bytes, Text text) {
    size_t start = 0;
    while (start < count) {
        const void* found = std::memchr(chunk + start, '\n', count - start);
        if (found == nullptr) break;
        const size_t lf = static_cast<size_t>(static_cast<const char*>(found) - chunk);
        if (Pending.empty()) {
            bytes(start, lf - start);
        } else {
            Pending.append(chunk + start, chunk + lf);
            text(Pending);
            Pending.clear();
        }
        start = lf + 1;
    }
    Pending.append(chunk + start, chunk + count);
    while (Pending.size() >= MaxPendingChars) {
        text(Pending.substr(0, MaxPendingChars));
        Pending.erase(0, MaxPendingChars);
    }
}

// True when every byte is below 0x80.
bool IsAscii(const char* bytes, size_t count);

// The number of leading bytes that end on a character boundary: a lead byte of a
// double-byte character at the very end is held back for the next read.
// isLead[b] tells whether byte value b starts a double-byte character. A line feed or
// carriage return is never a character's second byte: a lead byte before one stands alone.
size_t CompleteCharsLength(const char* bytes, size_t count, const bool (&isLead)[256]);
// The leading bytes that one conversion may take: up to and including the first lead byte
// that stands before a line feed or carriage return (which a conversion would take as its
// second byte), else all. Converted piece by piece, lines are as the bytes split them.
size_t DoubleBytePieceLength(const char* bytes, size_t count, const bool (&isLead)[256]);
// The same for UTF-8: a sequence that the read cut short (at most three bytes, begun by
// a lead byte) is held back; anything else is left to the conversion as it stands.
size_t CompleteUtf8Length(const char* bytes, size_t count);
