// Restart after an unexpected end and retention of rotated logs, for the wrapper running
// as a real service with the test server; and the same without the elements.
#include <gtest/gtest.h>

#include <cstdio>

#include "extensions_fixture.h"
#include "wrapped_service.h"

using extensions_tests::Serving;
using testkit::WrappedService;

namespace {

const char CrashLine[] = "Server ended unexpectedly with exit code ";

size_t Starts(const WrappedService& svc) {
    std::string text;
    testkit::ReadFileBytes(svc.Dir() + L"\\starts.txt", text);
    size_t n = 0;
    for (size_t at = text.find("touched"); at != std::string::npos;
         at = text.find("touched", at + 1))
        ++n;
    return n;
}

}  // namespace

TEST(ExtensionsRestart, ACrashingServerIsStartedAgainAfterDoublingDelays) {
    WrappedService svc(L"KvdExtCrash",
                       testkit::ServerElements("touch:%DIR%\\starts.txt crash", "sleep:0",
                                               "<restartdelay>1</restartdelay>"));
    ASSERT_TRUE(svc.Installed());
    ASSERT_EQ(svc.Start(), 0u);
    // When each start was seen; the first restart follows the configured delay, each
    // later one twice the one before, since every run lasted less than a minute.
    std::vector<ULONGLONG> seen;
    const bool fourStarts = testkit::WaitFor(40000, [&] {
        while (Starts(svc) > seen.size()) seen.push_back(GetTickCount64());
        return seen.size() >= 4;
    });
    ASSERT_TRUE(fourStarts) << seen.size() << " starts";
    std::printf("[ figure   ] restarts after %llu, %llu, %llu ms (delays 1, 2, 4 s)\n",
                static_cast<unsigned long long>(seen[1] - seen[0]),
                static_cast<unsigned long long>(seen[2] - seen[1]),
                static_cast<unsigned long long>(seen[3] - seen[2]));
    EXPECT_GE(seen[1] - seen[0], 900u);
    EXPECT_GE(seen[2] - seen[1], 1900u);
    EXPECT_GE(seen[3] - seen[2], 3900u);
    EXPECT_LT(seen[1] - seen[0], seen[2] - seen[1]);
    EXPECT_LT(seen[2] - seen[1], seen[3] - seen[2]);
    const std::string code = std::to_string(0xC0000005ul);  // the access violation
    for (const char* delay : {"1", "2", "4"})
        EXPECT_EQ(
            svc.Count(L"wrapper", CrashLine + code + ". Restarting in " + delay + " seconds."), 1u)
            << delay;

    // A stop during the next delay (8 s) stops the service at once.
    ASSERT_TRUE(svc.WaitLog(L"wrapper", "Restarting in 8 seconds.", 10000));
    EXPECT_EQ(svc.State(), DWORD(SERVICE_RUNNING));
    const ULONGLONG stopAt = GetTickCount64();
    svc.RequestStop();
    ASSERT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 20000));
    const ULONGLONG stoppedAfter = GetTickCount64() - stopAt;
    std::printf("[ figure   ] stop during an 8 s restart delay: STOPPED after %llu ms\n",
                static_cast<unsigned long long>(stoppedAfter));
    EXPECT_LT(stoppedAfter, 6000u);
    EXPECT_EQ(svc.Status().dwWin32ExitCode, 0u);
    Sleep(1000);
    EXPECT_EQ(Starts(svc), 4u);
    EXPECT_EQ(svc.Count(L"wrapper", "Starting Server."), 4u);
    EXPECT_EQ(svc.Count(L"wrapper", "Stopping Server."), 0u);  // no server ran
    EXPECT_EQ(svc.Count(L"wrapper", "Server stopped."), 1u);
}

// Without restartdelay a crash stops the service as before; with it, a server that ends
// because of a stop request is not started again.
TEST(ExtensionsRestart, OnlyAnUnexpectedEndIsFollowedByARestart) {
    {
        WrappedService svc(L"KvdExtCrashB",
                           testkit::ServerElements("touch:%DIR%\\starts.txt crash", "sleep:0", ""));
        ASSERT_TRUE(svc.Installed());
        ASSERT_EQ(svc.Start(), 0u);
        ASSERT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 15000));
        EXPECT_EQ(svc.Status().dwWin32ExitCode, 0u);
        Sleep(1500);
        EXPECT_EQ(Starts(svc), 1u);
        EXPECT_EQ(svc.Count(L"wrapper", CrashLine), 0u);
        EXPECT_EQ(svc.Count(L"wrapper", "Server stopped."), 1u);
    }
    {
        WrappedService svc(L"KvdExtStopped",
                           testkit::ServerElements("serve KvdExtStopped", "signal KvdExtStopped",
                                                   "<restartdelay>1</restartdelay>"));
        ASSERT_TRUE(Serving(svc, 15000));
        svc.RequestStop();
        ASSERT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 20000));
        EXPECT_EQ(svc.Count(L"out", "KvdExtStopped stopped"), 1u);
        EXPECT_EQ(svc.Count(L"wrapper", CrashLine), 0u);
        EXPECT_EQ(svc.Count(L"wrapper", "Starting Server."), 1u);
    }
}

