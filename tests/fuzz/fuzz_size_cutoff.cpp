// The size cutoff conversion against a reference: white space skipped, optional sign,
// digits up to the first other character, clamped to the signed 32-bit range.
#include <cstdint>
#include <cstdlib>
#include <cwctype>

#include "ConfigRules.h"
#include "fuzz_common.h"

namespace {
int32_t Reference(const std::wstring& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == L' ' || (s[i] >= L'\t' && s[i] <= L'\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) negative = s[i++] == L'-';
    long long v = 0;
    for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
        v = v * 10 + (s[i] - L'0');
        if (v > 2147483648LL) v = 2147483648LL;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return int32_t(v);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring s = TextFrom(data, size);
    // Mostly digits, so long numbers and the clamping are reached.
    for (auto& c : s)
        if (c >= 0x80 && c < 0xE0) c = L'0' + (c % 10);
    if (kvd::ParseDecimal(s) != Reference(s)) std::abort();
    return 0;
}
