#include "upgrade/ServiceControl.h"

#include "win/unique_handle.h"

const wchar_t kNginxServiceName[] = L"Velmora Darvello Nginx";

namespace {
constexpr DWORD kPollMs = 2000;
constexpr int kStopPolls = 20;
constexpr int kStartPolls = 60;

// Sleeps before every query, so even a service that is already there takes one poll.
// stopAgain: the stop was refused while the service was starting; once it runs, it is
// asked again.
DWORD PollForState(SC_HANDLE service, DWORD wanted, int polls, bool stopAgain = false) {
    SERVICE_STATUS status{};
    for (int i = 0; i < polls; ++i) {
        Sleep(kPollMs);
        if (!QueryServiceStatus(service, &status)) return GetLastError();
        if (status.dwCurrentState == wanted) return 0;
        if (stopAgain && status.dwCurrentState == SERVICE_RUNNING &&
            ControlService(service, SERVICE_CONTROL_STOP, &status))
            stopAgain = false;
    }
    return kvd::NoExitCode;
}

// Opens the manager and the service, both with all access: 0, or the failing call's code.
DWORD OpenWithAllAccess(const wchar_t* serviceName, kvd::ScHandle& scm, kvd::ScHandle& service) {
    scm.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) return GetLastError();
    service.reset(OpenServiceW(scm.get(), serviceName, SERVICE_ALL_ACCESS));
    return service ? 0 : GetLastError();
}
}  // namespace

DWORD StopServiceAndWait(const wchar_t* serviceName) {
    kvd::ScHandle scm, service;
    if (const DWORD error = OpenWithAllAccess(serviceName, scm, service))
        return error == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : error;
    SERVICE_STATUS status{};
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_NOT_ACTIVE) return 0;
        // Delivered, but the service's handler did not answer in time (it may be running
        // the server's stop): the stop is under way and is waited for like any other.
        if (error == ERROR_SERVICE_REQUEST_TIMEOUT)
            return PollForState(service.get(), SERVICE_STOPPED, kStopPolls);
        // Refused while it is stopping or starting: a stop under way, waited for like one
        // that was asked now (deleting it meanwhile would pull it from under itself).
        if (error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) return error;
        return PollForState(service.get(), SERVICE_STOPPED, kStopPolls, true);
    }
    return PollForState(service.get(), SERVICE_STOPPED, kStopPolls);
}

DWORD StartNginxService() {
    kvd::ScHandle scm, service;
    if (const DWORD error = OpenWithAllAccess(kNginxServiceName, scm, service)) return error;
    if (!StartServiceW(service.get(), 0, nullptr)) {
        const DWORD error = GetLastError();
        return error == ERROR_SERVICE_ALREADY_RUNNING ? 0 : error;
    }
    return PollForState(service.get(), SERVICE_RUNNING, kStartPolls);
}

DWORD DeleteServiceByName(const wchar_t* serviceName) {
    kvd::ScHandle scm, service;
    if (const DWORD error = OpenWithAllAccess(serviceName, scm, service))
        return error == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : error;
    if (!DeleteService(service.get())) return GetLastError();
    return 0;
}
