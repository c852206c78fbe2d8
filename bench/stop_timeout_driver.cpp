// Stop-time benchmark: how long after a stop request a wrapped service reports STOPPED
// when its server ignores the stop and stoptimeout ends it, when ctrlctimeout stops it by
// Ctrl+C, and when it ignores Ctrl+C and its stop command follows the Ctrl+C timeout, against
// the baseline of a server that obeys its stop command, measured in the same run.
//
//   kvd_stop_timeout_driver.exe [ROUNDS] [TIMEOUT]     defaults 5 and 3 seconds
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "win/system_message.h"
#include "wrapped_service.h"

namespace {

// The stop control, sent from a program of its own (the handler holds ControlService until
// OnStop returns, and Wine's service manager client, used from two threads of one process
// at once, now and then fails a call with ERROR_INVALID_HANDLE); what it answered, once it
// has.
struct StopRequest {
    std::atomic<bool> Answered{false};
    DWORD Error = 0;  // of opening the service or of ControlService; valid once Answered
    ULONGLONG TookMs = 0;

    static std::shared_ptr<StopRequest> Send(const std::wstring& name) {
        auto request = std::make_shared<StopRequest>();
        const ULONGLONG began = GetTickCount64();
        auto sender = std::make_shared<kvd::ProcessHandles>(testkit::Start(
            L"\"" + testkit::TestBinDir() + L"\\kvd_test_service.exe\" stop " + name));
        if (!sender->process) {
            request->Error = GetLastError();
            request->Answered = true;
            return request;
        }
        // This thread only waits for the sender; it makes no call to the service manager.
        std::thread([request, sender, began] {
            WaitForSingleObject(sender->process.get(), INFINITE);
            DWORD code = 0;
            request->Error = GetExitCodeProcess(sender->process.get(), &code) ? code : GetLastError();
            request->TookMs = GetTickCount64() - began;
            request->Answered = true;
        }).detach();
        return request;
    }
};

std::string ErrorText(DWORD error) {
    return std::to_string(error) + " \"" +
           testkit::Narrow(kvd::SystemMessage(error, kvd::MessageEnd::NoLineBreak)) + "\"";
}

// Which step of a stop that did not finish failed, and what each side had done by then.
void TellStuckStop(const testkit::WrappedService& svc, const StopRequest& request,
                   ULONGLONG pendingAfterMs) {
    const std::string log = svc.Read(L"wrapper");
    auto logged = [&](const char* text) { return log.find(text) != std::string::npos; };
    const DWORD state = svc.State();
    const char* step;
    if (request.Answered && request.Error != 0)
        step = "the stop control was refused";
    else if (!pendingAfterMs && !request.Answered)
        step = "the stop control was never answered and the service never reported STOP_PENDING";
    else if (!pendingAfterMs)
        step = "the stop control was accepted but the service never reported STOP_PENDING";
    else if (!logged("Stopping Server"))
        step = "STOP_PENDING, but the wrapper logged no stop of the server";
    else if (!logged("Service daemon process terminated."))
        step = "the stop went out, but the server (or a holder of its pipes) did not end";
    else
        step = "the server ended, but the service did not report STOPPED";
    std::printf("%s: not stopped: %s\n", testkit::Narrow(svc.Name()).c_str(), step);
    std::printf("  state now %lu; STOP_PENDING %s", static_cast<unsigned long>(state),
                pendingAfterMs ? "seen after " : "never seen");
    if (pendingAfterMs) std::printf("%llu ms", static_cast<unsigned long long>(pendingAfterMs));
    if (request.Answered)
        std::printf("; ControlService answered after %llu ms with %s\n",
                    static_cast<unsigned long long>(request.TookMs),
                    request.Error ? ErrorText(request.Error).c_str() : "success");
    else
        std::printf("; ControlService has not returned\n");
    std::printf("  wrapper log:\n%s\n", log.c_str());
}

// Milliseconds from the stop request to STOPPED, 0 when it did not stop in time.
// The server serves as NAME (start: its start argument; "serve NAME" when empty).
ULONGLONG StopTime(const std::wstring& name, const std::string& stop, const std::string& extra,
                   std::string start = std::string()) {
    const std::string n = testkit::Narrow(name);
    if (start.empty()) start = "serve " + n;
    testkit::WrappedService svc(name, testkit::ServerElements(start, stop, extra));
    const char* failed = nullptr;
    DWORD started = 0;
    if (!svc.Installed()) {
        failed = "not installed";
    } else if ((started = svc.Start()) != 0) {
        failed = "not started";
    } else if (!svc.WaitLog(L"out", n + " serving", 15000)) {
        failed = "server not serving";
    } else {
        const ULONGLONG began = GetTickCount64();
        const std::shared_ptr<StopRequest> request = StopRequest::Send(name);
        ULONGLONG pendingAfter = 0;
        if (testkit::WaitFor(60000,
                             [&] {
                                 const DWORD state = svc.State();
                                 if (!pendingAfter && state == SERVICE_STOP_PENDING)
                                     pendingAfter =
                                         std::max<ULONGLONG>(1, GetTickCount64() - began);
                                 // A refused stop leaves nothing to wait for.
                                 return state == SERVICE_STOPPED ||
                                        (request->Answered && request->Error != 0);
                             }) &&
            svc.State() == SERVICE_STOPPED)
            return GetTickCount64() - began;
        TellStuckStop(svc, *request, pendingAfter);
        return 0;
    }
    std::printf("%s: %s (start result %lu, state %lu)\n", n.c_str(), failed,
                static_cast<unsigned long>(started), static_cast<unsigned long>(svc.State()));
    return 0;
}

ULONGLONG Median(std::vector<ULONGLONG> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void Print(const char* what, std::vector<ULONGLONG> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %6llu ms   min %6llu   max %6llu   (%zu rounds)\n", what,
                static_cast<unsigned long long>(ms[ms.size() / 2]),
                static_cast<unsigned long long>(ms.front()),
                static_cast<unsigned long long>(ms.back()), ms.size());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 5;
    const unsigned timeout = argc > 2 ? unsigned(std::max(1, _wtoi(argv[2]))) : 3;
    std::vector<ULONGLONG> obeying, ignoring, byCtrlC, afterCtrlC;
    const std::string ctrlc = "<ctrlctimeout>" + std::to_string(timeout) + "</ctrlctimeout>";
    for (int i = 0; i < rounds; ++i) {
        const std::string round = std::to_string(i);
        const ULONGLONG base =
            StopTime(testkit::Widen("KvdBenchObey" + round), "signal KvdBenchObey" + round, "");
        const ULONGLONG bounded =
            StopTime(testkit::Widen("KvdBenchIgnore" + round), "sleep:0",
                     "<stoptimeout>" + std::to_string(timeout) + "</stoptimeout>");
        // The test server without a handler of its own ends on Ctrl+C; the stop command
        // does nothing.
        const ULONGLONG ended = StopTime(testkit::Widen("KvdBenchCtrlC" + round), "sleep:0", ctrlc);
        const std::string late = "KvdBenchCtrlCLate" + round;
        const ULONGLONG followed =
            StopTime(testkit::Widen(late), "signal " + late, ctrlc,
                     "ctrlc:ignore \"out:" + late + " serving\" wait:" + late);
        if (!base || !bounded || !ended || !followed) {
            std::printf(
                "round %d: a service did not stop (baseline %llu ms, bounded %llu ms, "
                "Ctrl+C %llu ms, Ctrl+C ignored %llu ms)\n",
                i, static_cast<unsigned long long>(base), static_cast<unsigned long long>(bounded),
                static_cast<unsigned long long>(ended), static_cast<unsigned long long>(followed));
            return 1;
        }
        obeying.push_back(base);
        ignoring.push_back(bounded);
        byCtrlC.push_back(ended);
        afterCtrlC.push_back(followed);
    }
    Print("baseline: server obeys its stop command", obeying);
    char label[64];
    std::snprintf(label, sizeof label, "server ignores its stop, stoptimeout %u s", timeout);
    Print(label, ignoring);
    std::vector<ULONGLONG> beyond;
    for (size_t i = 0; i < ignoring.size(); ++i)
        beyond.push_back(ignoring[i] > timeout * 1000ull ? ignoring[i] - timeout * 1000ull : 0);
    Print("  of which beyond the timeout", beyond);
    std::snprintf(label, sizeof label, "server ends on Ctrl+C, ctrlctimeout %u s", timeout);
    Print(label, byCtrlC);
    std::snprintf(label, sizeof label, "ignores Ctrl+C, stop command after %u s", timeout);
    Print(label, afterCtrlC);
    std::printf("%-44s median %6.2f x the baseline\n", "ends on Ctrl+C against the baseline",
                double(Median(byCtrlC)) / double(std::max<ULONGLONG>(1, Median(obeying))));
    return 0;
}
