// The optional elements' values, the rotated-name rule that retention deletes by, the
// restart delays, and the loader reading the elements through MSXML 6.
#include <gtest/gtest.h>

#include <algorithm>

#include "Extensions.h"
#include "VelmoraService.h"
#include "runtime/RestartPolicy.h"
#include "runtime/RetentionRule.h"
#include "testkit.h"

using kvd::ServiceExtensions;

TEST(ExtensionsRules, ElementValuesAndWhatRejectsThem) {
    const struct {
        const wchar_t* element;
        const wchar_t* text;
        bool ok;
        std::uint32_t value;  // the member the element sets (KillTree as 0 or 1)
    } cases[] = {
        {L"stoptimeout", L"30", true, 30},
        {L"stoptimeout", L" 5\n", true, 5},
        {L"stoptimeout", L"4294967", true, 4294967},
        {L"stoptimeout", L"4294968", false, 0},  // its milliseconds would not fit
        {L"stoptimeout", L"0", false, 0},
        {L"stoptimeout", L"", false, 0},
        {L"stoptimeout", L"-5", false, 0},
        {L"stoptimeout", L"+5", false, 0},
        {L"stoptimeout", L"10s", false, 0},
        {L"stoptimeout", L"1.5", false, 0},
        {L"stoptimeout", L"1 0", false, 0},
        {L"restartdelay", L"1", true, 1},
        {L"restartdelay", L"600", true, 600},
        {L"restartdelay", L"99999999999999999999", false, 0},
        {L"logretention", L"2", true, 2},
        {L"logretention", L"4294967295", true, 4294967295u},
        {L"logretention", L"4294967296", false, 0},
        {L"logretention", L"0", false, 0},
        {L"logretention", L"two", false, 0},
        {L"killtree", L"true", true, 1},
        {L"killtree", L"TRUE", true, 1},
        {L"killtree", L"false", true, 0},
        {L"killtree", L"yes", false, 0},
        {L"killtree", L"1", false, 0},
        {L"killtree", L"", false, 0},
        {L"stdin", L"nul", true, 1},
        {L"stdin", L" NUL\n", true, 1},
        {L"stdin", L"pipe", false, 0},
        {L"stdin", L"nul:", false, 0},
        {L"stdin", L"", false, 0},
        {L"ctrlctimeout", L"10", true, 10},
        {L"ctrlctimeout", L"4294967", true, 4294967},
        {L"ctrlctimeout", L"4294968", false, 0},
        {L"ctrlctimeout", L"0", false, 0},
        {L"ctrlctimeout", L"-1", false, 0},
    };
    for (const auto& c : cases) {
        ServiceExtensions x;
        x.KillTree = !c.ok;  // shows that a rejected value leaves the members alone
        std::wstring reason;
        const bool ok = kvd::ApplyExtension(c.element, c.text, x, reason);
        EXPECT_EQ(ok, c.ok) << c.element << " = \"" << testkit::Narrow(c.text) << "\"";
        if (!ok) {
            EXPECT_NE(reason.find(c.element), std::wstring::npos) << testkit::Narrow(reason);
            EXPECT_TRUE(x.KillTree && !x.StopTimeout && !x.RestartDelay && !x.LogRetention &&
                        !x.StdinNul && !x.CtrlCTimeout);
            continue;
        }
        const std::wstring e = c.element;
        const std::uint32_t got = e == L"stoptimeout"    ? x.StopTimeout
                                  : e == L"restartdelay" ? x.RestartDelay
                                  : e == L"logretention" ? x.LogRetention
                                  : e == L"stdin"        ? std::uint32_t(x.StdinNul)
                                  : e == L"ctrlctimeout" ? x.CtrlCTimeout
                                                         : std::uint32_t(x.KillTree);
        EXPECT_EQ(got, c.value) << c.element << " = \"" << testkit::Narrow(c.text) << "\"";
    }
}

