// The server's environment: the wrapper's own plus the configured variables. Plain
// functions, no Windows calls; names are compared by the function the caller passes (the
// system's case-insensitive comparison on Windows).
#pragma once

#include <string>
#include <vector>

namespace kvd {

// One configured variable. Its value may hold secrets: it is never logged or printed.
struct EnvironmentVariable {
    std::wstring Name;
    std::wstring Value;
};

// Whether two variable names are the same name.
using SameNameFunction = bool (*)(const std::wstring& a, const std::wstring& b);

// Whether a name can be set: not empty and without "=". False with the reason, which names
// the name and never the value.
bool CheckEnvironmentName(const std::wstring& name, std::wstring& reason);

// The strings of an environment block ("NAME=VALUE" each, ended by an empty one).
std::vector<std::wstring> SplitEnvironmentBlock(const wchar_t* block);

// The name of a "NAME=VALUE" string; a leading "=" belongs to the name ("=C:=C:\x").
std::wstring VariableName(const std::wstring& entry);

// The value with every %NAME% that names a variable of environment replaced by its value,
// in one pass; a reference to no variable, and a lone %, stay as written.
std::wstring ExpandReferences(const std::wstring& value,
                              const std::vector<std::wstring>& environment, SameNameFunction same);

// The block a child is started with: own, then each added variable in order, its value
// expanded against own; a variable replaces one of the same name where it stands (a
// later one for the same name wins), others come after own's. NAME=VALUE strings, each
// ended by a NUL, and one more NUL.
std::wstring MergedEnvironment(const std::vector<std::wstring>& own,
                               const std::vector<EnvironmentVariable>& added,
                               SameNameFunction same);

}  // namespace kvd
