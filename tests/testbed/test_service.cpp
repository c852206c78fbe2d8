// A tiny service for the testbed's own tests and wherever a service must only run, and a
// command line to drive services (a stop sent from a process of its own, say).
//   kvd_test_service.exe service            the service itself (as installed)
//   kvd_test_service.exe service CODE       a service that stops while starting, with its own CODE
//   kvd_test_service.exe create NAME        installs NAME running "this.exe service"
//   kvd_test_service.exe start|stop|delete NAME
//   kvd_test_service.exe state NAME         prints the state number, e.g. 4 for RUNNING
// The service is the test kit's small service (small_service.h), which stops at once.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "small_service.h"
#include "win/unique_handle.h"

namespace {

int Cli(const std::wstring& verb, const std::wstring& name) {
    kvd::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) return int(GetLastError());
    if (verb == L"create") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const std::wstring path = L"\"" + std::wstring(self) + L"\" service";
        kvd::ScHandle s(CreateServiceW(scm.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr));
        return s ? 0 : int(GetLastError());
    }
    kvd::ScHandle s(OpenServiceW(scm.get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (!s) return int(GetLastError());
    SERVICE_STATUS st{};
    if (verb == L"start") return StartServiceW(s.get(), 0, nullptr) ? 0 : int(GetLastError());
    if (verb == L"stop")
        return ControlService(s.get(), SERVICE_CONTROL_STOP, &st) ? 0 : int(GetLastError());
    if (verb == L"delete") return DeleteService(s.get()) ? 0 : int(GetLastError());
    if (verb == L"state") {
        if (!QueryServiceStatus(s.get(), &st)) return int(GetLastError());
        std::printf("%lu\n", st.dwCurrentState);
        return 0;
    }
    return 87;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"service") return testkit::RunSmallService({});
    if (argc == 3 && std::wstring(argv[1]) == L"service") {
        testkit::SmallServiceStop stop;
        stop.ownCode = DWORD(std::wcstoul(argv[2], nullptr, 10));
        return testkit::RunSmallService(stop);
    }
    if (argc == 3) return Cli(argv[1], argv[2]);
    std::fprintf(stderr,
                 "usage: kvd_test_service.exe service [CODE] | create|start|stop|delete|state NAME\n");
    return 87;
}