TEST(ExtensionsRules, OnlyNamesThatRotationMakesCountAsRotated) {
    const struct {
        const wchar_t* log;
        const wchar_t* candidate;
        bool rotated;
    } cases[] = {
        {L"web.err.log", L"web.err_20240315_143005.log", true},
        {L"web.err.log", L"WEB.ERR_20240315_143005.LOG", true},
        {L"server", L"server_20240315_143005", true},
        {L"web.err.log", L"web.err.log", false},
        {L"web.err.log", L"web.err_20240315_143005.log.bak", false},
        {L"web.err.log", L"web.err_20240315_143005.txt", false},
        {L"web.err.log", L"web.err_2024031_1430051.log", false},
        {L"web.err.log", L"web.err_20241315_143005.log", false},  // month 13
        {L"web.err.log", L"web.err_20240315_243005.log", false},  // hour 24
        {L"web.err.log", L"web.err_2024031x_143005.log", false},
        {L"web.err.log", L"web.err-20240315_143005.log", false},
        {L"web.err.log", L"web.out_20240315_143005.log", false},
        {L"web.err.log", L"web_20240315_143005.err.log", false},
        {L"web.log", L"web.err_20240315_143005.log", false},  // another log's file
        {L"server", L"server_20240315_143005.log", false},
    };
    for (const auto& c : cases) {
        std::wstring stamp;
        EXPECT_EQ(IsRotatedNameOf(c.log, c.candidate, stamp), c.rotated)
            << testkit::Narrow(c.log) << " / " << testkit::Narrow(c.candidate);
    }
}

TEST(ExtensionsRules, RetentionListsTheOldestBeyondTheKeptOnesAndNothingElse) {
    const std::vector<std::wstring> files = {
        L"web.err_20240315_143005.log", L"web.err_20231231_235959.log",
        L"web.err_20240401_000000.log", L"web.err.log",
        L"web.err_20240101_120000.log", L"web.err_20240315_143005.log.bak",
        L"web.out_20200101_000000.log", L"notes_20200101_000000.log",
    };
    std::vector<std::wstring> beyond = RotatedNamesBeyond(L"web.err.log", files, 2);
    std::sort(beyond.begin(), beyond.end());
    EXPECT_EQ(beyond, (std::vector<std::wstring>{L"web.err_20231231_235959.log",
                                                 L"web.err_20240101_120000.log"}));
    EXPECT_TRUE(RotatedNamesBeyond(L"web.err.log", files, 4).empty());
    EXPECT_EQ(RotatedNamesBeyond(L"web.err.log", files, 1).size(), 3u);
}

TEST(ExtensionsRules, ShortRunsDoubleTheDelayUpToFiveMinutesAndALongRunResetsIt) {
    const std::uint64_t shortRun = 5000, longRun = RestartPolicy::ShortRunMs;
    RestartPolicy p(40);
    std::vector<std::uint32_t> delays;
    for (int i = 0; i < 5; ++i) delays.push_back(p.DelayAfter(shortRun));
    EXPECT_EQ(delays, (std::vector<std::uint32_t>{40, 80, 160, 300, 300}));
    EXPECT_EQ(p.DelayAfter(longRun), 40u);
    EXPECT_EQ(p.DelayAfter(shortRun), 40u);  // a crash right after a long run
    EXPECT_EQ(p.DelayAfter(shortRun), 80u);

    RestartPolicy large(600);  // above the doubling limit: stays as configured
    EXPECT_EQ(large.DelayAfter(shortRun), 600u);
    EXPECT_EQ(large.DelayAfter(shortRun), 600u);
    EXPECT_FALSE(RestartPolicy(0).Enabled());
}

namespace {

std::string Service(const std::string& dir, const std::string& extra) {
    return "<service><name>ExtRules</name>"
           "<displayname>Ext rules</displayname><executable>C:\\srv\\server.exe</executable>"
           "<logpath>" +
           dir + "</logpath><startargument/><stopargument>stop</stopargument>" + extra +
           "</service>";
}

std::string Config(const std::string& dir, const std::string& extra) {
    return "<?xml version=\"1.0\"?><configuration>" + Service(dir, extra) + "</configuration>";
}

}  // namespace

