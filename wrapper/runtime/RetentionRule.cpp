// Which rotated files of a log are beyond the number kept.
#include "runtime/RetentionRule.h"

#include <algorithm>
#include <utility>

#include "ascii_case.h"

namespace {

// Does no checking of its own: the characters must be digits and lie inside s, which IsStamp makes
// sure of before it calls this.
unsigned Number(const std::wstring& s, std::size_t at, std::size_t count) {
    unsigned n = 0;
    for (std::size_t i = 0; i < count; ++i) n = n * 10 + unsigned(s[at + i] - L'0');
    return n;
}

// "YYYYMMDD_HHMMSS" as the local-time suffix writes it, with every field in its range.
bool IsStamp(const std::wstring& s, std::size_t at) {
    // Index 8 is the underscore between date and time; the caller has to guarantee 15 characters
    // from at on.
    for (std::size_t i = 0; i < 15; ++i) {
        const wchar_t c = s[at + i];
        if (i == 8 ? c != L'_' : (c < L'0' || c > L'9')) return false;
    }
    // The day is not checked against the month, so 20240231_000000 passes; the year may be any
    // four digits.
    const unsigned month = Number(s, at + 4, 2), day = Number(s, at + 6, 2);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && Number(s, at + 9, 2) <= 23 &&
           Number(s, at + 11, 2) <= 59 && Number(s, at + 13, 2) <= 59;
}

}  // namespace

bool IsRotatedNameOf(const std::wstring& logName, const std::wstring& candidate,
                     std::wstring& stamp) {
    const std::size_t dot = logName.rfind(L'.');
    const std::wstring stem = dot == std::wstring::npos ? logName : logName.substr(0, dot);
    const std::wstring extension = dot == std::wstring::npos ? L"" : logName.substr(dot);
    // The suffix is 16 characters long, an underscore and the 15 of the stamp. Testing the length
    // first keeps every index below in range.
    if (candidate.size() != logName.size() + 16) return false;
    if (!kvd::MatchesAsciiNoCaseAt(candidate, 0, stem) || candidate[stem.size()] != L'_')
        return false;
    if (!IsStamp(candidate, stem.size() + 1)) return false;
    if (!kvd::MatchesAsciiNoCaseAt(candidate, stem.size() + 16, extension)) return false;
    // For server.log, server_20240131_235959.log gives 20240131235959. A rejected candidate leaves
    // stamp untouched.
    stamp = candidate.substr(stem.size() + 1, 8) + candidate.substr(stem.size() + 10, 6);
    return true;
}

std::vector<std::wstring> RotatedNamesBeyond(const std::wstring& logName,
                                             const std::vector<std::wstring>& candidates,
                                             unsigned long keep) {
    // The stamp comes first in the pair so that it decides the order, and the name only breaks
    // ties.
    std::vector<std::pair<std::wstring, std::wstring>> rotated;  // stamp, name
    std::wstring stamp;
    for (const std::wstring& name : candidates)
        if (IsRotatedNameOf(logName, name, stamp)) rotated.emplace_back(stamp, name);
    // Newest first; equal stamps (names differing only in case) in a fixed order.
    std::sort(rotated.begin(), rotated.end(), [](const auto& a, const auto& b) { return a > b; });
    std::vector<std::wstring> beyond;
    // With five rotated names and keep 2, indexes 2 to 4 are listed; keep 0 lists them all, and a
    // keep of five or more none.
    for (std::size_t i = keep; i < rotated.size(); ++i) beyond.push_back(rotated[i].second);
    return beyond;
}
