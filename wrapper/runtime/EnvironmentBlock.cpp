// The children's environment block from the wrapper's own.
#include "runtime/EnvironmentBlock.h"

#include <windows.h>

#include <memory>

namespace kvd {

namespace {
// Takes a copy of the process's environment, splits it into strings and merges the added variables
// into them, matching names without case; the deleter gives the system's copy back on return.
struct FreeEnvironment {
    void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
};
}  // namespace

bool SameVariableName(const std::wstring& a, const std::wstring& b) {
    // TRUE ignores case, so Path and PATH are one name.
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring ChildEnvironmentBlock(const std::vector<EnvironmentVariable>& added) {
    if (added.empty()) return std::wstring();
    const std::unique_ptr<wchar_t, FreeEnvironment> own(GetEnvironmentStringsW());
    const std::vector<std::wstring> entries = SplitEnvironmentBlock(own.get());
    return MergedEnvironment(entries, added, &SameVariableName);
}

}  // namespace kvd
