/*
 * Registers upgrade_service.exe as a demand-start service and waits until it runs, as two separate
 * steps or one combined call; the service stays registered afterwards.
 */
#include "slow_service.h"

#include <gtest/gtest.h>

#include "testkit.h"
#include "win/unique_handle.h"

namespace upgraderun {

void InstallSlowService(const std::wstring& name, const std::wstring& stopSeconds) {
    // CreateServiceW fails while the name is still registered, so a leftover goes first.
    testkit::RemoveService(name);
    kvd::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(scm);
    const std::wstring path =
        L"\"" + testkit::TestBinDir() + L"\\upgrade_service.exe\" service " + stopSeconds;
    kvd::ScHandle s(CreateServiceW(scm.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                   SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr));
    ASSERT_TRUE(s) << GetLastError();
}

void StartSlowService(const std::wstring& name) {
    ASSERT_EQ(testkit::StartServiceByName(name), 0u);
    // An accepted start may still be pending, hence up to 30 seconds for SERVICE_RUNNING.
    ASSERT_TRUE(testkit::WaitServiceState(name, SERVICE_RUNNING, 30000)) << testkit::Narrow(name);
}

void MakeSlowService(const std::wstring& name, const std::wstring& stopSeconds) {
    // A failed ASSERT leaves only its own function; without this check the start would follow a
    // failed install.
    ASSERT_NO_FATAL_FAILURE(InstallSlowService(name, stopSeconds));
    StartSlowService(name);
}

}  // namespace upgraderun
