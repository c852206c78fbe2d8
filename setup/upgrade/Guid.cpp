/*
 * Converts GUID text between the braced registry form and the packed form by moving characters
 * through one position table that both directions share. The pointer overloads do the copying; the
 * string overloads first check the length and supply the buffers. IsRegistryGuid is separate from
 * both and looks at the characters themselves.
 */
#include "upgrade/Guid.h"

namespace {
// Registry-form position of each packed position.
constexpr int kPackMap[kPackedGuidLength] = {8,  7,  6,  5,  4,  3,  2,  1,  13, 12, 11,
                                             10, 18, 17, 16, 15, 21, 20, 23, 22, 26, 25,
                                             28, 27, 30, 29, 32, 31, 34, 33, 36, 35};

bool IsHexDigit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}
}  // namespace

void PackGuid(const wchar_t* guid, wchar_t* packed) {
    // For a guid starting {12345678- the packed text starts 87654321, because positions 8 down to
    // 1 are read first. Braces and dashes have no table entry and drop out.
    for (int p = 0; p < kPackedGuidLength; ++p) packed[p] = guid[kPackMap[p]];
    packed[kPackedGuidLength] = L'\0';
}

void UnpackGuid(const wchar_t* packed, wchar_t* guid) {
    guid[0] = L'{';
    guid[9] = guid[14] = guid[19] = guid[24] = L'-';
    guid[37] = L'}';
    for (int p = 0; p < kPackedGuidLength; ++p) guid[kPackMap[p]] = packed[p];
    guid[kRegistryGuidLength] = L'\0';
}

std::wstring PackGuid(const std::wstring& guid) {
    // The copy reads up to position 36, so a shorter text gives an empty result; characters after
    // the 38th are ignored.
    if (guid.size() < size_t(kRegistryGuidLength)) return std::wstring();
    wchar_t packed[kPackedGuidLength + 1];
    PackGuid(guid.c_str(), packed);
    return packed;
}

std::wstring UnpackGuid(const std::wstring& packed) {
    if (packed.size() < size_t(kPackedGuidLength)) return std::wstring();
    wchar_t guid[kRegistryGuidLength + 1];
    UnpackGuid(packed.c_str(), guid);
    return guid;
}

bool IsRegistryGuid(const std::wstring& text) {
    if (text.size() != size_t(kRegistryGuidLength)) return false;
    for (int i = 0; i < kRegistryGuidLength; ++i) {
        const wchar_t c = text[size_t(i)];
        if (i == 0) {
            if (c != L'{') return false;
        } else if (i == 37) {
            if (c != L'}') return false;
        } else if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != L'-') return false;
        } else if (!IsHexDigit(c)) {
            return false;
        }
    }
    return true;
}
