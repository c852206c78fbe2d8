// Splitting captured output into lines; plain string rules, no Windows calls.
#pragma once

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
    void Feed(const std::wstring& chunk, std::vector<std::wstring>& lines);
    // At end of data: the text after the last line feed, if any, as a last line.
    bool Finish(std::wstring& line);

private:
    std::wstring Pending;
};

// The number of leading bytes that end on a character boundary: a lead byte of a
// double-byte character at the very end is held back for the next read.
// isLead[b] tells whether byte value b starts a double-byte character.
size_t CompleteCharsLength(const char* bytes, size_t count, const bool (&isLead)[256]);
// The same for UTF-8: a sequence that the read cut short (at most three bytes, begun by
// a lead byte) is held back; anything else is left to the conversion as it stands.
size_t CompleteUtf8Length(const char* bytes, size_t count);
