// The wrapper's own standard output and error.
#include "runtime/ConsoleOutput.h"

#include <algorithm>

#include "runtime/LogFiles.h"
#include "win/write_all.h"

// Expands line feeds to CR LF first, then lets GetConsoleMode pick the route: a console takes the
// UTF-16 text directly, anything else gets bytes in a code page.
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
            // A call that succeeds but writes nothing also ends the loop, which would otherwise
            // never advance.
            if (!WriteConsoleW(out, lines.data() + done, piece, &written, nullptr) || written == 0)
                return;
            // A short write resumes at the first unwritten character.
            done += written;
        }
        return;
    }
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0) codePage = GetOEMCP();
    kvd::WriteAll(out, ToCodePage(lines, codePage));
}
