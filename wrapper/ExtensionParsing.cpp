// The optional service elements: their values and what makes a value malformed.
#include "ExtensionParsing.h"

#include "ascii_case.h"

namespace kvd {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

std::wstring Trimmed(const std::wstring& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Digits only (blanks around them allowed), from min to max.
bool ParseCount(const std::wstring& text, std::uint32_t max, std::uint32_t& value,
                std::uint32_t min = 1) {
    const std::wstring digits = Trimmed(text);
    if (digits.empty()) return false;
    std::uint64_t n = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') return false;
        n = n * 10 + std::uint64_t(c - L'0');
        if (n > max) return false;
    }
    if (n < min) return false;
    value = std::uint32_t(n);
    return true;
}

std::wstring Malformed(const std::wstring& element, const std::wstring& text,
                       const std::wstring& expected) {
    return L"Element \"" + element + L"\" (\"" + text + L"\") is not " + expected + L".";
}

// A true or false word in any letter case.
bool ParseFlag(const std::wstring& text, bool& value) {
    const std::wstring word = Trimmed(text);
    if (EqualsAsciiNoCase(word, L"true")) {
        value = true;
    } else if (EqualsAsciiNoCase(word, L"false")) {
        value = false;
    } else {
        return false;
    }
    return true;
}

const struct {
    const wchar_t* Word;
    ServerPriority Priority;
} kPriorities[] = {
    {L"idle", ServerPriority::Idle},
    {L"belownormal", ServerPriority::BelowNormal},
    {L"normal", ServerPriority::Normal},
    {L"abovenormal", ServerPriority::AboveNormal},
    {L"high", ServerPriority::High},
};

}  // namespace

const wchar_t* PriorityWord(ServerPriority priority) {
    for (const auto& p : kPriorities)
        if (p.Priority == priority) return p.Word;
    return L"";
}

bool ApplyExtension(const std::wstring& element, const std::wstring& text,
                    ServiceExtensions& extensions, std::wstring& reason) {
    const std::wstring seconds =
        L"a whole number of seconds from 1 to " + std::to_wstring(MaxExtensionSeconds);
    std::uint32_t value = 0;
    if (element == L"stoptimeout" || element == L"restartdelay" || element == L"ctrlctimeout") {
        if (!ParseCount(text, MaxExtensionSeconds, value)) {
            reason = Malformed(element, text, seconds);
            return false;
        }
        (element == L"stoptimeout"    ? extensions.StopTimeout
         : element == L"restartdelay" ? extensions.RestartDelay
                                      : extensions.CtrlCTimeout) = value;
        return true;
    }
    if (element == L"logretention") {
        if (!ParseCount(text, 0xFFFFFFFFu, value)) {
            reason = Malformed(element, text, L"a whole number of files from 1 to 4294967295");
            return false;
        }
        extensions.LogRetention = value;
        return true;
    }
    if (element == L"killtree" || element == L"dailylogs" || element == L"eventlog") {
        bool flag = false;
        if (!ParseFlag(text, flag)) {
            reason = Malformed(element, text, L"\"true\" or \"false\"");
            return false;
        }
        (element == L"killtree"    ? extensions.KillTree
         : element == L"dailylogs" ? extensions.DailyLogs
                                   : extensions.EventLog) = flag;
        return true;
    }
    if (element == L"logsizecutoff") {
        if (!ParseCount(text, 0xFFFFFFFFu, value, MinLogSizeCutoff)) {
            reason = Malformed(element, text, L"a whole number of bytes from 65536 to 4294967295");
            return false;
        }
        extensions.LogSizeCutoff = value;
        return true;
    }
    if (element == L"priority") {
        // Realtime is refused: a server at that class can starve the system's own input.
        const std::wstring word = Trimmed(text);
        for (const auto& p : kPriorities) {
            if (EqualsAsciiNoCase(word, p.Word)) {
                extensions.Priority = p.Priority;
                return true;
            }
        }
        reason = Malformed(element, text,
                           L"one of \"idle\", \"belownormal\", \"normal\", \"abovenormal\" "
                           L"and \"high\"");
        return false;
    }
    if (element == L"stdin") {
        if (!EqualsAsciiNoCase(Trimmed(text), L"nul")) {
            reason = Malformed(element, text, L"\"nul\"");
            return false;
        }
        extensions.StdinNul = true;
        return true;
    }
    reason = L"Element \"" + element + L"\" is no optional service element.";
    return false;
}

}  // namespace kvd
