// The server's priority and the logs' size and daily rotation, for the wrapper running as a
// real service under the Service Control Manager with the test server.
#include <gtest/gtest.h>

#include <algorithm>

#include "wrapped_service.h"

using testkit::WrappedService;

namespace {

// The decimal numbers a test server wrote into a file, one a line.
std::vector<unsigned long> Numbers(const std::wstring& path) {
    std::string text;
    testkit::ReadFileBytes(path, text);
    std::vector<unsigned long> numbers;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) break;
        numbers.push_back(std::stoul(text.substr(at, end - at)));
        at = end + 2;
    }
    return numbers;
}

// The names in a folder of a log's rotated files ("NAME.out_YYYYMMDD_HHMMSS.log").
std::vector<std::wstring> Rotated(const WrappedService& svc, const std::wstring& kind) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    kvd::FindHandle search(FindFirstFileW(
        (svc.LogDir() + L"\\" + svc.Name() + L"." + kind + L"_*.log").c_str(), &found));
    if (search) {
        do {
            names.push_back(found.cFileName);
        } while (FindNextFileW(search.get(), &found));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string FileText(const std::wstring& path) {
    std::string text;
    testkit::ReadFileBytes(path, text);
    return text;
}

// Sets a file's last write to this time yesterday.
bool WrittenYesterday(const std::wstring& path) {
    kvd::FileHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{};
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    t.QuadPart -= 24ULL * 3600 * 10000000;
    const FILETIME yesterday{t.LowPart, t.HighPart};
    return file && SetFileTime(file.get(), nullptr, nullptr, &yesterday);
}

}  // namespace

// The server runs at the configured class on its first start and on a restart; its pause,
// continue and stop command lines run at the normal class.
TEST(FeaturesPriority, TheServerRunsAtItsClassOnEveryStartAndItsCommandsAtNormal) {
    WrappedService svc(
        L"KvdFeatPrio",
        "<executable>" + testkit::ServerExe() +
            "</executable><startargument>priority:%DIR%\\server.txt sleep:4000 exit:3"
            "</startargument><stopargument>priority:%DIR%\\stop.txt</stopargument>"
            "<pauseargument>priority:%DIR%\\pause.txt</pauseargument>"
            "<continueargument>priority:%DIR%\\continue.txt</continueargument>"
            "<restartdelay>1</restartdelay><priority>BelowNormal</priority>");
    ASSERT_TRUE(svc.Installed());
    ASSERT_EQ(svc.Start(), 0u);
    const std::wstring d = svc.Dir() + L"\\";
    ASSERT_TRUE(testkit::WaitFor(20000, [&] { return !Numbers(d + L"server.txt").empty(); }));

    // Seen from outside too: the class of the server process as Windows reports it.
    DWORD seen = 0;
    for (const testkit::Proc& p : testkit::TreeOf(svc.WrapperPid())) {
        if (p.Exe != L"kvd_test_server.exe") continue;
        kvd::Handle h(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, p.Pid));
        if (h) seen = GetPriorityClass(h.get());
    }
    EXPECT_EQ(seen, DWORD(BELOW_NORMAL_PRIORITY_CLASS));

    EXPECT_EQ(testkit::ControlServiceCode(svc.Name(), SERVICE_CONTROL_PAUSE), 0u);
    ASSERT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_PAUSED, 20000));
    EXPECT_EQ(testkit::ControlServiceCode(svc.Name(), SERVICE_CONTROL_CONTINUE), 0u);
    ASSERT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_RUNNING, 20000));
    // The first run ends after 4 s and the server is started again a second later.
    ASSERT_TRUE(testkit::WaitFor(20000, [&] { return Numbers(d + L"server.txt").size() >= 2; }));
    svc.RequestStop();
    ASSERT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 30000));

    const std::vector<unsigned long> server = Numbers(d + L"server.txt");
    ASSERT_GE(server.size(), 2u);
    for (unsigned long c : server)
        EXPECT_EQ(c, static_cast<unsigned long>(BELOW_NORMAL_PRIORITY_CLASS));
    for (const wchar_t* command : {L"pause.txt", L"continue.txt", L"stop.txt"}) {
        const std::vector<unsigned long> ran = Numbers(d + command);
        ASSERT_EQ(ran.size(), 1u) << testkit::Narrow(command);
        EXPECT_EQ(ran[0], static_cast<unsigned long>(NORMAL_PRIORITY_CLASS))
            << testkit::Narrow(command);
    }

    const testkit::RunResult shown = testkit::RunProgram(L"\"" + svc.Exe() + L"\" validate");
    EXPECT_NE(shown.out.find("\r\nPriority: belownormal\r\n"), std::string::npos) << shown.out;
}

