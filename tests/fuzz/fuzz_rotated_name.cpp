// The rotated name: the time suffix goes before the last dot of the file name, or at the
// end when the only dots lie in folder names or there is none.
#include <cstdlib>

#include "fuzz_common.h"
#include "runtime/RotationName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const std::wstring suffix =
        RotationSuffix(1601u + data[0] * 30u, 1u + data[1] % 12u, 1u + data[2] % 31u, data[3] % 24u,
                       data[4] % 60u, data[5] % 60u);
    if (suffix.size() != 16 || suffix[0] != L'_' || suffix[9] != L'_') std::abort();
    const std::wstring path = TextFrom(data + 6, size - 6);
    const size_t dot = path.rfind(L'.');
    const size_t slash = path.rfind(L'\\');
    const bool beforeExt =
        dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
    const std::wstring expected =
        beforeExt ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
    if (RotatedName(path, suffix) != expected) std::abort();
    return 0;
}
