// Registration of the configured service with the Service Control Manager.
#pragma once

#include <windows.h>

#include <string>

class VelmoraService;

// Start-type value meaning automatic with delayed start; never passed to the SCM.
constexpr DWORD AutomaticDelayed = 256;
constexpr DWORD RestartDelayMs = 60000;

// The failure actions a new installation is given: three restarts after 60 seconds.
struct FailureActionsSetting {
    SC_ACTION Actions[3];
    SERVICE_FAILURE_ACTIONSW Info;

    FailureActionsSetting();
    FailureActionsSetting(const FailureActionsSetting&) = delete;
    FailureActionsSetting& operator=(const FailureActionsSetting&) = delete;
};

// The program file the service runs: the folder, the base name and ".exe".
std::wstring ProgramPath(const VelmoraService& service);
// The command line the service is installed with: the quoted program path and " run".
std::wstring ServiceCommandLine(const VelmoraService& service);

// Creates the service, to run as the configured account; 0 when it was created or already
// existed, else the Windows error.
DWORD InstallService(const VelmoraService& service);
// Applies the configuration's display name, description, dependencies, account (with its
// password) and event source to the installed service, leaving its start type and its run
// alone; 0, 1060 when it is not installed, or the Windows error of the step that failed.
DWORD RefreshService(const VelmoraService& service);
// Changes the start type (a SERVICE_*_START value or AutomaticDelayed); 0 on success.
DWORD SetStartType(DWORD startType, const wchar_t* serviceName);
// Sets "WOW64" = 1 in the key below HKEY_LOCAL_MACHINE in the 64-bit registry view.
LSTATUS WriteWow64Marker(const std::wstring& keyPath);
