// Stopping, starting and deleting real services through the Service Control Manager.
#include <gtest/gtest.h>

#include "slow_service.h"
#include "testkit.h"
#include "upgrade/ServiceControl.h"
#include "win/unique_handle.h"

using namespace testkit;
using namespace upgraderun;

namespace {
DWORD MsSince(DWORD start) { return GetTickCount() - start; }
}  // namespace

TEST(UpgradeServices, StopAnswersAtOnceWhenThereIsNothingToStop) {
    const std::wstring name = L"Kvd Upgrade Stopped";
    InstallSlowService(name, L"0");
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
        InstallSlowService(name, c.stopSeconds);
        StartSlowService(name);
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
    InstallSlowService(name, L"5");
    StartSlowService(name);
    ASSERT_EQ(ControlServiceCode(name, SERVICE_CONTROL_STOP), 0u);
    ASSERT_EQ(ServiceState(name), DWORD(SERVICE_STOP_PENDING));
    EXPECT_EQ(StopServiceAndWait(name.c_str()), 0u);
    EXPECT_EQ(ServiceState(name), DWORD(SERVICE_STOPPED));
    RemoveService(name);
}

TEST(UpgradeServices, StopGivesUpAfterTwentyPolls) {
    const std::wstring name = L"Kvd Upgrade Never Stops";
    InstallSlowService(name, L"never");
    StartSlowService(name);
    const DWORD start = GetTickCount();
    EXPECT_EQ(StopServiceAndWait(name.c_str()), kvd::NoExitCode);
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
    InstallSlowService(name, L"block");
    StartSlowService(name);
    const DWORD start = GetTickCount();
    EXPECT_EQ(StopServiceAndWait(name.c_str()), kvd::NoExitCode);
    EXPECT_GE(MsSince(start), 39900u);
    DeleteServiceByName(name.c_str());
}

TEST(UpgradeServices, NginxStartAnswersForMissingRunningAndStopped) {
    const std::wstring nginx = kNginxServiceName;
    RemoveService(nginx);
    EXPECT_EQ(StartNginxService(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));

    InstallSlowService(nginx, L"0");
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
    InstallSlowService(name, L"0");
    StartSlowService(name);
    EXPECT_EQ(DeleteServiceByName(name.c_str()), 0u);
    EXPECT_EQ(ServiceState(name), DWORD(SERVICE_RUNNING));  // only marked
    EXPECT_EQ(StopServiceAndWait(name.c_str()), 0u);
    EXPECT_TRUE(WaitFor(20000, [&] { return !ServiceExists(name); }));
}
