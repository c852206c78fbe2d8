// Names of rotated log files; plain string rules, no Windows calls.
#pragma once

#include <string>

// "_YYYYMMDD_HHMMSS" from the parts of a local time.
std::wstring RotationSuffix(unsigned year, unsigned month, unsigned day, unsigned hour,
                            unsigned minute, unsigned second);

// The suffix goes before the file name's last dot; a dot that only a directory name
// holds does not count, and a name without a dot gets the suffix at its end.
std::wstring RotatedName(const std::wstring& path, const std::wstring& suffix);

// The text that begins a file that rotation has just created (no line break after it).
std::wstring RotationHeader(const std::wstring& path, const std::wstring& suffix);
