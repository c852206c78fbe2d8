// The main of every test program: GoogleTest with a watchdog. A test that runs longer
// than its bound (KVD_TEST_CASE_SECONDS, default 120) ends the program, after printing
// what the test said it waits for and the processes left in the prefix, so that a hang
// is diagnosed from the test's output alone and never holds the suite for long.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "testkit.h"

namespace {

class Watchdog {
public:
    explicit Watchdog(DWORD limitMs) : LimitMs(limitMs) {}

    void OnTestStart(const ::testing::TestInfo& info) {
        std::lock_guard<std::mutex> hold(Lock);
        Current = std::string(info.test_suite_name()) + "." + info.name();
        StartedAt = GetTickCount64();
    }
    void OnTestEnd(const ::testing::TestInfo&) {
        std::lock_guard<std::mutex> hold(Lock);
        Current.clear();
    }


    // Runs on a thread of its own until Done is set.
    void Watch() {
        while (WaitForSingleObject(Done.get(), 1000) == WAIT_TIMEOUT) {
            std::string test;
            ULONGLONG ran = 0;
            {
                std::lock_guard<std::mutex> hold(Lock);
                if (Current.empty()) continue;
                ran = GetTickCount64() - StartedAt;
                if (ran < LimitMs) continue;
                test = Current;
            }
            Bark(test, ran);
        }
    }

private:
    void Bark(const std::string& test, ULONGLONG ranMs) {
        std::string text = "\n[ WATCHDOG ] " + test + " still runs after " +
                           std::to_string(ranMs / 1000) + " s (bound " +
                           std::to_string(LimitMs / 1000) + " s, KVD_TEST_CASE_SECONDS)\n";
        const std::vector<std::string> waits = testkit::CurrentWaits();
        if (waits.empty()) text += "[ WATCHDOG ] it announced no wait (testkit::WaitNote)\n";
        for (const std::string& w : waits) text += "[ WATCHDOG ] waiting for: " + w + "\n";
        text += "[ WATCHDOG ] processes in the prefix (pid, parent, threads, program):\n";
        kvd::FileHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        PROCESSENTRY32W e{};
        e.dwSize = sizeof e;
        for (BOOL more = snap && Process32FirstW(snap.get(), &e); more;
             more = Process32NextW(snap.get(), &e)) {
            char line[400];
            std::snprintf(line, sizeof line, "[ WATCHDOG ]   %6lu %6lu %3lu %s%s\n",
                          static_cast<unsigned long>(e.th32ProcessID),
                          static_cast<unsigned long>(e.th32ParentProcessID),
                          static_cast<unsigned long>(e.cntThreads),
                          testkit::Narrow(e.szExeFile).c_str(),
                          e.th32ProcessID == GetCurrentProcessId() ? "  (this test)" : "");
            text += line;
        }
        text += "[  FAILED  ] " + test + " (ended by the watchdog)\n";
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        // Not ExitProcess: the hung thread may hold locks that DLL detach would wait for.
        TerminateProcess(GetCurrentProcess(), 124);
    }

public:
    // Set when the tests are over: the thread ends before the program does, so that no
    // thread of ours is torn down in the middle of its work when the process exits.
    kvd::Handle Done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};

private:
    const DWORD LimitMs;
    std::mutex Lock;
    std::string Current;
    ULONGLONG StartedAt = 0;
};

DWORD CaseLimitMs() {
    const char* text = std::getenv("KVD_TEST_CASE_SECONDS");
    const unsigned long seconds = text ? std::strtoul(text, nullptr, 10) : 0;
    return DWORD((seconds ? seconds : 120) * 1000);
}

// GoogleTest deletes its listeners at exit, while the watch thread may still look: the
// listener only forwards to a watchdog that lives as long as the process.
class Forwarder : public ::testing::EmptyTestEventListener {
public:
    explicit Forwarder(Watchdog& dog) : Dog(dog) {}
    void OnTestStart(const ::testing::TestInfo& info) override { Dog.OnTestStart(info); }
    void OnTestEnd(const ::testing::TestInfo& info) override { Dog.OnTestEnd(info); }

private:
    Watchdog& Dog;
};

DWORD WINAPI WatchThread(void* dog) {
    static_cast<Watchdog*>(dog)->Watch();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    Watchdog* dog = new Watchdog(CaseLimitMs());  // never freed: see Forwarder
    ::testing::UnitTest::GetInstance()->listeners().Append(new Forwarder(*dog));
    kvd::Handle watcher(CreateThread(nullptr, 64 * 1024, WatchThread, dog, 0, nullptr));
    const int result = RUN_ALL_TESTS();
    SetEvent(dog->Done.get());
    if (watcher) WaitForSingleObject(watcher.get(), 5000);
    return result;
}