namespace {

std::vector<std::wstring> FilesIn(const std::wstring& dir) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    kvd::FindHandle search(FindFirstFileW((dir + L"\\*").c_str(), &found));
    if (!search) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(search.get(), &found));
    return names;
}

// Names stem + "_" + date in 8 digits + "_" + 6 digits + extension.
size_t CountRotated(const std::vector<std::wstring>& files, const std::wstring& stem,
                    const std::wstring& extension) {
    size_t n = 0;
    for (const std::wstring& f : files) {
        if (f.size() != stem.size() + 16 + extension.size()) continue;
        if (f.compare(0, stem.size(), stem) != 0 || f[stem.size()] != L'_') continue;
        if (f.compare(f.size() - extension.size(), extension.size(), extension) != 0) continue;
        bool digits = f[stem.size() + 9] == L'_';
        for (size_t i = 0; i < 15 && digits; ++i)
            if (i != 8) digits = iswdigit(f[stem.size() + 1 + i]) != 0;
        const int month = digits ? std::stoi(f.substr(stem.size() + 5, 2)) : 0;
        n += (month >= 1 && month <= 12) ? 1 : 0;
    }
    return n;
}

bool Has(const std::vector<std::wstring>& files, const std::wstring& name) {
    for (const std::wstring& f : files)
        if (f == name) return true;
    return false;
}

LONGLONG SizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a)) return -1;
    return (LONGLONG(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

}  // namespace

// Five rotations of the output log (written by the server) and of an extra log file
// (written here): with logretention 2 each keeps its two newest rotated files; files
// whose names rotation does not make are never touched.
TEST(ExtensionsRetention, KeepsTheNewestRotatedFilesOfEachLog) {
    for (const bool retention : {true, false}) {
        SCOPED_TRACE(retention ? "logretention 2" : "without logretention");
        const std::wstring name = retention ? L"KvdExtKeep" : L"KvdExtKeepB";
        const std::string n = testkit::Narrow(name);
        // Five chunks of 1.1 MB in long lines, a second apart: one rotation at each full MiB.
        std::string start;
        for (int i = 0; i < 5; ++i) start += "lines:110:10000 sleep:1100 ";
        start += "out:" + n + "_ready wait:" + n;
        WrappedService svc(name,
                           testkit::ServerElements(
                               start, "signal " + n,
                               "<logfile1path>%DIR%\\extra.log</logfile1path>"
                               "<logfile1sizecutoff>1000</logfile1sizecutoff>" +
                                   std::string(retention ? "<logretention>2</logretention>" : "")));
        ASSERT_TRUE(svc.Installed());
        const std::wstring d = svc.Dir() + L"\\";
        const std::wstring decoys[] = {L"extra_20000101_000000.txt", L"extra.log.bak",
                                       L"extra_2000.log", L"extra_20001301_000000.log",
                                       name + L".out_20000101_00000.log"};
        for (const std::wstring& decoy : decoys)
            ASSERT_TRUE(testkit::WriteFileBytes(d + decoy, "x"));
        // A rotated name of long ago: the oldest of its log.
        ASSERT_TRUE(testkit::WriteFileBytes(d + L"extra_20000101_000000.log", "old"));

        ASSERT_EQ(svc.Start(), 0u);
        for (int i = 0; i < 5; ++i) {
            std::string text;
            testkit::ReadFileBytes(d + L"extra.log", text);
            ASSERT_TRUE(testkit::WriteFileBytes(d + L"extra.log", text + std::string(1000, 'e')));
            ASSERT_TRUE(testkit::WaitFor(5000, [&] { return SizeOf(d + L"extra.log") < 1000; }))
                << "rotation " << i + 1;
            Sleep(1100);
        }
        ASSERT_TRUE(svc.WaitLog(L"out", n + "_ready", 60000));

        const std::vector<std::wstring> files = FilesIn(svc.Dir());
        EXPECT_EQ(CountRotated(files, name + L".out", L".log"), retention ? 2u : 5u);
        EXPECT_EQ(CountRotated(files, L"extra", L".log"), retention ? 2u : 6u);
        EXPECT_EQ(Has(files, L"extra_20000101_000000.log"), !retention);
        EXPECT_TRUE(Has(files, name + L".out.log"));
        EXPECT_TRUE(Has(files, L"extra.log"));
        for (const std::wstring& decoy : decoys)
            EXPECT_TRUE(Has(files, decoy)) << testkit::Narrow(decoy);

        svc.RequestStop();
        EXPECT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 20000));
    }
}
