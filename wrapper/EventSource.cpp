// The service's event source in the registry, in the 64-bit view where the event log reads.
#include "EventSource.h"

#include <vector>

#include "win/unique_handle.h"

namespace {

const wchar_t ApplicationLog[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

LSTATUS SetDword(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

}  // namespace

std::wstring EventSourceKey(const std::wstring& serviceName) {
    return std::wstring(ApplicationLog) + L"\\" + serviceName;
}

LSTATUS RegisterServiceEventSource(const std::wstring& serviceName,
                                   const std::wstring& programPath) {
    kvd::RegKey key;
    LSTATUS result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, EventSourceKey(serviceName).c_str(), 0,
                                     nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr);
    if (result != ERROR_SUCCESS) return result;
    result = RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE*>(programPath.c_str()),
                            DWORD((programPath.size() + 1) * sizeof(wchar_t)));
    if (result != ERROR_SUCCESS) return result;
    return SetDword(key.get(), L"TypesSupported",
                    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE);
}

bool IsOwnEventSource(const std::wstring& serviceName, const std::wstring& programPath) {
    if (serviceName.empty()) return false;
    kvd::RegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, EventSourceKey(serviceName).c_str(), 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key.get(), L"EventMessageFile", nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size > 32768 * sizeof(wchar_t))
        return false;
    std::vector<wchar_t> value(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key.get(), L"EventMessageFile", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS)
        return false;
    return CompareStringOrdinal(value.data(), -1, programPath.c_str(), -1, TRUE) == CSTR_EQUAL;
}

LSTATUS RemoveServiceEventSource(const std::wstring& serviceName, const std::wstring& programPath) {
    if (!IsOwnEventSource(serviceName, programPath)) return ERROR_SUCCESS;
    return RegDeleteKeyExW(HKEY_LOCAL_MACHINE, EventSourceKey(serviceName).c_str(), KEY_WOW64_64KEY,
                           0);
}
