// Deleting a log's oldest rotated files beyond the number kept.
#pragma once

#include <string>

// Rotated files kept per log; 0 (the default) keeps every one. Set before the service's
// threads start writing logs.
void SetLogRetention(unsigned long keep);

// Called after path has been rotated: deletes its rotated files beyond the number kept.
// Files that cannot be deleted stay for the next rotation to try again.
void ApplyLogRetention(const std::wstring& path);
