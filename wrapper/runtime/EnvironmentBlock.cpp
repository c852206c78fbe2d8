// The children's environment block from the wrapper's own.
#include "runtime/EnvironmentBlock.h"

#include <windows.h>

namespace kvd {

// Supplies the system's side of the merge: the name comparison and a copy of the process's
// environment, which MergedEnvironment joins with the added variables.
bool SameVariableName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring ChildEnvironmentBlock(const std::vector<EnvironmentVariable>& added) {
    if (added.empty()) return std::wstring();
    wchar_t* own = GetEnvironmentStringsW();
    const std::vector<std::wstring> entries = SplitEnvironmentBlock(own);
    // The entries are copies by now, so the system's block can go.
    if (own) FreeEnvironmentStringsW(own);
    return MergedEnvironment(entries, added, &SameVariableName);
}

}  // namespace kvd