// The three logs rotate at logsizecutoff instead of 1 MiB, and no line is lost across them.
TEST(FeaturesLogs, TheLogsRotateAtTheConfiguredSize) {
    WrappedService svc(
        L"KvdFeatSize",
        testkit::ServerElements("lines:700:100 sleep:1100 lines:700:100 sleep:1100 "
                                "lines:700:100 out:KvdFeatSize_ready wait:KvdFeatSize",
                                "signal KvdFeatSize", "<logsizecutoff>65536</logsizecutoff>"));
    ASSERT_TRUE(svc.Installed());
    ASSERT_EQ(svc.Start(), 0u);
    ASSERT_TRUE(svc.WaitLog(L"out", "KvdFeatSize_ready", 30000));
    svc.RequestStop();
    ASSERT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 30000));

    std::vector<std::wstring> files;
    const std::vector<std::string> lines = svc.LogLines(L"out", &files);
    // 70 000 bytes a second, in rotations at 64 KiB.
    EXPECT_GE(files.size(), 3u);
    size_t numbered = 0;
    for (const std::string& line : lines) numbered += line.size() == 98 && line[0] == 'L';
    EXPECT_EQ(numbered, 2100u);
    for (const std::wstring& f : files) {
        WIN32_FILE_ATTRIBUTE_DATA a{};
        ASSERT_TRUE(GetFileAttributesExW(f.c_str(), GetFileExInfoStandard, &a));
        // A file rotates once it has reached the cutoff, and at most once a second (the
        // rotated name holds the time): it ends within a second's output past it.
        EXPECT_LT(a.nFileSizeLow, 65536u + 70000u + 200u) << testkit::Narrow(f);
        if (f != files.back()) {
            EXPECT_GE(a.nFileSizeLow, 65536u) << testkit::Narrow(f);
        }
    }
    const testkit::RunResult shown = testkit::RunProgram(L"\"" + svc.Exe() + L"\" validate");
    EXPECT_NE(shown.out.find("\r\nLog size cutoff: 65536 bytes\r\n"), std::string::npos)
        << shown.out;
}

// A log last written yesterday is rotated as the service starts, by the same rename as a
// rotation by size, and logretention keeps that many files; a log of today stays. Without
// dailylogs nothing is rotated. (The rotation at midnight cannot be shown: Wine's clock
// cannot be moved; the decision is unit-tested in FeatureRules and DailyLogs.)
TEST(FeaturesLogs, ALogOfYesterdayIsRotatedAtTheStart) {
    for (const bool daily : {true, false}) {
        SCOPED_TRACE(daily ? "dailylogs" : "without dailylogs");
        const std::wstring name = daily ? L"KvdFeatDaily" : L"KvdFeatNoDaily";
        const std::string n = testkit::Narrow(name);
        WrappedService svc(
            name, testkit::ServerElements("out:" + n + "_serving wait:" + n, "signal " + n,
                                          std::string("<logretention>2</logretention>") +
                                              (daily ? "<dailylogs>true</dailylogs>" : "")));
        ASSERT_TRUE(svc.Installed());
        const std::wstring d = svc.Dir() + L"\\";
        ASSERT_TRUE(testkit::WriteFileBytes(svc.LogFile(L"out"), "yesterday's output\r\n"));
        ASSERT_TRUE(testkit::WriteFileBytes(svc.LogFile(L"wrapper"), "yesterday's wrapper\r\n"));
        ASSERT_TRUE(testkit::WriteFileBytes(svc.LogFile(L"err"), "today's error\r\n"));
        ASSERT_TRUE(WrittenYesterday(svc.LogFile(L"out")));
        ASSERT_TRUE(WrittenYesterday(svc.LogFile(L"wrapper")));
        // Two older rotated output logs: with the new one, retention keeps the newest two.
        ASSERT_TRUE(testkit::WriteFileBytes(d + name + L".out_20000101_000000.log", "oldest"));
        ASSERT_TRUE(testkit::WriteFileBytes(d + name + L".out_20000102_000000.log", "older"));

        ASSERT_EQ(svc.Start(), 0u);
        ASSERT_TRUE(svc.WaitLog(L"out", n + "_serving", 30000));
        const std::vector<std::wstring> out = Rotated(svc, L"out");
        const std::vector<std::wstring> wrapper = Rotated(svc, L"wrapper");
        EXPECT_TRUE(Rotated(svc, L"err").empty());
        EXPECT_EQ(FileText(svc.LogFile(L"err")).compare(0, 15, "today's error\r\n"), 0);
        if (daily) {
            ASSERT_EQ(out.size(), 2u);
            EXPECT_EQ(out[0], name + L".out_20000102_000000.log");
            EXPECT_EQ(FileText(d + out[1]), "yesterday's output\r\n");
            ASSERT_EQ(wrapper.size(), 1u);
            EXPECT_EQ(FileText(d + wrapper[0]), "yesterday's wrapper\r\n");
            // The new file begins with the header of a rotation at that very time.
            const std::string suffix = testkit::Narrow(out[1].substr(name.size() + 4, 16));
            const std::string header = "Log file: \"" + testkit::Narrow(svc.LogFile(L"out")) +
                                       "\" created at " + suffix + ".";
            EXPECT_EQ(FileText(svc.LogFile(L"out")).compare(0, header.size(), header), 0)
                << FileText(svc.LogFile(L"out"));
            EXPECT_EQ(svc.Read(L"wrapper").compare(0, 10, "Log file: "), 0);
        } else {
            EXPECT_EQ(out.size(), 2u);
            EXPECT_TRUE(wrapper.empty());
            EXPECT_EQ(svc.Read(L"out").compare(0, 20, "yesterday's output\r\n"), 0);
        }
        const testkit::RunResult shown = testkit::RunProgram(L"\"" + svc.Exe() + L"\" validate");
        EXPECT_EQ(shown.out.find("Daily logs: true") != std::string::npos, daily) << shown.out;
        svc.RequestStop();
        EXPECT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 30000));
    }
}
