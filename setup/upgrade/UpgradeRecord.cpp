#include "upgrade/UpgradeRecord.h"

#include <sddl.h>
#include <wincrypt.h>

#include "win/local_memory.h"
#include "win/unique_handle.h"

const wchar_t kUpgradeRecordKey[] = L"SOFTWARE\\KorvathVelmoraDarvello\\Setup\\UnfinishedUpgrade";

namespace {
// SYSTEM and Administrators only, nothing inherited: the record names what was removed and
// holds the secret.
const wchar_t kRecordSddl[] = L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";
constexpr REGSAM kView = KEY_WOW64_64KEY;

DWORD WriteString(HKEY key, const wchar_t* name, const std::wstring& value) {
    return DWORD(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                DWORD((value.size() + 1) * sizeof(wchar_t))));
}

std::wstring ReadString(HKEY key, const wchar_t* name) {
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::wstring();
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value[0]),
                         &bytes) != ERROR_SUCCESS)
        return std::wstring();
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return value;
}

// The machine's data protection, for this machine only and without a user interface.
DWORD Protect(const std::vector<BYTE>& plain, std::vector<BYTE>& out) {
    DATA_BLOB in{DWORD(plain.size()), const_cast<BYTE*>(plain.data())};
    DATA_BLOB sealed{};
    if (!CryptProtectData(&in, L"Korvath Velmora Darvello secret", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &sealed))
        return GetLastError();
    kvd::LocalMemory<BYTE> owned(sealed.pbData);
    out.assign(sealed.pbData, sealed.pbData + sealed.cbData);
    return 0;
}

DWORD Unprotect(const std::vector<BYTE>& sealed, std::vector<BYTE>& out) {
    DATA_BLOB in{DWORD(sealed.size()), const_cast<BYTE*>(sealed.data())};
    DATA_BLOB plain{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &plain))
        return GetLastError();
    kvd::LocalMemory<BYTE> owned(plain.pbData);
    out.assign(plain.pbData, plain.pbData + plain.cbData);
    SecureZeroMemory(plain.pbData, plain.cbData);
    return 0;
}

// Opens the key for writing, made with its own rights; a key that was there already gets
// them again, whatever it had.
DWORD OpenForWriting(kvd::RegKey& key) {
    kvd::LocalMemory<> sd;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kRecordSddl, SDDL_REVISION_1,
                                                              sd.put(), nullptr))
        return GetLastError();
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
    if (const LONG e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUpgradeRecordKey, 0, nullptr,
                                       REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | kView, &sa,
                                       key.put(), nullptr))
        return DWORD(e);
    // Also on a key made just now: what it was made with is set again, as it must be on a
    // key that was there already, whatever rights it had.
    return DWORD(RegSetKeySecurity(
        key.get(),
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        sd.get()));
}
// The sealed copy of the secret, or none when there is no secret.
DWORD WriteSecret(HKEY key, const std::vector<BYTE>& secret) {
    if (secret.empty()) {
        RegDeleteValueW(key, L"Secret");
        return 0;
    }
    std::vector<BYTE> sealed;
    if (const DWORD error = Protect(secret, sealed)) return error;
    return DWORD(
        RegSetValueExW(key, L"Secret", 0, REG_BINARY, sealed.data(), DWORD(sealed.size())));
}
}  // namespace

DWORD ReadUpgradeRecord(UpgradeRecord& out) {
    out = UpgradeRecord();
    kvd::RegKey key;
    if (const LONG e =
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpgradeRecordKey, 0, KEY_READ | kView, key.put()))
        return DWORD(e);
    out.priorVersion = ReadString(key.get(), L"PriorVersion");
    out.mySqlVersion = ReadString(key.get(), L"MySqlVersion");
    out.stepsDone = ReadString(key.get(), L"StepsDone");
    out.setupLog = ReadString(key.get(), L"SetupLog");
    DWORD flag = 0, size = sizeof flag;
    if (RegQueryValueExW(key.get(), L"PriorProperties", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(&flag), &size) == ERROR_SUCCESS)
        out.priorProperties = flag != 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.get(), L"Secret", nullptr, nullptr, nullptr, &bytes) ==
            ERROR_SUCCESS &&
        bytes) {
        std::vector<BYTE> sealed(bytes);
        if (const LONG e =
                RegQueryValueExW(key.get(), L"Secret", nullptr, nullptr, sealed.data(), &bytes))
            return DWORD(e);
        sealed.resize(bytes);
        if (const DWORD error = Unprotect(sealed, out.secret)) return error;
    }
    return 0;
}

DWORD WriteUpgradeRecord(const UpgradeRecord& record) {
    kvd::RegKey key;
    if (const DWORD error = OpenForWriting(key)) return error;
    DWORD error = WriteString(key.get(), L"PriorVersion", record.priorVersion);
    if (!error) error = WriteString(key.get(), L"MySqlVersion", record.mySqlVersion);
    if (!error) error = WriteString(key.get(), L"StepsDone", record.stepsDone);
    if (!error) error = WriteString(key.get(), L"SetupLog", record.setupLog);
    const DWORD flag = record.priorProperties ? 1 : 0;
    if (!error)
        error = DWORD(RegSetValueExW(key.get(), L"PriorProperties", 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&flag), sizeof flag));
    if (!error) error = WriteSecret(key.get(), record.secret);
    // A record written in part would read as an upgrade under way that never began.
    if (error) {
        key.reset();
        RemoveUpgradeRecord();
    }
    return error;
}

DWORD UpdateUpgradeRecordSecret(const std::vector<BYTE>& secret) {
    kvd::RegKey key;
    if (const LONG e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpgradeRecordKey, 0,
                                     KEY_SET_VALUE | kView, key.put()))
        return DWORD(e);
    return WriteSecret(key.get(), secret);
}

DWORD UpdateUpgradeRecordSteps(const std::wstring& stepsDone) {
    kvd::RegKey key;
    if (const LONG e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpgradeRecordKey, 0,
                                     KEY_SET_VALUE | kView, key.put()))
        return DWORD(e);
    return WriteString(key.get(), L"StepsDone", stepsDone);
}

DWORD RemoveUpgradeRecord() {
    const LONG e = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kUpgradeRecordKey, kView, 0);
    return e == ERROR_FILE_NOT_FOUND ? 0 : DWORD(e);
}
