// The optional elements' values, the rotated-name rule that retention deletes by, the
// restart delays, the loader reading the elements through MSXML 6, and when the logs
// rotate by the day.
#include <gtest/gtest.h>

#include <algorithm>

#include "ConfigTransfer.h"
#include "ExtensionParsing.h"
#include "VelmoraService.h"
#include "runtime/DailyRotation.h"
#include "runtime/RestartPolicy.h"
#include "runtime/RetentionRule.h"
#include "testkit.h"

using kvd::ServiceExtensions;

TEST(ExtensionsRules, ElementValuesAndWhatRejectsThem) {
    // The two timeouts are given in seconds but must fit 32 bits as milliseconds: 4294967 s is
    // 4294967000 ms, below the limit of 4294967295, while 4294968 s is 4294968000 ms and above it.
    // logretention is a count of files and may use the whole 32-bit range. The twenty nines given
    // to restartdelay exceed even 64 bits, so a parser that wrapped around could take them for a
    // small valid number.
    const struct {
        const wchar_t* element;
        const wchar_t* text;
        bool ok;
        // For priority this is the number behind the enumerator, 1 for idle up to 5 for high, so
        // reordering ServerPriority fails these rows. In rejected rows the 0 is a filler that is
        // not compared.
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
        {L"priority", L"idle", true, 1},
        {L"priority", L" BelowNormal\n", true, 2},
        {L"priority", L"NORMAL", true, 3},
        {L"priority", L"abovenormal", true, 4},
        {L"priority", L"High", true, 5},
        {L"priority", L"realtime", false, 0},
        {L"priority", L"above normal", false, 0},
        {L"priority", L"", false, 0},
        {L"logsizecutoff", L"65536", true, 65536},
        {L"logsizecutoff", L" 4294967295 ", true, 4294967295u},
        {L"logsizecutoff", L"65535", false, 0},
        {L"logsizecutoff", L"4294967296", false, 0},
        {L"logsizecutoff", L"10MB", false, 0},
        {L"logsizecutoff", L"1e6", false, 0},
        {L"logsizecutoff", L"-70000", false, 0},
        {L"dailylogs", L"true", true, 1},
        {L"dailylogs", L"False", true, 0},
        {L"dailylogs", L"daily", false, 0},
        {L"eventlog", L"TRUE", true, 1},
        {L"eventlog", L"1", false, 0},
        {L"ctrlctimeout", L"10", true, 10},
        {L"ctrlctimeout", L"4294967", true, 4294967},
        {L"ctrlctimeout", L"4294968", false, 0},
        {L"ctrlctimeout", L"0", false, 0},
        {L"ctrlctimeout", L"-1", false, 0},
    };
    for (const auto& c : cases) {
        // A new object for each row, so that what is found in it afterwards comes from this one
        // call.
        ServiceExtensions x;
        // In accepted rows it starts as false, so the killtree rows with "true" pass only if the
        // call itself sets it.
        x.KillTree = !c.ok;  // shows that a rejected value leaves the members alone
        std::wstring reason;
        const bool ok = kvd::ApplyExtension(c.element, c.text, x, reason);
        EXPECT_EQ(ok, c.ok) << c.element << " = \"" << testkit::Narrow(c.text) << "\"";
        if (!ok) {
            // The reason names the element and the value it refused.
            EXPECT_NE(
                reason.find(L"Element \"" + std::wstring(c.element) + L"\" (\"" + c.text + L"\")"),
                std::wstring::npos)
                << testkit::Narrow(reason);
            // KillTree must still be true and the other members still at their defaults. A new
            // member of ServiceExtensions has to be added here by hand, or a refusal that changes
            // it goes unnoticed.
            EXPECT_TRUE(x.KillTree && !x.StopTimeout && !x.RestartDelay && !x.LogRetention &&
                        !x.StdinNul && x.Priority == kvd::ServerPriority::Default &&
                        !x.LogSizeCutoff && !x.DailyLogs && !x.EventLog && !x.CtrlCTimeout);
            // The rest of the loop reads the member that was set, which a refused row does not
            // have.
            continue;
        }
        // As a std::wstring, so that == below compares the text; on the table's const wchar_t* it
        // would compare addresses.
        const std::wstring e = c.element;
        // Picks the member that belongs to the element and brings flags, enumerator and numbers to
        // one type, so that a single comparison serves all rows. KillTree is what is left when no
        // name matches: an element added to the table without a branch here would be compared with
        // KillTree instead of its own member.
        const std::uint32_t got = e == L"stoptimeout"     ? x.StopTimeout
                                  : e == L"restartdelay"  ? x.RestartDelay
                                  : e == L"logretention"  ? x.LogRetention
                                  : e == L"stdin"         ? std::uint32_t(x.StdinNul)
                                  : e == L"priority"      ? std::uint32_t(x.Priority)
                                  : e == L"logsizecutoff" ? x.LogSizeCutoff
                                  : e == L"dailylogs"     ? std::uint32_t(x.DailyLogs)
                                  : e == L"eventlog"      ? std::uint32_t(x.EventLog)
                                  : e == L"ctrlctimeout"  ? x.CtrlCTimeout
                                                          : std::uint32_t(x.KillTree);
        EXPECT_EQ(got, c.value) << c.element << " = \"" << testkit::Narrow(c.text) << "\"";
    }
}

