// Folders and files that the elevated bootstrapper writes or removes in places that other
// programs of the same user can write too (the temporary folder, C:\Darvello). What it
// writes there can be neither swapped nor redirected, and no write, copy or delete
// follows a link (junction or symbolic link) that someone planted.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "win/unique_handle.h"

// A folder that only SYSTEM and Administrators can change, held open without delete
// sharing, so that it cannot be renamed or replaced while it is held.
struct HeldFolder {
    std::wstring path;
    kvd::FileHandle handle;
};

// What becomes of a folder found at the path that is not ours (a link, another owner, or
// rights for others): it is moved aside under a new name, and deleted too when asked.
enum class ForeignFolder { MoveAside, MoveAsideAndDelete };

// Makes the folder (SYSTEM and Administrators only) or keeps one that already is such a
// folder; anything else at the path goes aside first. 0 or the Windows code of what failed.
DWORD MakeProtectedFolder(const std::wstring& path, ForeignFolder foreign, HeldFolder& out);

// A file whose bytes were checked after writing, held open for reading with read sharing
// only: until it is released nobody can write, rename or delete it.
struct HeldFile {
    std::wstring path;
    HeldFolder folder;
    kvd::FileHandle handle;
};

// Writes size bytes as fileName in the held folder (which moves into out), replacing a
// file of that name, then reads them back through the held handle and compares them
// with data. 0 or the Windows code of what failed (ERROR_FILE_CORRUPT for other bytes).
DWORD WriteHeldFile(HeldFolder folder, const std::wstring& fileName, const BYTE* data,
                    DWORD size, HeldFile& out);
// The same in a folder that the caller goes on holding (out.folder stays empty), so that
// one held folder can take several files.
DWORD WriteHeldFileIn(const HeldFolder& folder, const std::wstring& fileName, const BYTE* data,
                      DWORD size, HeldFile& out);

// Deletes what earlier runs moved aside from path (path.moved-...), where it can; a link
// among them is removed as a link. The number of such entries that remain.
size_t RemoveMovedAside(const std::wstring& path);

// What a delete could not remove, and why.
struct Remained {
    std::wstring path;
    DWORD code;
};

// Deletes a file or a folder tree. A link met on the way is removed as a link, never
// entered; where it cannot be removed the delete goes on with the rest and fails.
// A path that does not exist gives 0. remained, when given, receives every entry that
// could not be removed for a reason of its own (not only because something in it stayed).
DWORD DeleteTreeNoFollow(const std::wstring& path, std::vector<Remained>* remained = nullptr);

// The name's own attributes (a link counts as a reparse point, its target is not looked at).
bool IsLinkByName(const std::wstring& path);
