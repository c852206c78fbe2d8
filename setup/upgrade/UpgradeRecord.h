// The record of an upgrade from 1.0 that is under way: written before the first step that
// takes 1.0 apart, kept current step by step, and removed once the product is known to be
// installed. A later run that finds it, and no 1.0, finishes the upgrade from it. It lies
// in the machine part of the registry under a key that only SYSTEM and Administrators can
// open; the secret file's copy in it is protected with the machine's data protection.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Under HKEY_LOCAL_MACHINE, in the 64-bit view.
extern const wchar_t kUpgradeRecordKey[];

struct UpgradeRecord {
    std::wstring priorVersion;     // 1.0's version
    std::wstring mySqlVersion;     // empty when no MySQL server was found
    bool priorProperties = false;  // the product gets the prior-version properties
    std::wstring stepsDone;        // the steps done so far, "0 2 3 ..."
    std::wstring setupLog;         // the setup log of the run that made the record
    std::vector<BYTE> secret;      // the secret file's bytes; empty when none was saved
};

// 0 with the record; ERROR_FILE_NOT_FOUND when there is none; else the Windows code.
DWORD ReadUpgradeRecord(UpgradeRecord& out);
// Writes the whole record (the key made or made safe first). 0 or the Windows code; a
// record that could not be written whole is removed again.
DWORD WriteUpgradeRecord(const UpgradeRecord& record);
DWORD UpdateUpgradeRecordSteps(const std::wstring& stepsDone);
// The record's copy of the secret replaced by a newer save.
DWORD UpdateUpgradeRecordSecret(const std::vector<BYTE>& secret);
// 0 also when there is none.
DWORD RemoveUpgradeRecord();
