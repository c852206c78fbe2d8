// Folders and files that the elevated bootstrapper writes or removes in places that other
// programs of the same user can write too (the temporary folder, C:\Darvello). What it
// writes there can be neither swapped nor redirected, and no write, copy or delete
// follows a link (junction or symbolic link) that someone planted.
#pragma once

#include <windows.h>

#include <string>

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

// Deletes a file or a folder tree. A link met on the way is removed as a link, never
// entered; where it cannot be removed the delete goes on with the rest and fails.
// A path that does not exist gives 0.
DWORD DeleteTreeNoFollow(const std::wstring& path);

// The name's own attributes (a link counts as a reparse point, its target is not looked at).
bool IsLinkByName(const std::wstring& path);
