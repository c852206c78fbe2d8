// The log locks that every wrapper shares, contended, squatted and blocked, with real
// services: a stop that comes while the wrapper log's lock is held, one service's
// unrotatable log beside another service's lines, and locks taken or made unopenable by
// another program before any wrapper runs.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "hardening_tool.h"
#include "testkit.h"
#include "wrapped_service.h"

using namespace testkit;
using hardening::Ticking;
using hardening::Tool;

namespace {

const wchar_t kErrLogMutex[] = L"{F6F7B9CF-DB41-4F4D-9A0C-5E46A048AE2C}";
const wchar_t kOutLogMutex[] = L"{9DEEA89A-E1FE-4547-9E45-1713CFFC986A}";
const wchar_t kWrapperLogMutex[] = L"{F070B898-8560-4A84-9272-E3DC99531181}";
const wchar_t* const kAllLocks[] = {kErrLogMutex, kOutLogMutex, kWrapperLogMutex};

size_t CountContaining(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

size_t CountStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.compare(0, prefix.size(), prefix) == 0;
    }));
}

// Another program's writer: owns a named mutex on a thread of its own until released or
// until the time is up.
class MutexHolder {
public:
    MutexHolder(const wchar_t* name, DWORD holdMs) {
        kvd::Handle taken(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        release_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        thread_ = std::thread([this, name, holdMs, ev = taken.get()] {
            kvd::Handle m(CreateMutexW(nullptr, FALSE, name));
            const DWORD w = m ? WaitForSingleObject(m.get(), 10000) : WAIT_FAILED;
            owned_ = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
            SetEvent(ev);
            if (!owned_) return;
            WaitForSingleObject(release_.get(), holdMs);
            ReleaseMutex(m.get());
        });
        WaitForSingleObject(taken.get(), 20000);
    }
    ~MutexHolder() {
        SetEvent(release_.get());
        thread_.join();
    }
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;
    bool Owned() const { return owned_; }
    void Release() { SetEvent(release_.get()); }

private:
    kvd::Handle release_;
    std::thread thread_;
    bool owned_ = false;
};

// A mutex made before any wrapper runs, with a DACL that admits nobody.
kvd::Handle Unopenable(const wchar_t* name) {
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    ACL empty;
    InitializeAcl(&empty, sizeof empty, ACL_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, &empty, FALSE);
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    kvd::Handle m(CreateMutexW(&sa, FALSE, name));
    // One that exists already (a wrapper still running) keeps its own DACL.
    if (m && GetLastError() == ERROR_ALREADY_EXISTS) m.reset();
    return m;
}

}  // namespace

// The stop arrives while OnStart still waits to write its first entries: no server may
// be started after it, and the service must reach STOPPED.
TEST(Locks, AStopWhileTheWrapperLogLockIsHeldStartsNoServer) {
    WrappedService s(L"KvdLkEarly");
    ASSERT_EQ(s.Install(Ticking(L"KvdLkEarlyEv", 200)), 0u);
    // Held until the service has stopped, however long it takes to come up: the writer
    // waits for it once and then writes without it.
    MutexHolder holder(kWrapperLogMutex, 30000);
    ASSERT_TRUE(holder.Owned());
    ASSERT_EQ(s.Start(), 0u);
    ASSERT_TRUE(WaitServiceState(s.Name(), SERVICE_RUNNING, 20000));
    const ULONGLONG sent = GetTickCount64();
    EXPECT_EQ(ControlServiceCode(s.Name(), SERVICE_CONTROL_STOP), 0u);
    std::printf("the stop control returned after %llu ms\n", GetTickCount64() - sent);
    EXPECT_TRUE(WaitServiceState(s.Name(), SERVICE_STOPPED, 20000))
        << "state " << s.State() << "\n"
        << CountStarting(s.LogLines(L"out"), "KvdLkEarlyEv tick") << " ticks logged";
    holder.Release();
    EXPECT_EQ(CountStarting(s.LogLines(L"out"), "KvdLkEarlyEv tick"), 0u)
        << "a server was started after the stop";
    const std::vector<std::string> wrapper = s.LogLines(L"wrapper");
    EXPECT_EQ(CountStarting(wrapper, "Starting Server."), 0u);
    ASSERT_FALSE(wrapper.empty());
    EXPECT_EQ(wrapper.back(), "Server stopped.");
    EXPECT_EQ(CountContaining(wrapper, "Rotate log thread terminated."), 1u);
    // The writer gave up waiting once and said so once.
    EXPECT_EQ(CountContaining(wrapper, Narrow(kWrapperLogMutex)), 1u);
}

