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

namespace {

// The elements that hold a whole number, and those that hold true or false.
const struct {
    const wchar_t* Name;
    std::uint32_t ServiceExtensions::*Member;
    std::uint32_t Min, Max;
    const wchar_t* Unit;
} kCounts[] = {
    {L"stoptimeout", &ServiceExtensions::StopTimeout, 1, MaxExtensionSeconds, L"seconds"},
    {L"restartdelay", &ServiceExtensions::RestartDelay, 1, MaxExtensionSeconds, L"seconds"},
    {L"ctrlctimeout", &ServiceExtensions::CtrlCTimeout, 1, MaxExtensionSeconds, L"seconds"},
    {L"logretention", &ServiceExtensions::LogRetention, 1, 0xFFFFFFFFu, L"files"},
    {L"logsizecutoff", &ServiceExtensions::LogSizeCutoff, MinLogSizeCutoff, 0xFFFFFFFFu, L"bytes"},
};

const struct {
    const wchar_t* Name;
    bool ServiceExtensions::*Member;
} kFlags[] = {
    {L"killtree", &ServiceExtensions::KillTree},
    {L"dailylogs", &ServiceExtensions::DailyLogs},
    {L"eventlog", &ServiceExtensions::EventLog},
};

}  // namespace

bool ApplyExtension(const std::wstring& element, const std::wstring& text,
                    ServiceExtensions& extensions, std::wstring& reason) {
    for (const auto& c : kCounts) {
        if (element != c.Name) continue;
        std::uint32_t value = 0;
        if (!ParseCount(text, c.Max, value, c.Min)) {
            reason = Malformed(element, text,
                               std::wstring(L"a whole number of ") + c.Unit + L" from " +
                                   std::to_wstring(c.Min) + L" to " + std::to_wstring(c.Max));
            return false;
        }
        extensions.*c.Member = value;
        return true;
    }
    for (const auto& f : kFlags) {
        if (element != f.Name) continue;
        bool flag = false;
        if (!ParseFlag(text, flag)) {
            reason = Malformed(element, text, L"\"true\" or \"false\"");
            return false;
        }
        extensions.*f.Member = flag;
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
