// Dependency list construction.
#include "DependencyList.h"

namespace kvd {

// Cuts the text at each semicolon and closes every piece with a NUL, so "a;b" becomes a, NUL, b,
// NUL, NUL. A semicolon at the very end adds no empty piece.
std::wstring BuildDependencyList(const std::wstring& dependencies) {
    std::wstring list;
    if (dependencies.empty()) return std::wstring(1, L'\0');
    std::size_t start = 0;
    for (;;) {
        const std::size_t semicolon = dependencies.find(L';', start);
        const std::size_t end = semicolon == std::wstring::npos ? dependencies.size() : semicolon;
        list.append(dependencies, start, end - start);
        list += L'\0';
        if (semicolon == std::wstring::npos || semicolon + 1 == dependencies.size()) break;
        start = semicolon + 1;
    }
    list += L'\0';
    return list;
}

}  // namespace kvd
