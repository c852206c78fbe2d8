// Service creation, start-type changes and the registry marker.
#include "Installation.h"

#include "ConfigRules.h"
#include "DependencyList.h"
#include "EventSource.h"
#include "ServiceAccount.h"
#include "VelmoraService.h"
#include "win/unique_handle.h"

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

    // The loader has checked the account; LocalSystem is the manager's default, and the
    // built-in accounts take no password.
    kvd::AccountKind kind = kvd::AccountKind::LocalSystem;
    std::wstring unused;
    kvd::CheckServiceAccount(service.ServiceAccount, service.PasswordGiven, kind, unused);
    const wchar_t* account =
        kind == kvd::AccountKind::LocalSystem ? nullptr : service.ServiceAccount.c_str();
    const wchar_t* password = kind == kvd::AccountKind::User && service.PasswordGiven
                                  ? service.ServicePassword.c_str()
                                  : nullptr;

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

DWORD SetStartType(DWORD startType, const wchar_t* serviceName) {
    const bool delayed = startType == AutomaticDelayed;
    const DWORD type = delayed ? SERVICE_AUTO_START : startType;

    kvd::ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return GetLastError();
    kvd::ScHandle service(OpenServiceW(manager.get(), serviceName, SERVICE_ALL_ACCESS));
    if (!service) return GetLastError();

    if (!ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, type, SERVICE_NO_CHANGE, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        return GetLastError();
    SERVICE_DELAYED_AUTO_START_INFO info{delayed ? TRUE : FALSE};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info)) {
        const DWORD error = GetLastError();
        // A system without delayed start has no flag to clear.
        if (error == ERROR_INVALID_LEVEL && !delayed) return ERROR_SUCCESS;
        return error;
    }
    return ERROR_SUCCESS;
}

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
