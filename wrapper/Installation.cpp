// Service creation, start-type changes and the registry marker.
#include "Installation.h"

#include "ConfigRules.h"
#include "DependencyList.h"
#include "EventSource.h"
#include "ServiceAccount.h"
#include "VelmoraService.h"
#include "win/unique_handle.h"

// Registers the configured service with the Service Control Manager, changes its start type and
// marks its registry key. InstallService derives command line, dependencies and account from the
// loaded configuration, creates the service, adds description and failure actions through the
// handle it got, and writes the marker last. FailureActionsSetting holds the action array beside
// the structure that points at it; a member-wise copy would still point into the source object,
// hence the deleted copies.
FailureActionsSetting::FailureActionsSetting() : Actions{}, Info{} {
    for (SC_ACTION& a : Actions) {
        a.Type = SC_ACTION_RESTART;
        a.Delay = RestartDelayMs;
    }
    Info.dwResetPeriod = 0;
    Info.lpRebootMsg = nullptr;
    Info.lpCommand = nullptr;
    Info.cActions = 3;
    Info.lpsaActions = Actions;
}

namespace {

// The account and password to hand the service manager; null leaves either as it is.
struct ServiceLogon {
    const wchar_t* Account = nullptr;
    const wchar_t* Password = nullptr;
};

// For a new service (change false) LocalSystem is the manager's default; a change names it,
// and a built-in account, with the empty password they take. A user's password only when
// given (the loader has checked the account).
ServiceLogon LogonFor(const VelmoraService& service, bool change) {
    kvd::AccountKind kind = kvd::AccountKind::LocalSystem;
    std::wstring unused;
    kvd::CheckServiceAccount(service.ServiceAccount, service.PasswordGiven, kind, unused);
    ServiceLogon logon;
    switch (kind) {
        case kvd::AccountKind::LocalSystem:
            if (change) {
                logon.Account = L"LocalSystem";
                logon.Password = L"";
            }
            break;
        case kvd::AccountKind::Builtin:
            logon.Account = service.ServiceAccount.c_str();
            if (change) logon.Password = L"";
            break;
        case kvd::AccountKind::User:
            logon.Account = service.ServiceAccount.c_str();
            if (service.PasswordGiven) logon.Password = service.ServicePassword.c_str();
            break;
    }
    return logon;
}

}  // namespace

std::wstring ProgramPath(const VelmoraService& service) {
    return service.ModuleDir + service.ModuleName + L".exe";
}

std::wstring ServiceCommandLine(const VelmoraService& service) {
    return L"\"" + ProgramPath(service) + L"\" run";
}

DWORD InstallService(const VelmoraService& service) {
    kvd::ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) return GetLastError();

    const std::wstring dependencies = kvd::BuildDependencyList(service.Dependencies);
    const std::wstring& shown = kvd::ShownName(service.DisplayName, service.Description);
    const std::wstring commandLine = ServiceCommandLine(service);

    const ServiceLogon logon = LogonFor(service, false);
    const wchar_t* account = logon.Account;
    const wchar_t* password = logon.Password;

    kvd::ScHandle created(CreateServiceW(
        manager.get(), service.ServiceName, shown.c_str(), SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine.c_str(),
        nullptr, nullptr, dependencies.c_str(), account, password));
    if (!created) {
        const DWORD error = GetLastError();
        // An existing service is left exactly as it is.
        return error == ERROR_SERVICE_EXISTS ? ERROR_SUCCESS : error;
    }

    // Failures from here on are not reported: the service is installed.
    if (!service.Description.empty()) {
        std::wstring text = service.Description;
        SERVICE_DESCRIPTIONW description{&text[0]};
        ChangeServiceConfig2W(created.get(), SERVICE_CONFIG_DESCRIPTION, &description);
    }
    FailureActionsSetting failure;
    ChangeServiceConfig2W(created.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure.Info);
    created.reset();
    manager.reset();

    WriteWow64Marker(L"SYSTEM\\CurrentControlSet\\services\\" + std::wstring(service.ServiceName));
    if (service.Extensions.EventLog)
        RegisterServiceEventSource(service.ServiceName, ProgramPath(service));
    return ERROR_SUCCESS;
}

DWORD RefreshService(const VelmoraService& service) {
    kvd::ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return GetLastError();
    kvd::ScHandle installed(
        OpenServiceW(manager.get(), service.ServiceName, SERVICE_CHANGE_CONFIG));
    if (!installed) return GetLastError();

    // An empty list clears the dependencies; the start type, the program and the group stay.
    const std::wstring dependencies = kvd::BuildDependencyList(service.Dependencies);
    const std::wstring& shown = kvd::ShownName(service.DisplayName, service.Description);
    const ServiceLogon logon = LogonFor(service, true);
    if (!ChangeServiceConfigW(installed.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                              SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, dependencies.c_str(),
                              logon.Account, logon.Password, shown.c_str()))
        return GetLastError();
    // An empty description clears the one the service had.
    std::wstring text = service.Description;
    SERVICE_DESCRIPTIONW description{&text[0]};
    if (!ChangeServiceConfig2W(installed.get(), SERVICE_CONFIG_DESCRIPTION, &description))
        return GetLastError();
    installed.reset();
    manager.reset();

    const LSTATUS source =
        service.Extensions.EventLog
            ? RegisterServiceEventSource(service.ServiceName, ProgramPath(service))
            : RemoveServiceEventSource(service.ServiceName, ProgramPath(service));
    return DWORD(source);
}

DWORD SetStartType(DWORD startType, const wchar_t* serviceName) {
    // AutomaticDelayed (256) is split in two: SERVICE_AUTO_START as the type, and the delayed flag
    // set by the second call below.
    const bool delayed = startType == AutomaticDelayed;
    const DWORD type = delayed ? SERVICE_AUTO_START : startType;

    kvd::ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return GetLastError();
    kvd::ScHandle service(OpenServiceW(manager.get(), serviceName, SERVICE_ALL_ACCESS));
    if (!service) return GetLastError();

    if (!ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, type, SERVICE_NO_CHANGE, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        return GetLastError();
    // Written for every start type, so that a change from delayed to plain automatic also clears
    // the flag.
    SERVICE_DELAYED_AUTO_START_INFO info{delayed ? TRUE : FALSE};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info)) {
        const DWORD error = GetLastError();
        // A system without delayed start has no flag to clear.
        if (error == ERROR_INVALID_LEVEL && !delayed) return ERROR_SUCCESS;
        return error;
    }
    return ERROR_SUCCESS;
}

// Opens the key if it exists, as it does once the service is created, and creates it otherwise.
// The explicit 64-bit view makes the choice independent of whether the program itself is 32-bit or
// 64-bit.
LSTATUS WriteWow64Marker(const std::wstring& keyPath) {
    kvd::RegKey key;
    LSTATUS result =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(), nullptr);
    if (result != ERROR_SUCCESS) return result;
    const DWORD one = 1;
    return RegSetValueExW(key.get(), L"WOW64", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                          sizeof one);
}
