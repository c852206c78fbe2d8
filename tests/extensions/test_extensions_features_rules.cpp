// The priority, log size, daily log and event log elements: their values, the loader reading
// them through MSXML 6 and handing them on, and when the logs rotate by the day.
#include <gtest/gtest.h>

#include "ConfigTransfer.h"
#include "Extensions.h"
#include "VelmoraService.h"
#include "runtime/DailyRotation.h"
#include "testkit.h"

using kvd::CivilTime;
using kvd::ServerPriority;
using testkit::Narrow;

namespace {

// Both strings go in unescaped: extra can therefore carry whole elements, and dir must hold no &
// or <, which would leave the XML malformed.
std::string Config(const std::string& dir, const std::string& extra) {
    return "<?xml version=\"1.0\"?><configuration><service><name>FeatRules</name>"
           "<displayname>Feature rules</displayname><executable>C:\\srv\\server.exe</executable>"
           "<logpath>" +
           dir + "</logpath><startargument/><stopargument>stop</stopargument>" + extra +
           "</service></configuration>";
}

// The time of day defaults to midnight, so At(2024, 3, 16) is 00:00:00 of that day. The parts are
// stored without a range check.
CivilTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    CivilTime t;
    t.Year = y;
    t.Month = mo;
    t.Day = d;
    t.Hour = h;
    t.Minute = mi;
    t.Second = s;
    return t;
}

// In milliseconds (60 * 60 * 1000). Hour * 3 / 2 in the table below multiplies first and so gives
// exactly 5400000, an hour and a half.
constexpr std::uint64_t Hour = 3600000;

}  // namespace

TEST(FeatureRules, ElementValuesAndWhatRejectsThem) {
    // Letter case and surrounding white space don't matter, white space inside a word does.
    // logsizecutoff runs from 65536 to 4294967295, the largest 32-bit number, with the first value
    // outside tried at either end, and takes plain digits only.
    const struct {
        const wchar_t* element;
        const wchar_t* text;
        bool ok;
    } cases[] = {
        {L"priority", L"idle", true},
        {L"priority", L" BelowNormal\n", true},
        {L"priority", L"NORMAL", true},
        {L"priority", L"abovenormal", true},
        {L"priority", L"High", true},
        {L"priority", L"realtime", false},
        {L"priority", L"above normal", false},
        {L"priority", L"", false},
        {L"logsizecutoff", L"65536", true},
        {L"logsizecutoff", L" 4294967295 ", true},
        {L"logsizecutoff", L"65535", false},
        {L"logsizecutoff", L"4294967296", false},
        {L"logsizecutoff", L"10MB", false},
        {L"logsizecutoff", L"1e6", false},
        {L"logsizecutoff", L"-70000", false},
        {L"dailylogs", L"true", true},
        {L"dailylogs", L"False", true},
        {L"dailylogs", L"daily", false},
        {L"eventlog", L"TRUE", true},
        {L"eventlog", L"1", false},
    };
    for (const auto& c : cases) {
        // A new object for each row; with a shared one, a value accepted earlier would still be
        // there when a later refusal is checked for untouched members.
        kvd::ServiceExtensions x;
        std::wstring reason;
        const bool ok = kvd::ApplyExtension(c.element, c.text, x, reason);
        EXPECT_EQ(ok, c.ok) << Narrow(c.element) << " = \"" << Narrow(c.text) << "\"";
        if (!ok) {
            // The reason names the element and the value it refused.
            EXPECT_NE(reason.find(L"Element \"" + std::wstring(c.element) + L"\" (\"" + c.text +
                                  L"\")"),
                      std::wstring::npos)
                << Narrow(reason);
            // A refused value must not reach the object: both members still have what a new object
            // starts with, 0 being "no cutoff configured".
            EXPECT_EQ(x.Priority, ServerPriority::Default);
            EXPECT_EQ(x.LogSizeCutoff, 0u);
        }
    }
    // One object takes three calls in turn. The last is refused, and the reason has to quote the
    // value of that very call.
    kvd::ServiceExtensions x;
    std::wstring reason;
    ASSERT_TRUE(kvd::ApplyExtension(L"priority", L"BELOWNORMAL", x, reason));
    EXPECT_EQ(x.Priority, ServerPriority::BelowNormal);
    // The word comes from the stored class, not from the text that was read: BELOWNORMAL is given
    // back in lower case.
    EXPECT_STREQ(kvd::PriorityWord(x.Priority), L"belownormal");
    ASSERT_TRUE(kvd::ApplyExtension(L"logsizecutoff", L"65536", x, reason));
    EXPECT_EQ(x.LogSizeCutoff, 65536u);
    ASSERT_TRUE(kvd::ApplyExtension(L"priority", L"realtime", x, reason) == false);
    EXPECT_NE(reason.find(L"\"realtime\""), std::wstring::npos);
}

