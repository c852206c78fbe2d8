// Paths of the configuration read from the program's folder: whatever the text, the result
// of an absolute one holds no "." or ".." part, keeps its root, and reads the same again.
#include <cstdlib>

#include "ConfigRules.h"
#include "fuzz_common.h"

namespace {
bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool HasDotPart(const std::wstring& path, size_t from) {
    size_t start = from;
    for (size_t i = from; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != L'\\') continue;
        const std::wstring part = path.substr(start, i - start);
        if (part == L"." || part == L"..") return true;
        start = i + 1;
    }
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring text = TextFrom(data, size);
    // The first line is the program's folder, the rest the path as written.
    const size_t split = text.find(L'\n');
    std::wstring dir = split == std::wstring::npos ? L"C:\\Srv\\" : text.substr(0, split);
    const std::wstring path = split == std::wstring::npos ? text : text.substr(split + 1);
    if (dir.size() < 3 || !IsLetter(dir[0]) || dir[1] != L':' || dir[2] != L'\\' ||
        dir.find(L'/') != std::wstring::npos || HasDotPart(dir, 3) ||
        dir.find(L"\\\\") != std::wstring::npos)
        dir = L"C:\\Srv\\";
    if (dir.back() != L'\\') dir += L'\\';

    const std::wstring full = kvd::FromProgramFolder(dir, path);
    if (path.empty() != full.empty()) std::abort();
    const bool device = path.size() >= 4 && (path[0] == L'\\' || path[0] == L'/') &&
                        (path[1] == L'\\' || path[1] == L'/') &&
                        (path[2] == L'?' || path[2] == L'.') &&
                        (path[3] == L'\\' || path[3] == L'/');
    if (device) {
        if (full != path) std::abort();
        return 0;
    }
    // A drive path: no dot parts, no forward slash, and a fixed point.
    if (full.size() >= 3 && IsLetter(full[0]) && full[1] == L':' && full[2] == L'\\') {
        if (HasDotPart(full, 3) || full.find(L'/') != std::wstring::npos) std::abort();
        if (kvd::FromProgramFolder(dir, full) != full) std::abort();
    }
    kvd::NamesAPath(path);
    kvd::ParseErrorText(path, long(size) - 2, long(split), long(size) * 7919);
    return 0;
}
