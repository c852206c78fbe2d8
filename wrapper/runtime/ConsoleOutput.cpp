// The wrapper's own standard output and error.
#include "ConsoleOutput.h"

#include <algorithm>

#include "LogFiles.h"

// Expands the line feeds first, so that both ways out send the same text, then lets GetConsoleMode
// choose between them, since it succeeds only on a console handle. With no usable handle or no
// text nothing is written, and a failed write drops the rest without a report.
void WriteConsoleText(DWORD stdHandle, const std::wstring& text) {
    const HANDLE out = GetStdHandle(stdHandle);
    if (out == nullptr || out == INVALID_HANDLE_VALUE || text.empty()) return;
    std::wstring lines;
    lines.reserve(text.size() + text.size() / 16);
    for (wchar_t c : text) {
        if (c == L'\n') lines += L'\r';
        lines += c;
    }
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        // In pieces: older consoles refuse very large writes.
        for (size_t done = 0; done < lines.size();) {
            const DWORD piece = static_cast<DWORD>(std::min<size_t>(lines.size() - done, 8192));
            DWORD written = 0;
            if (!WriteConsoleW(out, lines.data() + done, piece, &written, nullptr) || written == 0)
                return;
            done += written;
        }
        return;
    }
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0) codePage = GetOEMCP();
    const std::string bytes = ToCodePage(lines, codePage);
    for (size_t done = 0; done < bytes.size();) {
        DWORD written = 0;
        // A pipe may take fewer bytes than offered, so the loop resumes after those written; zero
        // written has to end it, or it would never finish.
        if (!WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                       nullptr) ||
            written == 0)
            return;
        done += written;
    }
}
