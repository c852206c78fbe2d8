// Splitting captured output into lines.
#include "LineSplitter.h"

void LineSplitter::Feed(const std::wstring& chunk, std::vector<std::wstring>& lines) {
    size_t start = 0;
    for (;;) {
        const size_t lf = chunk.find(L'\n', start);
        if (lf == std::wstring::npos) break;
        if (Pending.empty()) {
            lines.emplace_back(chunk, start, lf - start);
        } else {
            Pending.append(chunk, start, lf - start);
            lines.push_back(std::move(Pending));
            Pending.clear();
        }
        start = lf + 1;
    }
    Pending.append(chunk, start, std::wstring::npos);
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

size_t CompleteCharsLength(const char* bytes, size_t count, const bool (&isLead)[256]) {
    size_t i = 0;
    while (i < count) {
        if (isLead[static_cast<unsigned char>(bytes[i])]) {
            if (i + 1 == count) return i;  // the trail byte comes with the next read
            i += 2;
        } else {
            ++i;
        }
    }
    return count;
}