TEST(ExtensionsRules, OnlyNamesThatRotationMakesCountAsRotated) {
    // The stamp goes before the last extension: web.err.log becomes web.err_20240315_143005.log,
    // and a log without an extension, like server, has it at the very end. Letter case is ignored.
    // The name with 2024031_1430051 is as long as a proper one, 7 + 1 + 7 characters instead of 8
    // + 1 + 6, so a check of the length alone would let it pass. Month 13 and hour 24 show that
    // the digits must also form a possible date and time.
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
        // Receives the stamp from the call; only the yes or no is checked here.
        std::wstring stamp;
        EXPECT_EQ(IsRotatedNameOf(c.log, c.candidate, stamp), c.rotated)
            << testkit::Narrow(c.log) << " / " << testkit::Narrow(c.candidate);
    }
}

TEST(ExtensionsRules, RetentionListsTheOldestBeyondTheKeptOnesAndNothingElse) {
    // Four of these are rotated files of web.err.log, listed out of order so that their position
    // cannot stand in for their age. The two stamped 2020 are older than those four but belong to
    // other logs; if they were counted, they would be the first to be listed for deletion.
    const std::vector<std::wstring> files = {
        L"web.err_20240315_143005.log", L"web.err_20231231_235959.log",
        L"web.err_20240401_000000.log", L"web.err.log",
        L"web.err_20240101_120000.log", L"web.err_20240315_143005.log.bak",
        L"web.out_20200101_000000.log", L"notes_20200101_000000.log",
    };
    // Of the stamps 20240401, 20240315, 20240101 and 20231231 the first two are kept, which leaves
    // the other two as the result.
    std::vector<std::wstring> beyond = RotatedNamesBeyond(L"web.err.log", files, 2);
    // Sorted so that the comparison does not depend on the order in which the names are returned.
    std::sort(beyond.begin(), beyond.end());
    EXPECT_EQ(beyond, (std::vector<std::wstring>{L"web.err_20231231_235959.log",
                                                 L"web.err_20240101_120000.log"}));
    // As many kept as there are rotated files: nothing is beyond them. The live log does not count
    // as one of the four.
    EXPECT_TRUE(RotatedNamesBeyond(L"web.err.log", files, 4).empty());
    EXPECT_EQ(RotatedNamesBeyond(L"web.err.log", files, 1).size(), 3u);
}

