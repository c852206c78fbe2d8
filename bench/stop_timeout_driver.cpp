// Stop-time benchmark: how long after a stop request a wrapped service reports STOPPED
// when its server ignores the stop and stoptimeout ends it, against the baseline of a
// server that obeys its stop command, measured in the same run.
//
//   kvd_stop_timeout_driver.exe [ROUNDS] [TIMEOUT]     defaults 5 and 3 seconds
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

// Milliseconds from the stop request to STOPPED, 0 when it did not stop in time.
ULONGLONG StopTime(const std::wstring& name, const std::string& stop, const std::string& extra) {
    const std::string n = testkit::Narrow(name);
    ext::WrappedService svc(name, ext::ServerElements("serve " + n, stop, extra));
    const char* failed = nullptr;
    DWORD started = 0;
    if (!svc.Installed()) {
        failed = "not installed";
    } else if ((started = svc.Start()) != 0) {
        failed = "not started";
    } else if (!svc.WaitLog(L".out.log", n + " serving", 15000)) {
        failed = "server not serving";
    } else {
        const ULONGLONG began = GetTickCount64();
        svc.RequestStop();
        if (testkit::WaitFor(60000, [&] { return svc.State() == SERVICE_STOPPED; }))
            return GetTickCount64() - began;
        failed = "not stopped";
    }
    std::printf("%s: %s (start result %lu, state %lu)\n", n.c_str(), failed,
                static_cast<unsigned long>(started), static_cast<unsigned long>(svc.State()));
    return 0;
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
    std::vector<ULONGLONG> obeying, ignoring;
    for (int i = 0; i < rounds; ++i) {
        const std::wstring round = std::to_wstring(i);
        const ULONGLONG base =
            StopTime(L"KvdBenchObey" + round, "signal KvdBenchObey" + testkit::Narrow(round), "");
        const ULONGLONG bounded =
            StopTime(L"KvdBenchIgnore" + round, "sleep:0",
                     "<stoptimeout>" + std::to_string(timeout) + "</stoptimeout>");
        if (!base || !bounded) {
            std::printf("round %d: a service did not stop (baseline %llu ms, bounded %llu ms)\n", i,
                        static_cast<unsigned long long>(base),
                        static_cast<unsigned long long>(bounded));
            return 1;
        }
        obeying.push_back(base);
        ignoring.push_back(bounded);
    }
    Print("baseline: server obeys its stop command", obeying);
    char label[64];
    std::snprintf(label, sizeof label, "server ignores its stop, stoptimeout %u s", timeout);
    Print(label, ignoring);
    std::vector<ULONGLONG> beyond;
    for (size_t i = 0; i < ignoring.size(); ++i)
        beyond.push_back(ignoring[i] > timeout * 1000ull ? ignoring[i] - timeout * 1000ull : 0);
    Print("  of which beyond the timeout", beyond);
    return 0;
}
