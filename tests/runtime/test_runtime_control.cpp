// The control handler called directly: what each control does when accepted or not,
// and a second dispatcher start. Reports have no SCM behind them here, so they fail
// with the invalid-handle error, which shows which steps are skipped after a failure.
#include <gtest/gtest.h>

#include <string>

#include "runtime/ServiceBase.h"
#include "testkit.h"

namespace {

class Probe : public CI_ServiceBase {
public:
    std::wstring Calls;
    bool PowerAnswer = true;
    void OnContinue() override { Calls += L"continue "; }
    void OnCustomCommand(DWORD control) override {
        Calls += L"custom" + std::to_wstring(control) + L" ";
    }
    void OnPause() override { Calls += L"pause "; }
    bool OnPowerEvent(DWORD eventType) override {
        Calls += L"power" + std::to_wstring(eventType) + L" ";
        return PowerAnswer;
    }
    void OnShutdown() override { Calls += L"shutdown "; }
    void OnStop() override { Calls += L"stop "; }
};

}  // namespace

TEST(ControlHandler, AnswersEachControlAsItsAcceptedBitsSay) {
    const DWORD all = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE |
                      SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT;
    const DWORD noReport = ERROR_INVALID_HANDLE;
    struct Case {
        DWORD control, accepted;
        bool powerAnswer;
        DWORD result;
        const wchar_t* calls;
    } cases[] = {
        {SERVICE_CONTROL_STOP, all, true, noReport, L""},  // failed report: no OnStop
        {SERVICE_CONTROL_STOP, all & ~SERVICE_ACCEPT_STOP, true, 120, L""},
        {SERVICE_CONTROL_PAUSE, all, true, noReport, L""},
        {SERVICE_CONTROL_PAUSE, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, true, 120, L""},
        {SERVICE_CONTROL_CONTINUE, all, true, noReport, L""},
        {SERVICE_CONTROL_CONTINUE, SERVICE_ACCEPT_STOP, true, 120, L""},
        {SERVICE_CONTROL_INTERROGATE, 0, true, noReport, L""},
        {SERVICE_CONTROL_SHUTDOWN, all, true, noReport, L""},
        {SERVICE_CONTROL_SHUTDOWN, SERVICE_ACCEPT_STOP, true, 120, L""},
        {SERVICE_CONTROL_POWEREVENT, all & ~SERVICE_ACCEPT_POWEREVENT, true, 120, L""},
        {SERVICE_CONTROL_POWEREVENT, all, true, 0, L"power7 "},
        {SERVICE_CONTROL_POWEREVENT, all, false, BROADCAST_QUERY_DENY, L"power7 "},
        {128, 0, true, 0, L"custom128 "},
        {0, all, true, 0, L"custom0 "},
        {SERVICE_CONTROL_PARAMCHANGE, all, true, 0, L"custom6 "},
        {14, all, true, 0, L"custom14 "},
    };
    for (const Case& c : cases) {
        Probe p;
        p.SetControlsAccepted(c.accepted);
        p.PowerAnswer = c.powerAnswer;
        EXPECT_EQ(CI_ServiceBase::ControlHandler(c.control, 7, nullptr, &p), c.result)
            << "control " << c.control;
        EXPECT_EQ(p.Calls, c.calls) << "control " << c.control;
    }
    EXPECT_EQ(BROADCAST_QUERY_DENY, 1112363332u);
}

TEST(ControlHandler, AcceptsStopAndPauseContinueUntilToldOtherwise) {
    Probe p;
    EXPECT_EQ(p.ControlsAccepted(), DWORD(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE));
    EXPECT_EQ(p.CurrentState(), DWORD(SERVICE_START_PENDING));
}

// This program runs in a prefix of its own: see testkit::NoServiceStarting.
TEST(Dispatcher, ASecondStartFailsWithoutContactingTheServiceManager) {
    ASSERT_TRUE(testkit::WaitFor(60000, testkit::NoServiceStarting)) << "a service start never ended";
    Probe p;
    wcscpy(p.ServiceName, L"KvdRtNotAService");
    // Not started by the SCM: the dispatcher cannot connect.
    EXPECT_FALSE(p.StartDispatcher());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    SetLastError(12345);
    EXPECT_FALSE(p.StartDispatcher());
    EXPECT_EQ(GetLastError(), 12345u);
}