// A's output log is full and held open without delete sharing while A floods; B's lines,
// which go through the same named lock, still reach B's file within a second.
TEST(Locks, AnUnrotatableLogOfOneServiceDoesNotHoldBackAnothersLines) {
    WrappedService a(L"KvdLkFullA");
    WrappedService b(L"KvdLkTimelyB");
    const std::wstring aOut = a.LogFile(L"out");
    ASSERT_TRUE(WriteFileBytes(aOut, std::string(1048576 - 2, 'f') + "\r\n"));
    kvd::FileHandle held(CreateFileW(aOut.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);

    ServiceConfig ca;
    ca.Executable = Tool();
    ca.StartArgument = L"\"rate:2000:KvdLkFullAEv:" + a.Dir() + L"\\counts.txt\"";
    ca.StopArgument = L"signal:KvdLkFullAEv";
    ServiceConfig cb;
    cb.Executable = Tool();
    cb.StartArgument = L"clock:100:KvdLkTimelyBEv";
    cb.StopArgument = L"signal:KvdLkTimelyBEv";
    ASSERT_EQ(a.Install(ca), 0u);
    ASSERT_EQ(b.Install(cb), 0u);
    ASSERT_EQ(b.Start(), 0u);
    ASSERT_TRUE(WaitServiceState(b.Name(), SERVICE_RUNNING, 20000));
    ASSERT_EQ(a.Start(), 0u);
    ASSERT_TRUE(WaitServiceState(a.Name(), SERVICE_RUNNING, 20000));
    auto aSize = [&] {
        WIN32_FILE_ATTRIBUTE_DATA d{};
        GetFileAttributesExW(aOut.c_str(), GetFileExInfoStandard, &d);
        return d.nFileSizeLow;
    };
    Sleep(1000);

    // Each of B's lines carries the tick count at which it was written, and B writes one
    // every 100 ms: the newest line in B's file is never older than that plus the delay.
    const std::string prefix = "KvdLkTimelyBEv clock ";
    size_t seen = 0;
    ULONGLONG worst = 0;
    const ULONGLONG until = GetTickCount64() + 6000;
    while (GetTickCount64() < until) {
        const std::vector<std::string> lines = b.LogLines(L"out");
        const ULONGLONG now = GetTickCount64();
        ULONGLONG newest = 0;
        size_t n = 0;
        for (const std::string& l : lines) {
            if (l.compare(0, prefix.size(), prefix) != 0) continue;
            ++n;
            newest = std::strtoull(l.c_str() + prefix.size(), nullptr, 10);
        }
        seen = n;
        worst = std::max(worst, now > newest ? now - newest : 0);
        Sleep(50);
    }
    std::printf(
        "B's newest line at worst %llu ms old while A floods an unrotatable log (%zu lines)\n",
        worst, seen);
    EXPECT_GE(seen, 30u);
    EXPECT_LT(worst, 1100u);

    EXPECT_GT(aSize(), 1048576u + 64 * 2000) << "A's lines do not arrive";
    std::vector<std::wstring> files;
    a.LogLines(L"out", &files);
    EXPECT_EQ(files.size(), 1u) << "rotated although the file is held open";
    EXPECT_EQ(ControlServiceCode(a.Name(), SERVICE_CONTROL_STOP), 0u);
    EXPECT_EQ(ControlServiceCode(b.Name(), SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(WaitServiceState(a.Name(), SERVICE_STOPPED, 30000));
    EXPECT_TRUE(WaitServiceState(b.Name(), SERVICE_STOPPED, 30000));
    // Every line A's server wrote is in A's unrotated file.
    const std::vector<std::string> aLines = a.LogLines(L"out");
    const unsigned long long written = ReadNumber(a.Dir() + L"\\counts.txt");
    EXPECT_GT(written, 0u);
    EXPECT_EQ(CountStarting(aLines, "KvdLkFullAEv O"), written);
}

// Locks that another program took or made unopenable before any wrapper ran: the logs
// are still written (without the lock), each log's trouble is told once in the wrapper
// log, and neither the server nor the control handler is held up.
TEST(Locks, SquattedLocksNeitherBlankNorStallTheLogs) {
    struct Case {
        const wchar_t* name;
        bool emptyDacl;  // else: held for the whole run
        const char* says;
    } cases[] = {
        {L"KvdLkNoDacl", true, "cannot be opened"},
        {L"KvdLkHeld", false, "was not free"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        WrappedService s(c.name);
        const std::wstring event = std::wstring(c.name) + L"Ev";
        ServiceConfig config = Ticking(event, 100);
        // Also a line on standard error.
        config.StartArgument = L"\"err:" + event + L" on stderr\" " + config.StartArgument;
        ASSERT_EQ(s.Install(config), 0u);
        std::vector<kvd::Handle> squatted;
        std::vector<std::unique_ptr<MutexHolder>> holders;
        for (const wchar_t* lock : kAllLocks) {
            if (c.emptyDacl) {
                squatted.push_back(Unopenable(lock));
                ASSERT_TRUE(squatted.back()) << "the lock exists already";
            } else {
                holders.push_back(std::make_unique<MutexHolder>(lock, INFINITE));
                ASSERT_TRUE(holders.back()->Owned());
            }
        }
        ASSERT_EQ(s.Start(), 0u);
        ASSERT_TRUE(WaitServiceState(s.Name(), SERVICE_RUNNING, 20000));
        const std::string tick = Narrow(event) + " tick ";
        EXPECT_TRUE(WaitFor(15000, [&] { return CountStarting(s.LogLines(L"out"), tick) >= 20; }))
            << CountStarting(s.LogLines(L"out"), tick) << " ticks logged";
        const ULONGLONG sent = GetTickCount64();
        EXPECT_EQ(ControlServiceCode(s.Name(), SERVICE_CONTROL_STOP), 0u);
        EXPECT_LT(GetTickCount64() - sent, 5000u) << "the control handler was held up";
        EXPECT_TRUE(WaitServiceState(s.Name(), SERVICE_STOPPED, 20000));

        EXPECT_EQ(s.LogLines(L"err"), std::vector<std::string>{Narrow(event) + " on stderr"});
        const std::vector<std::string> wrapper = s.LogLines(L"wrapper");
        ASSERT_FALSE(wrapper.empty());
        EXPECT_EQ(wrapper.back(), "Server stopped.");
        EXPECT_EQ(CountStarting(wrapper, "Starting Server."), 1u);
        EXPECT_EQ(CountStarting(wrapper, "Stopping Server."), 1u);
        for (const wchar_t* lock : kAllLocks) {
            EXPECT_EQ(CountContaining(wrapper, Narrow(lock)), 1u) << Narrow(lock);
        }
        EXPECT_EQ(CountContaining(wrapper, c.says), 3u);
    }
}

// The locks a wrapper makes admit SYSTEM and the Administrators and nobody else, so an
// unprivileged program can neither hold them nor lock the wrappers out.
TEST(Locks, TheWrappersOwnLocksAdmitOnlySystemAndAdministrators) {
    WrappedService s(L"KvdLkAcl");
    const std::wstring event = L"KvdLkAclEv";
    ServiceConfig config = Ticking(event, 100);
    config.StartArgument = L"\"err:acl\" " + config.StartArgument;
    ASSERT_EQ(s.Install(config), 0u);
    ASSERT_EQ(s.Start(), 0u);
    ASSERT_TRUE(WaitFor(15000, [&] { return !s.LogLines(L"err").empty(); }));
    for (const wchar_t* lock : kAllLocks) {
        SCOPED_TRACE(Narrow(lock));
        kvd::Handle m(OpenMutexW(READ_CONTROL, FALSE, lock));
        ASSERT_TRUE(m) << GetLastError();
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_EQ(GetSecurityInfo(m.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &sd),
                  DWORD(ERROR_SUCCESS));
        std::vector<std::string> trustees;
        for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
            ACCESS_ALLOWED_ACE* ace = nullptr;
            if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
            wchar_t* sid = nullptr;
            ConvertSidToStringSidW(reinterpret_cast<PSID>(&ace->SidStart), &sid);
            trustees.push_back(std::to_string(ace->Header.AceType) + " " +
                               Narrow(sid ? sid : L"?"));
            LocalFree(sid);
        }
        LocalFree(sd);
        std::sort(trustees.begin(), trustees.end());
        EXPECT_EQ(trustees, (std::vector<std::string>{"0 S-1-5-18", "0 S-1-5-32-544"}));
    }
    EXPECT_EQ(ControlServiceCode(s.Name(), SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(WaitServiceState(s.Name(), SERVICE_STOPPED, 20000));
}
