// Which rotated files of a log are beyond the number kept. Plain string rules, no
// Windows calls.
#pragma once

#include <string>
#include <vector>

// True when candidate is a name that rotating the log file logName gives: the name with
// "_YYYYMMDD_HHMMSS" before its last dot (or at its end without a dot). Both are bare
// file names; letter case is ignored as the file system does. stamp receives the 14
// digits, which sort in time order.
bool IsRotatedNameOf(const std::wstring& logName, const std::wstring& candidate,
                     std::wstring& stamp);

// The rotated names of logName among candidates that lie beyond the newest keep ones,
// oldest last. Names that rotation does not make are never listed.
std::vector<std::wstring> RotatedNamesBeyond(const std::wstring& logName,
                                             const std::vector<std::wstring>& candidates,
                                             unsigned long keep);
