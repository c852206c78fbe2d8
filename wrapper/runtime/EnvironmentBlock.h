// The environment block the server and its stop, pause and continue command lines run with.
#pragma once

#include <string>
#include <vector>

#include "runtime/EnvironmentRules.h"

namespace kvd {

// Names compared as the system compares them: ordinal, without case.
bool SameVariableName(const std::wstring& a, const std::wstring& b);

// The wrapper's own environment with the variables added (EnvironmentRules.h); empty when
// there are none, for the children then inherit the wrapper's own as they always did.
std::wstring ChildEnvironmentBlock(const std::vector<EnvironmentVariable>& added);

}  // namespace kvd