TEST(ExtensionsRules, ShortRunsDoubleTheDelayUpToFiveMinutesAndALongRunResetsIt) {
    // A run of exactly ShortRunMs already counts as long; only a shorter one makes the delay grow.
    const std::uint64_t shortRun = 5000, longRun = RestartPolicy::ShortRunMs;
    // The object remembers the delays it gave, so the calls below depend on their order.
    RestartPolicy p(40);
    std::vector<std::uint32_t> delays;
    for (int i = 0; i < 5; ++i) delays.push_back(p.DelayAfter(shortRun));
    // Doubling 160 would give 320, which is cut to 300 seconds, and there the delay stays.
    EXPECT_EQ(delays, (std::vector<std::uint32_t>{40, 80, 160, 300, 300}));
    // The long run forgets the earlier short ones and gives the configured 40 again, not the 300
    // reached before.
    EXPECT_EQ(p.DelayAfter(longRun), 40u);
    // The first short run after the reset still gets the configured delay; doubling starts with
    // the second one.
    EXPECT_EQ(p.DelayAfter(shortRun), 40u);  // a crash right after a long run
    EXPECT_EQ(p.DelayAfter(shortRun), 80u);

    // The limit of 300 holds for doubling only. It neither lowers a larger configured delay nor
    // lets it grow further.
    RestartPolicy large(600);  // above the doubling limit: stays as configured
    EXPECT_EQ(large.DelayAfter(shortRun), 600u);
    EXPECT_EQ(large.DelayAfter(shortRun), 600u);
    // 0 is also what RestartDelay holds when the element is absent, so without the element there
    // is no restart.
    EXPECT_FALSE(RestartPolicy(0).Enabled());
}