// The loader, for real through MSXML 6: the elements are optional, read by the first-match
// rule, and a malformed one rejects the file with a reason.
TEST(ExtensionsRules, LoaderReadsTheElementsAndRejectsAMalformedOne) {
    const std::wstring dir = testkit::MakeTempDir(L"extrules");
    const std::string d = testkit::Narrow(dir);
    const std::wstring program = dir + L"\\ExtRules.exe";
    const std::wstring xml = dir + L"\\ExtRules.xml";
    const struct {
        std::string extra;
        bool loads;
        std::uint32_t stop, retention, restart;
        bool tree;
    } cases[] = {
        {"", true, 0, 0, 0, false},
        {"<stoptimeout>30</stoptimeout><killtree>true</killtree>"
         "<logretention>7</logretention><restartdelay>5</restartdelay>",
         true, 30, 7, 5, true},
        {"<stoptimeout>abc</stoptimeout>", false, 0, 0, 0, false},
        {"<killtree>maybe</killtree>", false, 0, 0, 0, false},
        {"<logretention>0</logretention>", false, 0, 0, 0, false},
        {"<restartdelay></restartdelay>", false, 0, 0, 0, false},
        {"<stdin>console</stdin>", false, 0, 0, 0, false},
        {"<StopTimeout>abc</StopTimeout>", true, 0, 0, 0, false},  // names are case-sensitive
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(testkit::WriteFileBytes(xml, Config(d, c.extra)));
        VelmoraService s;
        s.LoadConfiguration(program);
        EXPECT_EQ(s.ConfigLoaded, c.loads) << c.extra << " " << testkit::Narrow(s.ConfigError);
        if (!c.loads) {
            EXPECT_NE(s.ConfigError.find(L"Element \""), std::wstring::npos);
            continue;
        }
        EXPECT_EQ(s.Extensions.StopTimeout, c.stop) << c.extra;
        EXPECT_EQ(s.Extensions.LogRetention, c.retention) << c.extra;
        EXPECT_EQ(s.Extensions.RestartDelay, c.restart) << c.extra;
        EXPECT_EQ(s.Extensions.KillTree, c.tree) << c.extra;
    }

    // Several service elements: the first match of each name wins.
    ASSERT_TRUE(testkit::WriteFileBytes(
        xml, "<r><service><stoptimeout>4</stoptimeout></service>" + Service(d, "") +
                 "<service><stoptimeout>x</stoptimeout><restartdelay>9</restartdelay></service>"
                 "</r>"));
    VelmoraService s;
    s.LoadConfiguration(program);
    EXPECT_TRUE(s.ConfigLoaded) << testkit::Narrow(s.ConfigError);
    EXPECT_EQ(s.Extensions.StopTimeout, 4u);
    EXPECT_EQ(s.Extensions.RestartDelay, 9u);
}

// The console program shows the reason on standard error like any other configuration error.
TEST(ExtensionsRules, AMalformedElementStopsEveryCommandWithItsReason) {
    const std::wstring dir = testkit::MakeTempDir(L"extcli");
    const std::wstring program = dir + L"\\ExtCli.exe";
    ASSERT_TRUE(CopyFileW((testkit::BinDir() + L"\\VelmoraServiceWrapper.exe").c_str(),
                          program.c_str(), FALSE));
    ASSERT_TRUE(testkit::WriteFileBytes(
        dir + L"\\ExtCli.xml", Config(testkit::Narrow(dir), "<stoptimeout>0</stoptimeout>")));
    const testkit::RunResult r = testkit::RunProgram(L"\"" + program + L"\" install");
    EXPECT_EQ(r.exitCode, 0xFFFFFFFFu);
    EXPECT_NE(r.out.find("No configuration file or configuration file error."), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("Element \"stoptimeout\" (\"0\") is not a whole number of seconds"),
              std::string::npos)
        << r.err;
}
