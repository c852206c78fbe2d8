// Turning fuzz bytes into wide strings and argument lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Two bytes per character (UTF-16 code units, as the programs hold text on Windows).
inline std::wstring WideFrom(const uint8_t* data, size_t size) {
    std::wstring s;
    for (size_t i = 0; i + 1 < size; i += 2) s.push_back(wchar_t(data[i] | (data[i + 1] << 8)));
    return s;
}

// One byte per character, with a few bytes mapped to the characters the rules care about,
// so the fuzzer reaches the interesting paths quickly.
inline std::wstring TextFrom(const uint8_t* data, size_t size) {
    static const wchar_t special[] = {L'\\', L'.', L';', L'/', L'-', L'=', L' ', L'\n', L'"', L'?'};
    std::wstring s;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        s.push_back(b >= 0xF0 && b < 0xF0 + 10 ? special[b - 0xF0] : wchar_t(b));
    }
    return s;
}

// Arguments separated by NUL bytes.
inline std::vector<std::wstring> ArgsFrom(const uint8_t* data, size_t size) {
    std::vector<std::wstring> args{L"setup.exe"};
    std::wstring cur;
    const std::wstring text = TextFrom(data, size);
    for (wchar_t c : text) {
        if (c == L'\0') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    args.push_back(cur);
    return args;
}
