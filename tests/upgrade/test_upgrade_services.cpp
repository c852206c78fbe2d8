// Stopping, starting and deleting real services through the Service Control Manager.
#include <gtest/gtest.h>

#include "ServiceControl.h"
#include "testkit.h"
#include "win/unique_handle.h"

using namespace testkit;

namespace {
constexpr DWORD kRanOut = 0xFFFFFFFF;

// Installs upgrade_service.exe as NAME, stopping SECONDS after a stop request.
void CreateTestService(const std::wstring& name, const std::wstring& stopSeconds) {
    RemoveService(name);
    kvd::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(scm);
    const std::wstring path =
        L"\"" + TestBinDir() + L"\\upgrade_service.exe\" service " + stopSeconds;
    kvd::ScHandle s(CreateServiceW(scm.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                   SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr));
    ASSERT_TRUE(s) << GetLastError();
}
void StartRunning(const std::wstring& name) {
    ASSERT_EQ(StartServiceByName(name), 0u);
    ASSERT_TRUE(WaitServiceState(name, SERVICE_RUNNING, 20000));
}
DWORD MsSince(DWORD start) { return GetTickCount() - start; }
}  // namespace

TEST(UpgradeServices, StopAnswersAtOnceWhenThereIsNothingToStop) {
    const std::wstring name = L"Kvd Upgrade Stopped";
    CreateTestService(name, L"0");
    struct Case {
        const char* what;
        std::wstring service;
    } cases[] = {{"missing service", L"Kvd Upgrade No Such Service"}, {"stopped service", name}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DWORD start = GetTickCount();
        EXPECT_EQ(StopServiceAndWait(c.service.c_str()), 0u);
        EXPECT_LT(MsSince(start), 1900u);  // no poll sleep was taken
    }
    RemoveService(name);
}

TEST(UpgradeServices, StopWaitsWholePollsUntilStopped) {
    struct Case {
        const wchar_t* stopSeconds;
        DWORD minMs;  // whole 2-second polls
    } cases[] = {{L"0", 2000}, {L"3", 4000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.stopSeconds)));
        const std::wstring name = std::wstring(L"Kvd Upgrade Stop ") + c.stopSeconds;
        CreateTestService(name, c.stopSeconds);
        StartRunning(name);
        const DWORD start = GetTickCount();
        EXPECT_EQ(StopServiceAndWait(name.c_str()), 0u);
        EXPECT_GE(MsSince(start), c.minMs - 100);
        EXPECT_EQ(ServiceState(name), DWORD(SERVICE_STOPPED));
        RemoveService(name);
    }
}

// A stop refused because one is already under way is waited for: the steps after it would
// delete the service and remove its package under it.
TEST(UpgradeServices, StopWaitsForAStopAlreadyUnderWay) {
    const std::wstring name = L"Kvd Upgrade Stop Pending";
    CreateTestService(name, L"5");
    StartRunning(name);
    ASSERT_EQ(ControlServiceCode(name, SERVICE_CONTROL_STOP), 0u);
    ASSERT_EQ(ServiceState(name), DWORD(SERVICE_STOP_PENDING));
    EXPECT_EQ(StopServiceAndWait(name.c_str()), 0u);
    EXPECT_EQ(ServiceState(name), DWORD(SERVICE_STOPPED));
    RemoveService(name);
}

TEST(UpgradeServices, StopGivesUpAfterTwentyPolls) {
    const std::wstring name = L"Kvd Upgrade Never Stops";
    CreateTestService(name, L"never");
    StartRunning(name);
    const DWORD start = GetTickCount();
    EXPECT_EQ(StopServiceAndWait(name.c_str()), kRanOut);
    EXPECT_GE(MsSince(start), 39900u);
    EXPECT_EQ(ServiceState(name), DWORD(SERVICE_STOP_PENDING));
    // Left as it is; the prefix ends with the test.
    DeleteServiceByName(name.c_str());
}

// A handler that never answers the stop (a wrapper whose server's stop command hangs):
// the manager gives up on the request (1053), and the stop is still waited for in full and
// counted as a stop that ran out, never as some other failure.
TEST(UpgradeServices, StopWhoseHandlerNeverAnswersRunsOutLikeAnyOther) {
    const std::wstring name = L"Kvd Upgrade Stop Blocked";
    CreateTestService(name, L"block");
    StartRunning(name);
    const DWORD start = GetTickCount();
    EXPECT_EQ(StopServiceAndWait(name.c_str()), kRanOut);
    EXPECT_GE(MsSince(start), 39900u);
    DeleteServiceByName(name.c_str());
}

TEST(UpgradeServices, NginxStartAnswersForMissingRunningAndStopped) {
    const std::wstring nginx = kNginxServiceName;
    RemoveService(nginx);
    EXPECT_EQ(StartNginxService(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));

    CreateTestService(nginx, L"0");
    DWORD start = GetTickCount();
    EXPECT_EQ(StartNginxService(), 0u);
    EXPECT_GE(MsSince(start), 1900u);
    EXPECT_EQ(ServiceState(nginx), DWORD(SERVICE_RUNNING));

    start = GetTickCount();
    EXPECT_EQ(StartNginxService(), 0u);  // already running
    EXPECT_LT(MsSince(start), 1900u);

    EXPECT_EQ(StopServiceAndWait(nginx.c_str()), 0u);
    EXPECT_EQ(StartNginxService(), 0u);  // the stop-start pair of a 1.5 upgrade
    EXPECT_EQ(ServiceState(nginx), DWORD(SERVICE_RUNNING));
    RemoveService(nginx);
}

TEST(UpgradeServices, DeleteMarksEvenARunningServiceAndIgnoresAMissingOne) {
    EXPECT_EQ(DeleteServiceByName(L"Kvd Upgrade No Such Service"), 0u);

    const std::wstring name = L"Kvd Upgrade Delete Running";
    CreateTestService(name, L"0");
    StartRunning(name);
    EXPECT_EQ(DeleteServiceByName(name.c_str()), 0u);
    EXPECT_EQ(ServiceState(name), DWORD(SERVICE_RUNNING));  // only marked
    EXPECT_EQ(StopServiceAndWait(name.c_str()), 0u);
    EXPECT_TRUE(WaitFor(20000, [&] { return !ServiceExists(name); }));
}
