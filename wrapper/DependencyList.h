// The dependency list handed to the Service Control Manager, built without Windows calls.
#pragma once

#include <string>

namespace kvd {

// Splits the semicolon-separated text into names, each followed by a NUL, and a final NUL.
// Pieces are kept as written; an empty piece writes only its NUL, which ends the list for
// the reader. The result fits any text length (at most text.size() + 2 characters).
std::wstring BuildDependencyList(const std::wstring& dependencies);

}  // namespace kvd
