// Comparisons that ignore the case of ASCII letters only, as the configuration words,
// command words and option names are matched; no locale is involved.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvd {

constexpr wchar_t FoldAscii(wchar_t c) noexcept {
    return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c;
}

// The characters of text from at on begin with word.
inline bool MatchesAsciiNoCaseAt(std::wstring_view text, std::size_t at,
                                 std::wstring_view word) noexcept {
    if (at > text.size() || text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (FoldAscii(text[at + i]) != FoldAscii(word[i])) return false;
    return true;
}

inline bool EqualsAsciiNoCase(std::wstring_view a, std::wstring_view b) noexcept {
    return a.size() == b.size() && MatchesAsciiNoCaseAt(a, 0, b);
}

inline bool EndsWithAsciiNoCase(std::wstring_view text, std::wstring_view tail) noexcept {
    return text.size() >= tail.size() &&
           MatchesAsciiNoCaseAt(text, text.size() - tail.size(), tail);
}

}  // namespace kvd