// Through MSXML 6, and across to the service: absent elements leave everything as it was.
TEST(FeatureRules, TheLoaderReadsThemAndTheReaderHandsThemOn) {
    const std::wstring dir = testkit::MakeTempDir(L"featrules");
    const std::string d = Narrow(dir);
    // LoadConfiguration gets the program's path only and reads the XML file with the same base
    // name beside it, so these two names must change together. The program itself is not created
    // here.
    const std::wstring program = dir + L"\\FeatRules.exe";
    const std::wstring xml = dir + L"\\FeatRules.xml";

    ASSERT_TRUE(testkit::WriteFileBytes(xml, Config(d, "")));
    {
        // The block ends this object before the file is rewritten; the second load starts from a
        // new one.
        VelmoraService s;
        s.LoadConfiguration(program);
        ASSERT_TRUE(s.ConfigLoaded) << Narrow(s.ConfigError);
        EXPECT_EQ(s.Extensions.Priority, ServerPriority::Default);
        EXPECT_EQ(s.Extensions.LogSizeCutoff, 0u);
        EXPECT_FALSE(s.Extensions.DailyLogs);
        EXPECT_FALSE(s.Extensions.EventLog);
    }

    // Each value differs from its default, so a member lost on the way would show up below as
    // Default, 0 or false.
    ASSERT_TRUE(testkit::WriteFileBytes(
        xml, Config(d, "<priority>AboveNormal</priority><logsizecutoff>131072</logsizecutoff>"
                       "<dailylogs>true</dailylogs><eventlog>true</eventlog>")));
    VelmoraService s;
    s.LoadConfiguration(program);
    ASSERT_TRUE(s.ConfigLoaded) << Narrow(s.ConfigError);
    // The members go from the loaded object into a record, into bytes and back into a second
    // record. Checking that last record covers every step at once.
    const std::string bytes = kvd::EncodeConfig(s.Record());
    kvd::ConfigRecord back;
    std::wstring why;
    ASSERT_TRUE(kvd::DecodeConfig(bytes.data(), bytes.size(), back, why)) << Narrow(why);
    EXPECT_EQ(back.Extensions.Priority, ServerPriority::AboveNormal);
    EXPECT_EQ(back.Extensions.LogSizeCutoff, 131072u);
    EXPECT_TRUE(back.Extensions.DailyLogs);
    EXPECT_TRUE(back.Extensions.EventLog);

    // 1024 is a proper number but below the least cutoff of 65536. One refused element is enough
    // to make the whole load fail.
    for (const char* refused : {"<priority>realtime</priority>",
                                "<logsizecutoff>1024</logsizecutoff>"}) {
        ASSERT_TRUE(testkit::WriteFileBytes(xml, Config(d, refused)));
        VelmoraService r;
        r.LoadConfiguration(program);
        EXPECT_FALSE(r.ConfigLoaded) << refused;
        EXPECT_NE(r.ConfigError.find(L"Element \""), std::wstring::npos) << Narrow(r.ConfigError);
    }
}

TEST(DailyLogs, DueWhenTheLastWriteWasOnAnEarlierDay) {
    // The calendar day decides, not the time that has passed: one second across midnight is due,
    // 23:59:59 within one day is not.
    const struct {
        CivilTime last, now;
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
    // The result is real time, not the difference of the clock readings: from 01:00 to midnight
    // the clock shows 23 hours, less the 60 minutes by which the offset grows makes 22. For the
    // skipped midnight that sum would give 1 h - 1 h = 0, yet the day changes only after a full
    // hour, which is the value expected.
    const struct {
        const char* what;
        CivilTime now;
        // Minutes to add to UTC for local time, at now and at the coming midnight; they differ
        // only if the clocks change in between.
        int offsetNow, offsetThen;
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
    for (const auto& c : cases)
        EXPECT_EQ(kvd::MsUntilNextMidnight(c.now, c.offsetNow, c.offsetThen), c.ms) << c.what;
}
