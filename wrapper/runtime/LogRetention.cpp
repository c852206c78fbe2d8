// Deleting a log's oldest rotated files beyond the number kept.
#include "runtime/LogRetention.h"

#include <windows.h>

#include <atomic>
#include <vector>

#include "runtime/RetentionRule.h"
#include "win/unique_handle.h"

namespace {
std::atomic<unsigned long> Keep{0};
}  // namespace

void SetLogRetention(unsigned long keep) { Keep = keep; }

void ApplyLogRetention(const std::wstring& path) {
    // Read once, so that the zero check and the rule below see the same number.
    const unsigned long keep = Keep;
    if (keep == 0) return;
    // "D:\logs\out.log" gives "D:\logs\" and "out.log"; without a backslash, dir stays empty and
    // the search covers the current directory.
    const std::size_t slash = path.rfind(L'\\');
    const std::wstring dir = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (name.empty()) return;

    std::vector<std::wstring> files;
    WIN32_FIND_DATAW found{};
    kvd::FindHandle search(FindFirstFileW((dir + L"*").c_str(), &found));
    if (!search) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(found.cFileName);
    } while (FindNextFileW(search.get(), &found));
    // The search is closed before anything is deleted, so deletions cannot disturb the listing.
    search.reset();

    // The listed names are bare, so dir goes back in front.
    for (const std::wstring& old : RotatedNamesBeyond(name, files, keep))
        DeleteFileW((dir + old).c_str());
}
