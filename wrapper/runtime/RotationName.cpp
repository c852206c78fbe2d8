// Names of rotated log files.
#include "runtime/RotationName.h"

namespace {
// Fills from the right, so 7 in width 2 becomes 07. A value too large for the width loses its
// leading digits, which keeps the length fixed.
void AppendDigits(std::wstring& out, unsigned value, int width) {
    std::wstring digits(static_cast<size_t>(width), L'0');
    for (int i = width - 1; i >= 0; --i) {
        digits[static_cast<size_t>(i)] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    }
    out += digits;
}
}  // namespace

std::wstring RotationSuffix(unsigned year, unsigned month, unsigned day, unsigned hour,
                            unsigned minute, unsigned second) {
    // The result has 16 characters, the length IsRotatedNameOf expects between stem and extension.
    std::wstring s = L"_";
    AppendDigits(s, year, 4);
    AppendDigits(s, month, 2);
    AppendDigits(s, day, 2);
    s += L'_';
    AppendDigits(s, hour, 2);
    AppendDigits(s, minute, 2);
    AppendDigits(s, second, 2);
    return s;
}

std::wstring RotatedName(const std::wstring& path, const std::wstring& suffix) {
    const size_t dot = path.rfind(L'.');
    const size_t slash = path.rfind(L'\\');
    // In C:\app.d\server the last dot (6) lies before the last backslash (8), so it belongs to the
    // directory and the suffix goes at the end.
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) {
        std::wstring rotated = path;
        rotated.insert(dot, suffix);
        return rotated;
    }
    return path + suffix;
}

std::wstring RotationHeader(const std::wstring& path, const std::wstring& suffix) {
    return L"Log file: \"" + path + L"\" created at " + suffix + L".";
}
