// Packing and unpacking: a round trip restores any well-formed GUID, and no input of any
// length makes either direction read or write outside its buffers.
#include <cstdlib>
#include <cwctype>

#include "fuzz_common.h"
#include "upgrade/Guid.h"

namespace {
std::wstring GuidFrom(const uint8_t* data, size_t size) {
    static const wchar_t hex[] = L"0123456789ABCDEFabcdef";
    std::wstring g = L"{";
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) g += L'-';
        g += hex[(size_t(i) < size ? data[i] : 0) % 22];
    }
    return g + L"}";
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring guid = GuidFrom(data, size);
    if (!IsRegistryGuid(guid)) std::abort();
    const std::wstring packed = PackGuid(guid);
    if (packed.size() != 32 || UnpackGuid(packed) != guid) std::abort();
    for (wchar_t c : packed)
        if (c == L'{' || c == L'}' || c == L'-') std::abort();

    // Any text: the string forms never overrun (ASan watches the copies).
    const std::wstring any = WideFrom(data, size);
    const std::wstring p = PackGuid(any);
    const std::wstring u = UnpackGuid(any);
    const bool hasNul = any.find(L'\0') != std::wstring::npos;
    if (!hasNul && !p.empty() && p.size() != 32) std::abort();
    if (!hasNul && !u.empty() && u.size() != 38) std::abort();
    return 0;
}