namespace {

// Kept apart from the XML declaration and the root element, so that a test can place this service
// between others under a root of its own. The strings go in unescaped, as extra has to carry
// elements.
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
    // Only this path is handed to the loader, which finds the XML file by the same folder and base
    // name.
    const std::wstring program = dir + L"\\ExtRules.exe";
    const std::wstring xml = dir + L"\\ExtRules.xml";
    const struct {
        std::string extra;
        bool loads;
        // The rows fill these by position, in this order: 30, 7, 5 is stop, retention, restart.
        // All three have one type, so the compiler would not notice two of them swapped.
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
    // Each row overwrites the same XML file, which is written and read again before the next row
    // starts.
    for (const auto& c : cases) {
        ASSERT_TRUE(testkit::WriteFileBytes(xml, Config(d, c.extra)));
        // A new object for each row, so no value or error of an earlier file can be left in it.
        VelmoraService s;
        s.LoadConfiguration(program);
        EXPECT_EQ(s.ConfigLoaded, c.loads) << c.extra << " " << testkit::Narrow(s.ConfigError);
        if (!c.loads) {
            // The prefix shows that the load failed because of an element's value and not, say,
            // because the file was missing or malformed.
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
    // The first service holds nothing but stoptimeout, so the required elements are found in the
    // second one. This shows that the search goes by element name over all services and does not
    // settle on one of them.
    VelmoraService s;
    s.LoadConfiguration(program);
    EXPECT_TRUE(s.ConfigLoaded) << testkit::Narrow(s.ConfigError);
    // The 4 of the first service. The third has "x" for the same element, which would be refused
    // if it were read, but the load succeeds: later matches are not even checked.
    EXPECT_EQ(s.Extensions.StopTimeout, 4u);
    // The first two services have no restartdelay, so the first match is in the third.
    EXPECT_EQ(s.Extensions.RestartDelay, 9u);
}

// The console program shows the reason on standard error like any other configuration error.
TEST(ExtensionsRules, AMalformedElementStopsEveryCommandWithItsReason) {
    const std::wstring dir = testkit::MakeTempDir(L"extcli");
    const std::wstring program = dir + L"\\ExtCli.exe";
    // The wrapper is copied under a new name because it looks for its configuration by its own
    // name: as ExtCli.exe it reads the ExtCli.xml written next. The built wrapper must be in
    // BinDir for this.
    ASSERT_TRUE(CopyFileW((testkit::BinDir() + L"\\VelmoraServiceWrapper.exe").c_str(),
                          program.c_str(), FALSE));
    ASSERT_TRUE(testkit::WriteFileBytes(
        dir + L"\\ExtCli.xml", Config(testkit::Narrow(dir), "<stoptimeout>0</stoptimeout>")));
    // The path is quoted because a temporary folder's name may contain spaces.
    const testkit::RunResult r = testkit::RunProgram(L"\"" + program + L"\" install");
    // -1, seen as an unsigned 32-bit exit code.
    EXPECT_EQ(r.exitCode, 0xFFFFFFFFu);
    EXPECT_NE(r.out.find("No configuration file or configuration file error."), std::string::npos)
        << r.out;
    // The general message goes to standard output and the reason to standard error, so each is
    // looked for in its own stream. This check fixes the wording of the reason as well.
    EXPECT_NE(r.err.find("Element \"stoptimeout\" (\"0\") is not a whole number of seconds"),
              std::string::npos)
        << r.err;
}

// Through MSXML 6, and across to the service: absent elements leave everything as it was.
TEST(ExtensionsRules, PriorityLogsAndEventLogAreReadAndHandedOn) {
    const std::wstring dir = testkit::MakeTempDir(L"extfeatures");
    const std::string d = testkit::Narrow(dir);
    const std::wstring program = dir + L"\\ExtRules.exe";
    const std::wstring xml = dir + L"\\ExtRules.xml";

    ASSERT_TRUE(testkit::WriteFileBytes(xml, Config(d, "")));
    {
        // Confined to a block, so that the object loaded from the file without the elements is
        // gone before the next load.
        VelmoraService s;
        s.LoadConfiguration(program);
        ASSERT_TRUE(s.ConfigLoaded) << testkit::Narrow(s.ConfigError);
        EXPECT_EQ(s.Extensions.Priority, kvd::ServerPriority::Default);
        EXPECT_EQ(s.Extensions.LogSizeCutoff, 0u);
        EXPECT_FALSE(s.Extensions.DailyLogs);
        EXPECT_FALSE(s.Extensions.EventLog);
    }

    // None of the four values is the default one, so each check on the decoded record fails if its
    // member was dropped.
    ASSERT_TRUE(testkit::WriteFileBytes(
        xml, Config(d,
                    "<priority>AboveNormal</priority><logsizecutoff>131072</logsizecutoff>"
                    "<dailylogs>true</dailylogs><eventlog>true</eventlog>")));
    VelmoraService s;
    s.LoadConfiguration(program);
    ASSERT_TRUE(s.ConfigLoaded) << testkit::Narrow(s.ConfigError);
    // Encoding and decoding are tested as a pair: the bytes themselves are not looked at, only
    // that what goes in comes out again.
    const std::string bytes = kvd::EncodeConfig(s.Record());
    kvd::ConfigRecord back;
    std::wstring why;
    // ASSERT rather than EXPECT, because back is of no use for the checks below if decoding
    // failed.
    ASSERT_TRUE(kvd::DecodeConfig(bytes.data(), bytes.size(), back, why)) << testkit::Narrow(why);
    EXPECT_EQ(back.Extensions.Priority, kvd::ServerPriority::AboveNormal);
    EXPECT_EQ(back.Extensions.LogSizeCutoff, 131072u);
    EXPECT_TRUE(back.Extensions.DailyLogs);
    EXPECT_TRUE(back.Extensions.EventLog);

    // One value that is not in the list of words and one that is a number below the minimum of
    // 65536; either must fail the load as a whole.
    for (const char* refused :
         {"<priority>realtime</priority>", "<logsizecutoff>1024</logsizecutoff>"}) {
        ASSERT_TRUE(testkit::WriteFileBytes(xml, Config(d, refused)));
        VelmoraService r;
        r.LoadConfiguration(program);
        EXPECT_FALSE(r.ConfigLoaded) << refused;
        EXPECT_NE(r.ConfigError.find(L"Element \""), std::wstring::npos)
            << testkit::Narrow(r.ConfigError);
    }
}

namespace {

// Leaving out the time means midnight: At(2024, 3, 16) is the first second of 16 March.
kvd::CivilTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    kvd::CivilTime t;
    t.Year = y;
    t.Month = mo;
    t.Day = d;
    t.Hour = h;
    t.Minute = mi;
    t.Second = s;
    return t;
}

// In milliseconds, the unit MsUntilNextMidnight returns.
constexpr std::uint64_t Hour = 3600000;

}  // namespace

TEST(DailyLogs, DueWhenTheLastWriteWasOnAnEarlierDay) {
    // The whole date has to be compared, year first: from 31 December 2023 to 1 January 2024 both
    // day and month get smaller, yet a rotation is due. It must also be later and not merely
    // different, or a clock set back from 1 March to 29 February would cause one.
    const struct {
        kvd::CivilTime last, now;
        bool due;
    } cases[] = {
        {At(2024, 3, 15, 23, 59, 59), At(2024, 3, 16, 0, 0, 0), true},
        {At(2024, 3, 16, 0, 0, 0), At(2024, 3, 16, 23, 59, 59), false},
        {At(2024, 2, 28, 12), At(2024, 2, 29, 0, 0, 1), true},  // a leap day
        {At(2023, 12, 31, 22), At(2024, 1, 1, 1), true},        // a new year
        {At(2024, 3, 1, 8), At(2024, 2, 29, 8), false},         // the clock was set back
        {At(2024, 1, 10, 8), At(2024, 3, 1, 8), true},          // months without a write
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvd::DailyRotationDue(c.last, c.now), c.due)
            << c.last.Day << "." << c.last.Month << " -> " << c.now.Day << "." << c.now.Month;
}

// Offsets as in Central Europe (+60, +120 in summer) and Santiago, whose clocks go forward
// at midnight itself (-240 to -180).
TEST(DailyLogs, TheNextMidnightAcrossChangesOfDaylightSavingTime) {
    const struct {
        const char* what;
        kvd::CivilTime now;
        // In minutes, positive east of UTC: the one in force at now and the one in force at the
        // coming midnight. The caller supplies both, so the function needs no time zone rules.
        int offsetNow, offsetThen;
        // For midnight twice: one hour by the clock from 23:00, plus the 60 minutes by which the
        // offset falls from -180 to -240, makes two hours. For midnight skipped the offset grows
        // by 60 minutes, but the change happens at midnight itself and takes nothing off the hour
        // before it.
        std::uint64_t ms;
    } cases[] = {
        {"an ordinary evening", At(2024, 3, 15, 22, 30), 60, 60, Hour * 3 / 2},
        {"just before midnight", At(2024, 3, 15, 23, 59, 59), 60, 60, 1000},
        {"at midnight, the next one", At(2024, 3, 16), 60, 60, 24 * Hour},
        {"end of February, leap year", At(2024, 2, 28, 12), 60, 60, 12 * Hour},
        {"end of the year", At(2024, 12, 31, 23), 60, 60, Hour},
        // 31 March 2024, 02:00 becomes 03:00: from 01:00 the day has 22 hours left.
        {"the day clocks go forward", At(2024, 3, 31, 1), 60, 120, 22 * Hour},
        {"after they went forward", At(2024, 3, 31, 4), 120, 120, 20 * Hour},
        // 27 October 2024, 03:00 becomes 02:00: from 01:00 the day has 24 hours left.
        {"the day clocks go back", At(2024, 10, 27, 1), 120, 60, 24 * Hour},
        // 7 September 2024 in Santiago: 24:00 becomes 01:00, and the day begins an hour on.
        {"midnight skipped", At(2024, 9, 7, 23), -240, -180, Hour},
        // 6 April 2024 in Santiago: 24:00 becomes 23:00; midnight comes two hours on.
        {"midnight twice", At(2024, 4, 6, 23), -180, -240, 2 * Hour},
    };
    // The rows need no clock or time zone of the machine, so they give the same result wherever
    // the test runs.
    for (const auto& c : cases)
        EXPECT_EQ(kvd::MsUntilNextMidnight(c.now, c.offsetNow, c.offsetThen), c.ms) << c.what;
}
