// Older installations, found through the Windows Installer data in the registry.
#pragma once

#include <windows.h>

#include <string>

extern const wchar_t UPGRADE_CODE_MYSQL[];
extern const wchar_t UPGRADE_CODE_DARVELLO10[];
extern const wchar_t UPGRADE_CODE_DARVELLO15[];

// Registry views for the lookups: 0 the process's own, 1 the 32-bit, 2 the 64-bit view.
enum : int { VIEW_DEFAULT = 0, VIEW_32 = 1, VIEW_64 = 2 };

// Size of the version buffers, in wide characters.
constexpr DWORD kVersionChars = 260;

// version: null to ask only whether the uninstall entry exists, else 260 characters.
// A value that does not fit with its terminating NUL gives FALSE; on TRUE it is terminated.
BOOL ReadDisplayVersion(const wchar_t* productCode, int view, wchar_t* version);

// productCode: null or at least 39 characters (written before the version is looked up,
// so also on some FALSE paths); version: null or 260 characters.
BOOL FindInstalledProduct(const wchar_t* upgradeCode, wchar_t* productCode, wchar_t* version,
                          int view);

// What STEP_DETECT finds; the step copies it into the dialog.
struct DetectionRecords {
    BOOL bMySqlFound = FALSE;
    std::wstring strMySqlVersion;
    std::wstring strMySqlProductCode;
    BOOL bDarvello10Found = FALSE;
    std::wstring strDarvello10Version;
    std::wstring strDarvello10ProductCode;
    BOOL bDarvello15Found = FALSE;
};
DetectionRecords DetectInstalledProducts();
