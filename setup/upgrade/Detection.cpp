/*
 * Finds out which of three products are installed by reading the registry. An upgrade code leads
 * to a product code under the installer's UpgradeCodes keys, and that product code leads to a
 * version under the Uninstall key. A product counts as found only when both lookups succeed.
 * DetectInstalledProducts runs the chain once for each upgrade code and collects the results in
 * one record.
 */
#include "upgrade/Detection.h"

#include <vector>

#include "upgrade/Guid.h"
#include "upgrade/MsiCommands.h"
#include "win/unique_handle.h"

const wchar_t UPGRADE_CODE_MYSQL[] = L"{5B7D1C3E-8A24-4F61-B0D9-3E2A7C64F180}";
const wchar_t UPGRADE_CODE_DARVELLO10[] = L"{C41E9A07-2F3B-4D8E-9C15-6B0F2D83A7E4}";
const wchar_t UPGRADE_CODE_DARVELLO15[] = L"{8E2F6B14-D05C-4A97-8B3E-91C7F4A25D06}";

namespace {
// The machine's part of the classes key only: the merged view would also show what any
// program of the user wrote under its own classes key.
const wchar_t kUpgradeCodesClasses[] = L"SOFTWARE\\Classes\\Installer\\UpgradeCodes\\";
// The second place to look, used when the key under the classes path cannot be opened.
const wchar_t kUpgradeCodesMachine[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\";
const wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// The longest value name the registry allows, without its NUL; buffers need one more character.
constexpr DWORD kValueNameChars = 16383;

// Cuts a scratch buffer at its first NUL.
std::wstring UpToNul(const std::vector<wchar_t>& buffer) {
    // Bounded by the size, so a buffer without a NUL is taken whole and not read past its end.
    size_t n = 0;
    while (n < buffer.size() && buffer[n] != L'\0') ++n;
    return std::wstring(buffer.data(), n);
}
}  // namespace

// With version null this only tells whether the product's Uninstall key exists in that view.
// Otherwise version must have room for kVersionChars characters.
BOOL ReadDisplayVersion(const wchar_t* productCode, int view, wchar_t* version) {
    REGSAM viewFlag = 0;
    switch (view) {
        case VIEW_DEFAULT:
            viewFlag = 0;
            break;
        case VIEW_32:
            viewFlag = KEY_WOW64_32KEY;
            break;
        case VIEW_64:
            viewFlag = KEY_WOW64_64KEY;
            break;
        default:
            return FALSE;
    }
    const std::wstring path = std::wstring(kUninstall) + productCode;
    kvd::RegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | viewFlag, key.put()) !=
        ERROR_SUCCESS)
        return FALSE;
    if (!version) return TRUE;

    DWORD bytes = kVersionChars * sizeof(wchar_t);
    if (RegQueryValueExW(key.get(), L"DisplayVersion", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(version), &bytes) != ERROR_SUCCESS)
        return FALSE;
    // The registry does not terminate what it copies; a value that fills the whole
    // buffer without its own NUL does not fit.
    const DWORD chars = bytes / sizeof(wchar_t);
    // Five characters stored without a NUL arrive as 10 bytes, and the NUL goes to index 5. When
    // the buffer is full there is no room to add one, so the last character must already be it.
    if (chars >= kVersionChars) {
        if (version[kVersionChars - 1] != L'\0') return FALSE;
    } else {
        version[chars] = L'\0';
    }
    return TRUE;
}

// The view applies to the Uninstall key only; the UpgradeCodes keys are always read in the 64-bit
// view. productCode may already be filled when the result is FALSE, so callers must go by the
// result.
BOOL FindInstalledProduct(const wchar_t* upgradeCode, wchar_t* productCode, wchar_t* version,
                          int view) {
    wchar_t packed[kPackedGuidLength + 1];
    PackGuid(upgradeCode, packed);

    kvd::RegKey key;
    const std::wstring classesPath = std::wstring(kUpgradeCodesClasses) + packed;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, classesPath.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                      key.put()) != ERROR_SUCCESS) {
        const std::wstring machinePath = std::wstring(kUpgradeCodesMachine) + packed;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, machinePath.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                          key.put()) != ERROR_SUCCESS)
            return FALSE;
    }

    // Only the first product registered under the upgrade code counts.
    std::vector<wchar_t> name(kValueNameChars + 1, L'\0');
    DWORD nameChars = kValueNameChars;
    if (RegEnumValueW(key.get(), 0, name.data(), &nameChars, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
        return FALSE;
    // The value's name is the packed product code. Another length is refused before UnpackGuid
    // reads it.
    if (nameChars != DWORD(kPackedGuidLength)) return FALSE;
    key.reset();

    wchar_t code[kRegistryGuidLength + 1];
    UnpackGuid(name.data(), code);
    if (productCode) {
        // The <= copies the NUL as well, so productCode needs kRegistryGuidLength + 1 characters.
        for (int i = 0; i <= kRegistryGuidLength; ++i) productCode[i] = code[i];
    }
    return ReadDisplayVersion(code, view, version);
}

DetectionRecords DetectInstalledProducts() {
    DetectionRecords r;
    // Both buffers serve all three lookups. They are read only after a TRUE result, so text left
    // by an earlier product is not taken for the next one's.
    std::vector<wchar_t> code(kVersionChars, L'\0');
    std::vector<wchar_t> version(kVersionChars, L'\0');

    if (FindInstalledProduct(UPGRADE_CODE_MYSQL, code.data(), version.data(), VIEW_32)) {
        r.bMySqlFound = TRUE;
        r.strMySqlVersion = UpToNul(version);
        r.strMySqlProductCode = UpToNul(code);
    }
    // The upgrade code alone is not enough: a version such as 1.2.0 registered under it leaves the
    // flag unset. MySQL is accepted at any version.
    if (FindInstalledProduct(UPGRADE_CODE_DARVELLO10, code.data(), version.data(), VIEW_32) &&
        VersionBeginsWith(UpToNul(version), L"1.0")) {
        r.bDarvello10Found = TRUE;
        r.strDarvello10Version = UpToNul(version);
        r.strDarvello10ProductCode = UpToNul(code);
    }
    if (FindInstalledProduct(UPGRADE_CODE_DARVELLO15, code.data(), version.data(), VIEW_64) &&
        VersionBeginsWith(UpToNul(version), L"1.5"))
        r.bDarvello15Found = TRUE;
    return r;
}
