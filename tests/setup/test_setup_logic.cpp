// Command-line scanners, the sequence table, progress ranges and prompt wrapping: the
// frame's logic that runs without a window.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "EndState.h"
#include "PromptText.h"
#include "SetupOptions.h"
#include "SetupSequence.h"
#include "StepOutcome.h"

namespace {

// Holds one pass of four scanners over the same argument list: what each returned, and the one
// SetupOptions that the last three are handed in turn. RunScanners fills it, and the tests compare
// both the return values and the options with their tables.
struct Scan {
    BOOL help;
    BOOL extract;
    BOOL log;
    BOOL msi;
    SetupOptions o;
};

// The log path in place before any scanner runs. A row that still expects it afterwards shows that
// no /log operand replaced it.
const wchar_t* const kDefaultLog = L"C:\\T\\VelmoraLog\\DarvelloInstall.log";

// "[/QUIET][/LOG]" for a trace.
std::string Label(const std::vector<const wchar_t*>& args) {
    // The label is narrowed character by character, which keeps ASCII only; the argument lists
    // traced here are all ASCII.
    std::wstring label;
    for (const wchar_t* a : args) label += std::wstring(L"[") + a + L"]";
    return std::string(label.begin(), label.end());
}

// The arguments after a program name, as the scanners take them.
std::vector<const wchar_t*> Argv(const std::vector<const wchar_t*>& args) {
    // Only pointers are copied, so the texts must outlive the result. The callers pass string
    // literals, which do. The program path fills index 0, and the options start at index 1.
    std::vector<const wchar_t*> argv{L"C:\\dl\\setup.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Runs the scanners one after another on the same list and the same options object, so a test sees
// what they leave behind together. /QUIET and /INSTALLERWAIT are not scanned here; their tests
// call those scanners themselves.
Scan RunScanners(const std::vector<const wchar_t*>& args) {
    std::vector<const wchar_t*> argv{L"C:\\dl\\setup.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    const int argc = int(argv.size());
    Scan s{};
    // This must come before ParseLogOptions, which replaces the path only when a /log with an
    // operand decides. Without it, rows with no such option would not find kDefaultLog afterwards.
    s.o.m_strLogFile = kDefaultLog;
    s.help = HasHelpOption(argc, argv.data());
    s.extract = ParseExtractOption(argc, argv.data(), s.o);
    s.log = ParseLogOptions(argc, argv.data(), s.o);
    s.msi = ParseMsiPropertyOptions(argc, argv.data(), s.o);
    return s;
}

// One row: the arguments, the four return values, then the three texts expected in the options.
// The log value is 1 when nothing is given and 0 after /nolog, so it tells whether a log is
// wanted, not whether an option was found.
struct ScanCase {
    std::vector<const wchar_t*> args;
    BOOL help, extract, log, msi;
    const wchar_t* extractDir;
    const wchar_t* logFile;
    const wchar_t* props;
};

}  // namespace

// Only a log named with /LOG must land; the default one under TEMP is best effort.
TEST(SetupOptions, OnlyALogNamedWithLogCountsAsNamed) {
    // The first log option decides here too: /log with a path before /nolog counts as named, while
    // the same two in the other order do not. A /log at the end of the line has no operand and
    // names nothing.
    const struct {
        std::vector<const wchar_t*> args;
        BOOL given;
    } cases[] = {{{}, 0},
                 {{L"/log", L"C:\\x.log"}, 1},
                 {{L"-LOG", L"C:\\x.log", L"/nolog"}, 1},
                 {{L"/log"}, 0},
                 {{L"/nolog", L"/log", L"C:\\x.log"}, 0}};
    for (const auto& c : cases) EXPECT_EQ(RunScanners(c.args).o.m_bLogGiven, c.given);
}

// Each scanner reads the whole list and does not skip what another one took as an operand. With
// "/extract" "/nolog" the folder becomes "/nolog\" and the log is switched off as well; with
// "/LOG" "/?" the log file is "/?" and help is still found.
TEST(SetupOptions, ScannersOverArgumentLists) {
    // Properties are taken from the first /msicl up to the next argument that begins with a slash
    // or a dash: "P=1" "/msicl" "Q=2" after it gives P alone, and "-P=1" as the first one gives
    // nothing. An argument without an equals sign, such as "R", is passed over and the reading
    // goes on. Each property kept is written with a leading space and a quoted value, and the
    // value starts after the first equals sign, so "P=b=c" has the value "b=c".
    const ScanCase cases[] = {
        // nothing given: defaults
        {{}, 0, 0, 1, 0, L"", kDefaultLog, L""},
        // extract as the last argument is no extract mode
        {{L"/extract"}, 0, 0, 1, 0, L"", kDefaultLog, L""},
        {{L"/extract", L"C:\\out"}, 0, 1, 1, 0, L"C:\\out\\", kDefaultLog, L""},
        {{L"-EXTRACT", L"C:\\out\\"}, 0, 1, 1, 0, L"C:\\out\\", kDefaultLog, L""},
        {{L"/Extract", L""}, 0, 1, 1, 0, L"\\", kDefaultLog, L""},
        // the operand is taken whatever it looks like
        {{L"/extract", L"/nolog"}, 0, 1, 0, 0, L"/nolog\\", kDefaultLog, L""},
        {{L"/extract:C:\\x", L"--log", L"x"}, 0, 0, 1, 0, L"", kDefaultLog, L""},
        {{L"/extract", L"C:\\a", L"/extract", L"C:\\b"}, 0, 1, 1, 0, L"C:\\a\\", kDefaultLog, L""},
        // help beats everything, also as another option's operand
        {{L"/?", L"/extract", L"C:\\out"}, 1, 1, 1, 0, L"C:\\out\\", kDefaultLog, L""},
        {{L"/LOG", L"/?"}, 1, 0, 1, 0, L"", L"/?", L""},
        {{L"-?"}, 1, 0, 1, 0, L"", kDefaultLog, L""},
        {{L"/??"}, 0, 0, 1, 0, L"", kDefaultLog, L""},
        // log options: the first decides
        {{L"/log"}, 0, 0, 0, 0, L"", kDefaultLog, L""},
        {{L"/NoLog"}, 0, 0, 0, 0, L"", kDefaultLog, L""},
        {{L"-nolog"}, 0, 0, 0, 0, L"", kDefaultLog, L""},
        {{L"/nolog", L"/log", L"C:\\x.log"}, 0, 0, 0, 0, L"", kDefaultLog, L""},
        {{L"/log", L"C:\\x.log", L"/nolog"}, 0, 0, 1, 0, L"", L"C:\\x.log", L""},
        {{L"-LOG", L"C:\\My Logs\\a.log"}, 0, 0, 1, 0, L"", L"C:\\My Logs\\a.log", L""},
        // properties
        {{L"/MSICL", L"P=1", L"Q=x y", L"R", L"/NOLOG"},
         0,
         0,
         0,
         1,
         L"",
         kDefaultLog,
         L" P=\"1\" Q=\"x y\""},
        {{L"/msicl", L"/nolog"}, 0, 0, 0, 1, L"", kDefaultLog, L""},
        {{L"/msicl"}, 0, 0, 1, 1, L"", kDefaultLog, L""},
        {{L"/msicl", L"P=1", L"/msicl", L"Q=2"}, 0, 0, 1, 1, L"", kDefaultLog, L" P=\"1\""},
        // an empty name would make msiexec refuse the whole line: dropped
        {{L"-MsiCl", L"P=b=c", L"=x", L"=", L"Q=1"}, 0, 0, 1, 1, L"", kDefaultLog,
         L" P=\"b=c\" Q=\"1\""},
        {{L"/msicl", L"-P=1", L"Q=2"}, 0, 0, 1, 1, L"", kDefaultLog, L""},
        {{L"P=0", L"/msicl", L"A=", L"B=C:\\Program Files\\x"},
         0,
         0,
         1,
         1,
         L"",
         kDefaultLog,
         L" A=\"\" B=\"C:\\Program Files\\x\""},
        // quotes in a value are doubled; a name that would split msiexec's line is dropped
        {{L"/msicl", L"P=say \"hi\"", L"BAD NAME=1", L"Q\"=2", L"OK=3"},
         0,
         0,
         1,
         1,
         L"",
         kDefaultLog,
         L" P=\"say \"\"hi\"\"\" OK=\"3\""},
    };
    for (const ScanCase& c : cases) {
        std::wstring label;
        for (const wchar_t* a : c.args) label += std::wstring(L"[") + a + L"]";
        SCOPED_TRACE(std::string(label.begin(), label.end()));
        const Scan s = RunScanners(c.args);
        EXPECT_EQ(s.help, c.help);
        EXPECT_EQ(s.extract, c.extract);
        EXPECT_EQ(s.log, c.log);
        EXPECT_EQ(s.msi, c.msi);
        // The folder is expected to end in exactly one backslash whether or not one was typed:
        // "C:\out" and "C:\out\" both give "C:\out\", and an empty operand gives "\".
        // ExtractTargetPath puts the file name straight after it.
        EXPECT_EQ(s.o.m_strExtractDir, c.extractDir);
        EXPECT_EQ(s.o.m_strLogFile, c.logFile);
        EXPECT_EQ(s.o.m_strMsiProperties, c.props);
    }
}

// /QUIET is one more single-word option, found by its own scan like the others.
TEST(SetupOptions, QuietIsScannedOnItsOwn) {
    // The option must be the whole argument after a single slash or dash, in any letter case. A
    // second dash, a suffix such as ":yes", the short "/q" and the bare word are therefore all
    // refused, and refusing them changes no other scanner's result.
    struct Case {
        std::vector<const wchar_t*> args;
        BOOL quiet, help, log;
        const wchar_t* logFile;
    } cases[] = {
        {{L"/QUIET"}, 1, 0, 1, kDefaultLog},
        {{L"-quiet"}, 1, 0, 1, kDefaultLog},
        {{L"/Quiet", L"/nolog"}, 1, 0, 0, kDefaultLog},
        {{L"/QUIET", L"/?"}, 1, 1, 1, kDefaultLog},  // help still wins in InitInstance
        {{L"/log", L"/quiet"}, 1, 0, 1, L"/quiet"},  // an operand still counts for its scan
        {{L"/msicl", L"P=1", L"/quiet"}, 1, 0, 1, kDefaultLog},
        {{L"--quiet"}, 0, 0, 1, kDefaultLog},
        {{L"/quiet:yes"}, 0, 0, 1, kDefaultLog},
        {{L"/q"}, 0, 0, 1, kDefaultLog},
        {{L"QUIET"}, 0, 0, 1, kDefaultLog},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Label(c.args));
        // A named vector keeps the pointer array alive during the call below. RunScanners builds
        // its own array from the same arguments, so both see the same list.
        const std::vector<const wchar_t*> argv = Argv(c.args);
        EXPECT_EQ(HasQuietOption(int(argv.size()), argv.data()), c.quiet);
        const Scan s = RunScanners(c.args);
        EXPECT_EQ(s.help, c.help);
        EXPECT_EQ(s.log, c.log);
        EXPECT_EQ(s.o.m_strLogFile, c.logFile);
    }
}

// Accepted values run from 0 to 86400 seconds (24 * 60 * 60), both ends included. Anything else,
// be it 86401, a minus sign, a unit as in "5m", an empty operand or none at all, makes the scanner
// return 0 and leaves the wait at 600, the same as with no option.
TEST(SetupOptions, TheInstallerWaitIsSecondsWithinADay) {
    struct Case {
        std::vector<const wchar_t*> args;
        BOOL given;
        unsigned long seconds;
    } cases[] = {
        {{}, 0, 600},
        {{L"/INSTALLERWAIT", L"30"}, 1, 30},
        {{L"/quiet", L"-installerwait", L"0"}, 1, 0},
        {{L"/INSTALLERWAIT", L"86400"}, 1, 86400},
        {{L"/INSTALLERWAIT", L"86401"}, 0, 600},
        {{L"/INSTALLERWAIT", L"999999"}, 0, 600},
        {{L"/INSTALLERWAIT", L"-5"}, 0, 600},
        {{L"/INSTALLERWAIT", L"5m"}, 0, 600},
        {{L"/INSTALLERWAIT", L""}, 0, 600},
        {{L"/INSTALLERWAIT"}, 0, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Label(c.args));
        const std::vector<const wchar_t*> argv = Argv(c.args);
        // A new object for each row: otherwise the 86400 accepted in one row would still be there
        // in the next, where the refused 86401 must leave 600.
        SetupOptions o;
        EXPECT_EQ(ParseInstallerWaitOption(int(argv.size()), argv.data(), o), c.given);
        EXPECT_EQ(o.m_nInstallerWaitSeconds, c.seconds);
    }
}

TEST(SetupOptions, DefaultLogPathAndExtractTarget) {
    std::wstring dir;
    // The function returns the file's path and hands back its folder, without a final backslash,
    // through the second parameter. The next calls show that the temporary folder may come with or
    // without its own final backslash.
    EXPECT_EQ(DefaultLogPath(L"C:\\Temp\\", dir), L"C:\\Temp\\VelmoraLog\\DarvelloInstall.log");
    EXPECT_EQ(dir, L"C:\\Temp\\VelmoraLog");
    EXPECT_EQ(DefaultLogPath(L"C:\\Temp", dir), L"C:\\Temp\\VelmoraLog\\DarvelloInstall.log");
    // no temporary folder: the root of the current drive
    EXPECT_EQ(DefaultLogPath(L"", dir), L"\\VelmoraLog\\DarvelloInstall.log");
    // The name is appended as it is, with no separator added, so the argument must already end in
    // a backslash, as ParseExtractOption leaves it. A lone "\" gives a path at the root of the
    // current drive.
    EXPECT_EQ(ExtractTargetPath(L"C:\\out\\"), L"C:\\out\\KorvathVelmoraDarvello.msi");
    EXPECT_EQ(ExtractTargetPath(L"\\"), L"\\KorvathVelmoraDarvello.msi");
}

// Compares the whole planned sequence for several detection results, once for each answer to the
// prompt. A "no" cuts the plan at the prompt: what comes before it stays, and the final two steps
// are dropped along with the removals.
TEST(SetupSequence, GroupsChosenByDetection) {
    const int S18 = STEP_INSTALL_MSXML6, S19 = STEP_LAUNCH_SETUP_WIZARD;
    // These steps belong to a found 1.5. The next list is planned when 1.0 is found and the one
    // after it when MySQL is found; the rows below join them in that order.
    const std::vector<int> g2{STEP_STOP_NGINX, STEP_SAVE_MIGRATION_INFO, STEP_START_NGINX};
    const std::vector<int> g3to6{
        STEP_STOP_DELAYED_JOB, STEP_DELETE_DELAYED_JOB,  STEP_STOP_NGINX,
        STEP_DELETE_NGINX,     STEP_STOP_WEB_13002,      STEP_DELETE_WEB_13002,
        STEP_STOP_WEB_13001,   STEP_DELETE_WEB_13001,    STEP_STOP_WEB_13000,
        STEP_DELETE_WEB_13000, STEP_UNINSTALL_DARVELLO10};
    const std::vector<int> g7to8{STEP_STOP_MYSQL, STEP_DELETE_MYSQL, STEP_UNINSTALL_MYSQL};
    // Taking a list of vectors lets a row mix the named lists with short ones written in place,
    // such as {S18, S19}. The parts are copied in the order given, which matters because the plans
    // are compared element by element.
    auto join = [](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // The three flags stand for 1.5, 1.0 and MySQL, in that order. Where no prompt is needed the
    // answer has no effect, so the yes and no columns hold the same steps.
    struct Row {
        DetectionFlags found;
        bool prompt;
        std::vector<int> yes;
        std::vector<int> no;
    } rows[] = {
        {{false, false, false}, false, {STEP_DETECT, S18, S19}, {STEP_DETECT, S18, S19}},
        {{true, false, false},
         false,
         join({{STEP_DETECT}, g2, {S18, S19}}),
         join({{STEP_DETECT}, g2, {S18, S19}})},
        {{false, false, true}, true, join({{STEP_DETECT}, g7to8, {S18, S19}}), {STEP_DETECT}},
        {{false, true, false}, true, join({{STEP_DETECT}, g3to6, {S18, S19}}), {STEP_DETECT}},
        {{false, true, true}, true, join({{STEP_DETECT}, g3to6, g7to8, {S18, S19}}), {STEP_DETECT}},
        // 1.5 and 1.0: group 2 before the prompt, nginx stopped again in group 4
        {{true, true, false},
         true,
         join({{STEP_DETECT}, g2, g3to6, {S18, S19}}),
         join({{STEP_DETECT}, g2})},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message()
                     << r.found.darvello15Found << r.found.darvello10Found << r.found.mySqlFound);
        EXPECT_EQ(PromptNeeded(r.found), r.prompt);
        EXPECT_EQ(PlannedSteps(r.found, true), r.yes);
        EXPECT_EQ(PlannedSteps(r.found, false), r.no);
    }
}

// A place is a group index and a step index within it, both from 0, and the result is what is
// still planned after it as if the prompt had been agreed to. With 1.0 and MySQL found, group 5
// step 0 is the 1.0 uninstallation, leaving the three MySQL steps and the last two. A step number
// would not do as a place, since stopping nginx can occur twice in one run.
TEST(SetupSequence, StepsAfterAPlaceInTheSequence) {
    const DetectionFlags nothing{false, false, false};
    const DetectionFlags typical{false, true, true};
    const DetectionFlags d15d10{true, true, false};
    struct Case {
        DetectionFlags found;
        size_t group, step;
        std::vector<int> after;
    } cases[] = {
        {nothing, 0, 0, {STEP_INSTALL_MSXML6, STEP_LAUNCH_SETUP_WIZARD}},
        {typical,
         5,
         0,
         {STEP_STOP_MYSQL, STEP_DELETE_MYSQL, STEP_UNINSTALL_MYSQL, STEP_INSTALL_MSXML6,
          STEP_LAUNCH_SETUP_WIZARD}},
        {typical,
         2,
         0,
         {STEP_DELETE_DELAYED_JOB, STEP_STOP_NGINX, STEP_DELETE_NGINX, STEP_STOP_WEB_13002,
          STEP_DELETE_WEB_13002, STEP_STOP_WEB_13001, STEP_DELETE_WEB_13001, STEP_STOP_WEB_13000,
          STEP_DELETE_WEB_13000, STEP_UNINSTALL_DARVELLO10, STEP_STOP_MYSQL, STEP_DELETE_MYSQL,
          STEP_UNINSTALL_MYSQL, STEP_INSTALL_MSXML6, STEP_LAUNCH_SETUP_WIZARD}},
        // the first of the two nginx stops: the second one is still to come
        {d15d10,
         1,
         0,
         {STEP_SAVE_MIGRATION_INFO, STEP_START_NGINX, STEP_STOP_DELAYED_JOB,
          STEP_DELETE_DELAYED_JOB, STEP_STOP_NGINX, STEP_DELETE_NGINX, STEP_STOP_WEB_13002,
          STEP_DELETE_WEB_13002, STEP_STOP_WEB_13001, STEP_DELETE_WEB_13001, STEP_STOP_WEB_13000,
          STEP_DELETE_WEB_13000, STEP_UNINSTALL_DARVELLO10, STEP_INSTALL_MSXML6,
          STEP_LAUNCH_SETUP_WIZARD}},
        {typical, 9, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "group " << c.group << " step " << c.step);
        EXPECT_EQ(StepsAfter(c.found, c.group, c.step), c.after);
    }
}

TEST(SetupSequence, TicksRangesAndStopFlag) {
    const auto& groups = SetupSequenceGroups();
    // This must be an ASSERT: the loop reads ranges, which has ten entries, by group index, and
    // the lines after it read groups[9].
    ASSERT_EQ(groups.size(), 10u);
    const long ranges[] = {9030000,   9030000, 9030000,  9030000,  27030000,
                           300030000, 9030000, 30030000, 45030000, 30030000};
    for (size_t i = 0; i < groups.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(ProgressRange(groups[i]), ranges[i]);
        for (const SequenceStep& s : groups[i].steps) {
            // The wizard's step is the only one in the sequence that carries the stop flag; a new
            // step added with the flag set would fail here.
            EXPECT_EQ(s.stopWhenDone, s.step == STEP_LAUNCH_SETUP_WIZARD);
            // Each step in the groups needs a status text. STEP_BACKUP_DATABASE is expected
            // further down to have none, so it cannot be part of the sequence.
            EXPECT_STRNE(StepStatusText(s.step), L"");
        }
        // These are indexes from 0, while the trace counts from 1. The prompt comes before the
        // third group, so the steps for 1.5 in the second group run without asking; the packages
        // come before that second group.
        EXPECT_EQ(groups[i].promptBefore, i == 2);
        EXPECT_EQ(groups[i].packagesBefore, i == 1);
    }
    // Groups 9, 8 and 5 show how the range follows the ticks: 1000 give 30030000, 1500 give
    // 45030000 and 10000 give 300030000, which is 30000 for each tick and 30000 more.
    EXPECT_EQ(groups[9].steps[0].ticks, 1000);
    EXPECT_EQ(groups[8].steps[0].ticks, 1500);
    EXPECT_EQ(groups[5].steps[0].ticks, 10000);
    // group 1: the bar reaches its end after 283 of its 300 ticks
    const long r = ProgressRange(groups[0]);
    // Together the two checks hold kProgressStepPerTick between 31909 and 32021. At 31908, 283
    // ticks reach only 9029964 of 9030000; at 32022, 282 ticks already reach 9030204.
    EXPECT_LT(282 * kProgressStepPerTick, r);
    EXPECT_GE(283 * kProgressStepPerTick, r);
    EXPECT_STREQ(StepStatusText(STEP_DETECT), L"Detecting older software versions...");
    EXPECT_STREQ(StepStatusText(STEP_BACKUP_DATABASE), L"");
}

// What a step's task throws ends the step as a failure with a line for the log.
TEST(StepOutcome, AnExceptionFromAStepIsItsFailure) {
    // The table holds functions, not results, because a throw must happen inside GuardedStep and
    // not while the table is built. Running out of memory has its own code, 8; other exceptions
    // share 574, even a thrown int that has no message. A result that is returned normally must
    // pass through unchanged.
    const struct {
        std::function<StepResult()> task;
        unsigned long code;
        StepKind kind;
        const wchar_t* note;  // the start of its one note, or null for none
    } cases[] = {
        {[]() -> StepResult { throw std::bad_alloc(); }, 8, StepKind::Failed,
         L"the step ran out of memory"},
        {[]() -> StepResult {
             // The text of a system_error comes from the standard library and may differ, so this
             // row gives only the fixed start of the note.
             throw std::system_error(
                 std::make_error_code(std::errc::resource_deadlock_would_occur));
         },
         574, StepKind::Failed, L"the step was ended by a runtime error: "},
        {[]() -> StepResult { throw 42; }, 574, StepKind::Failed, L"the step was ended by an"},
        {[] { return StepOutcome(3010, StepKind::RestartNeeded); }, 3010, StepKind::RestartNeeded,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const StepResult r = GuardedStep(c.task);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.kind, c.kind);
        // The count has to be asserted before notes[0] is read; a failure here leaves the test
        // instead of reading an empty vector.
        ASSERT_EQ(r.notes.size(), c.note ? 1u : 0u);
        if (c.note) {
            // Searching backwards from position 0 can match only at the very start, so this tests
            // a prefix. The same form is used further down.
            EXPECT_EQ(r.notes[0].rfind(c.note, 0), 0u);
        }
    }
}

// After the worker has ended, the ticks left are due by the time since then, never more
// than are left: step 14's 10000 ticks last 10 s however slow each bar update is.
TEST(SetupSequence, TicksAfterTheWorkerAreDueByTheClock) {
    // One tick is due for each millisecond, limited to the ticks left, and none when the number
    // left is zero or negative. The last row gives the largest 64-bit time: the limit has to be
    // applied before the value is narrowed to int, where it would turn into -1.
    const struct {
        int left;
        unsigned long long ms;
        int due;
    } cases[] = {{10000, 0, 0},       {10000, 1, 1},         {10000, 2500, 2500},
                 {10000, 9999, 9999}, {10000, 10000, 10000}, {10000, 3600000, 10000},
                 {0, 50, 0},          {-3, 50, 0},           {1, ~0ull, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.left << " left, " << c.ms << " ms");
        EXPECT_EQ(TicksDueAfterWorker(c.left, c.ms), c.due);
    }
}

// Positions count from 0 within a line, and the break replaces the space instead of adding a
// character. In "a ", fifty letters and " b", the space at position 1 is too early and the one at
// 52 becomes the line feed. Counting starts again after every line feed, so the short lines before
// a long one do not use up its 50.
TEST(PromptText, WrapsAtFirstSpaceFromTheFiftyFirstCharacter) {
    const std::wstring fifty(50, L'a');
    struct Case {
        std::wstring in, out;
    } cases[] = {
        {L"", L""},
        {fifty, fifty},                                   // at most 50: unchanged
        {fifty + L"\n", fifty},                           // ... but the final line feed goes
        {fifty + L" b", fifty + L"\nb"},                  // space at position 50 breaks
        {L"a " + fifty + L" b", L"a " + fifty + L"\nb"},  // first space at or after 50
        {std::wstring(60, L'x') + L" y", std::wstring(60, L'x') + L"\ny"},  // long word stays
        {std::wstring(70, L'x'), std::wstring(70, L'x')},
        {L"short\n\n" + fifty + L" z", L"short\n\n" + fifty + L"\nz"},  // blank line kept
        {fifty + L"\n\n", fifty + L"\n"},  // only one final line feed is removed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in.begin(), c.in.end()));
        EXPECT_EQ(WrapPromptText(c.in), c.out);
    }
}

// Checks the real messages by rules that hold for any wording, beside a few fixed phrases, so the
// prompt can be reworded without listing its line breaks here.
TEST(PromptText, MessagesWrapIntoShortLines) {
    DetectionFlags both;
    both.darvello10Found = both.mySqlFound = true;
    // The MySQL version is passed before the Darvello version, although the message names Darvello
    // first; the phrase checked below would show them swapped.
    const std::wstring raw = PromptText(both, L"5.6.17", L"1.0.3");
    ASSERT_EQ(raw.rfind(L"Before proceeding with the upgrade, we recommend", 0), 0u);
    EXPECT_NE(raw.find(L"Korvath Velmora Darvello (1.0.3) and Velmora MySQL Server (5.6.17) have"),
              std::wstring::npos);
    const std::wstring wrapped = WrapPromptText(raw);
    // Wrapping exchanges one character for one, so the length stays the same, or falls by one when
    // the text ended in a line feed.
    EXPECT_TRUE(wrapped.size() == raw.size() || wrapped.size() + 1 == raw.size());
    // a line longer than 50 characters has no space from position 50 on (it would have
    // broken there), and every line feed replaced a space or was in the text before
    size_t start = 0;
    // Walks the wrapped text line by line. The last line has no line feed, so it is checked before
    // the loop is left.
    for (;;) {
        const size_t end = wrapped.find(L'\n', start);
        const std::wstring line =
            wrapped.substr(start, end == std::wstring::npos ? end : end - start);
        if (line.size() > 50) {
            EXPECT_EQ(line.find(L' ', 50), std::wstring::npos);
        }
        if (end == std::wstring::npos) break;
        // The same index is valid in both texts because no character is inserted and only the very
        // last can be dropped.
        EXPECT_TRUE(raw[end] == L' ' || raw[end] == L'\n') << end;
        start = end + 1;
    }
    // the lead paragraph's blank line survives
    EXPECT_NE(wrapped.find(L"documentation.\n\n"), std::wstring::npos);
    EXPECT_NE(wrapped.find(L"\n\nDo you wish to proceed?"), std::wstring::npos);

    DetectionFlags mySql;
    mySql.mySqlFound = true;
    // Sixty digits without a space are longer than a line may be, yet there is nowhere to break
    // them, so the version must come out whole between its brackets.
    const std::wstring longVersion(60, L'9');
    const std::wstring m = WrapPromptText(PromptText(mySql, longVersion, L""));
    EXPECT_NE(m.find(L"(" + longVersion + L")"), std::wstring::npos);  // not split
    EXPECT_NE(m.find(L"An older version of Velmora MySQL Server"), std::wstring::npos);
    // With nothing found there is nothing to ask, and the text is empty whatever versions are
    // passed.
    EXPECT_TRUE(PromptText(DetectionFlags{}, L"x", L"y").empty());
}

// 3010 and 1641 are Windows Installer's codes for success with a restart needed or begun, so they
// are not failures; 1605, an unknown product, is one even for an uninstallation. A service poll
// that ran out is reported as 1460, the Windows timeout error, instead of the internal NoExitCode.
// When two results are combined, a failure wins over a restart in either order, and a restart wins
// over a plain success.
TEST(StepOutcome, CodesOfTheStepsBecomeKinds) {
    struct Case {
        const char* what;
        StepResult result;
        StepKind kind;
        unsigned long code;
    } cases[] = {
        {"msiexec 0", MsiexecResult(0), StepKind::Done, 0},
        {"msiexec 3010", MsiexecResult(3010), StepKind::RestartNeeded, 3010},
        {"msiexec 1641", MsiexecResult(1641), StepKind::RestartNeeded, 1641},
        {"msiexec 1603", MsiexecResult(1603), StepKind::Failed, 1603},
        {"msiexec 1605", MsiexecResult(1605), StepKind::Failed, 1605},
        {"service done", ServiceResult(0), StepKind::Done, 0},
        {"service poll ran out", ServiceResult(kvd::NoExitCode), StepKind::Failed, 1460},
        {"service access denied", ServiceResult(5), StepKind::Failed, 5},
        {"call 32", CallResult(32), StepKind::Failed, 32},
        {"failure before restart", Combine(StepFailed(5), MsiexecResult(3010)), StepKind::Failed, 5},
        {"restart, then failure", Combine(MsiexecResult(3010), StepFailed(2)), StepKind::Failed, 2},
        {"restart, then done", Combine(MsiexecResult(1641), StepDone()), StepKind::RestartNeeded,
         1641},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result.kind, c.kind);
        EXPECT_EQ(c.result.code, c.code);
    }
}

// Order matters only among records of the same kind. With 3010, 1460 and 1603 the result is 1460,
// the first failure, although the restart came earlier. With 1641 and then 3010 it is 1641, the
// first restart.
TEST(StepOutcome, ExitCodeIsTheFirstFailureElseARestartElseZero) {
    const StepRecord done{STEP_DETECT, StepDone()};
    const StepRecord restart{STEP_UNINSTALL_MYSQL, MsiexecResult(3010)};
    const StepRecord initiated{STEP_INSTALL_MSXML6, MsiexecResult(1641)};
    // NoExitCode becomes 1460 in ServiceResult, which is why the rows with this record expect that
    // number.
    const StepRecord timeout{STEP_STOP_NGINX, ServiceResult(kvd::NoExitCode)};
    const StepRecord uninstall{STEP_UNINSTALL_DARVELLO10, MsiexecResult(1603)};
    struct Case {
        std::vector<StepRecord> records;
        unsigned long exitCode;
    } cases[] = {
        {{}, 0},
        {{done, done}, 0},
        {{done, restart, done}, 3010},
        {{initiated, restart}, 1641},
        {{restart, timeout, uninstall}, 1460},  // the first failure, also after a restart
        {{done, uninstall, timeout}, 1603},
        // the product package's own result, as an unattended run waits for it
        {{done, {STEP_LAUNCH_SETUP_WIZARD, MsiexecResult(1641)}}, 1641},
        {{restart, {STEP_LAUNCH_SETUP_WIZARD, MsiexecResult(1603)}}, 1603},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records.size());
        EXPECT_EQ(SetupExitCode(c.records), c.exitCode);
    }
}

TEST(StepOutcome, UnattendedRunStopsWhereGoingOnIsUnsafe) {
    StepResult unwritten = StepFailed(112);  // ERROR_DISK_FULL while writing the package
    // The mark is set by hand because StepFailed takes only a code. It, and not the 112, makes the
    // run stop at steps that would otherwise let it go on.
    unwritten.packageNotWritten = true;
    // The steps whose plain failure ends an unattended run: the service stops and the
    // uninstallations. Deleting a service, saving the migration information and starting nginx are
    // not among them, so the run goes on after those fail.
    const int stops[] = {STEP_STOP_DELAYED_JOB, STEP_STOP_NGINX,     STEP_STOP_WEB_13002,
                         STEP_STOP_WEB_13001,   STEP_STOP_WEB_13000, STEP_UNINSTALL_DARVELLO10,
                         STEP_STOP_MYSQL,       STEP_UNINSTALL_MYSQL};
    // Goes through the step numbers one by one, 0 to 19, so a step that is missing from the list
    // above is checked as well: its failure must not stop the run.
    for (int step = STEP_DETECT; step <= STEP_LAUNCH_SETUP_WIZARD; ++step) {
        SCOPED_TRACE(step);
        bool listed = false;
        for (int s : stops) listed = listed || s == step;
        // A service timeout and a failed msiexec are judged alike: for an unmarked failure the
        // step decides, not the code.
        EXPECT_EQ(StopsUnattendedRun(step, ServiceResult(kvd::NoExitCode)), listed);
        EXPECT_EQ(StopsUnattendedRun(step, MsiexecResult(1603)), listed);
        EXPECT_TRUE(StopsUnattendedRun(step, unwritten));
        // Success never stops the run, and neither does a restart request, even at the listed
        // steps; the restart is only reported at the end.
        EXPECT_FALSE(StopsUnattendedRun(step, StepDone()));
        EXPECT_FALSE(StopsUnattendedRun(step, MsiexecResult(3010)));
        EXPECT_FALSE(StopsUnattendedRun(step, MsiexecResult(1641)));
    }
    // An MSXML 6 package that was written but failed to install: the product still follows.
    EXPECT_FALSE(StopsUnattendedRun(STEP_INSTALL_MSXML6, MsiexecResult(1603)));
    // The package-writing failure survives being combined with what msiexec did after it.
    EXPECT_TRUE(StopsUnattendedRun(STEP_INSTALL_MSXML6, Combine(unwritten, MsiexecResult(1620))));
    // The steps not run are passed in by the caller and printed in the order given; an empty list
    // is written as "none".
    EXPECT_EQ(UnattendedStopNote(STEP_UNINSTALL_DARVELLO10, {15, 18, 19}),
              L"stopped after step 14 failed: going on would not be safe; not run: step 15, "
              L"step 18, step 19");
    EXPECT_EQ(UnattendedStopNote(STEP_LAUNCH_SETUP_WIZARD, {}),
              L"stopped after step 19 failed: going on would not be safe; not run: none");
}

TEST(StepOutcome, LogLinesNameTheStepItsTimeAndItsCode) {
    // The hour, minute and second have one digit each, so the expected lines also check that they
    // are padded to two: 9, 5, 7 becomes 09:05:07.
    const LogTime t{2026, 12, 21, 9, 5, 7};
    EXPECT_EQ(SetupLogStepLine(t, {STEP_UNINSTALL_DARVELLO10, MsiexecResult(1603)}),
              L"2026-12-21 09:05:07  step 14 (Uninstalling Korvath Velmora Darvello...): "
              L"failed, code 1603");
    EXPECT_EQ(SetupLogStepLine(t, {STEP_DETECT, StepDone()}),
              L"2026-12-21 09:05:07  step 0 (Detecting older software versions...): done");
    EXPECT_EQ(SetupLogStepLine(t, {STEP_UNINSTALL_MYSQL, MsiexecResult(3010)}),
              L"2026-12-21 09:05:07  step 17 (Uninstalling Velmora MySQL Server...): done, "
              L"restart needed, code 3010");
    // 42 is not a step of the sequence and has no status text, so the brackets are left out along
    // with it. A code is printed for failures and restarts but not for a plain success.
    EXPECT_EQ(SetupLogStepLine(t, {42, StepFailed(5)}), L"2026-12-21 09:05:07  step 42: failed, code 5");
    EXPECT_EQ(SetupLogLine(t, L"exit code 0"), L"2026-12-21 09:05:07  exit code 0");
}

// A restart request of any step is kept for the exit code, and the setup log ends by saying
// that the machine needs one; a run that stops on a failure still says so.
TEST(StepOutcome, ARestartRequestIsNotedLast) {
    const StepRecord done{STEP_DETECT, StepDone()};
    const StepRecord restart{STEP_UNINSTALL_MYSQL, MsiexecResult(3010)};
    const StepRecord failed{kNoStep, StepFailed(112)};
    EXPECT_FALSE(RestartNeeded({done, failed}));
    EXPECT_TRUE(RestartNeeded({done, restart}));
    EXPECT_TRUE(RestartNeeded({restart, failed}));
    // The failure hides the restart in the exit code, 112 instead of 3010. That is why
    // RestartNeeded looks through the records itself and does not work from the code.
    EXPECT_EQ(SetupExitCode({restart, failed}), 112u);
    EXPECT_NE(std::wstring(kRestartNote).find(L"restart is needed"), std::wstring::npos);
}

// A step marked to stop the run stops it whatever its number; a failure of no step (the
// packages, the secret, the log) is the run's code.
TEST(StepOutcome, AStopMarkEndsAnyRunAndAFailureOfNoStepIsTheExitCode) {
    // The code alone would not stop every step, as the list in the test above shows; stopsRun
    // does, even at detection.
    StepResult kept = StepFailed(32);
    kept.stopsRun = true;
    for (int step = STEP_DETECT; step <= STEP_LAUNCH_SETUP_WIZARD; ++step)
        EXPECT_TRUE(StopsUnattendedRun(step, kept)) << step;
    // A record with kNoStep counts like any other when the first failure is looked for, so 1632 is
    // returned though each real step was done.
    EXPECT_EQ(SetupExitCode({{STEP_DETECT, StepDone()}, {kNoStep, StepFailed(1632)}}), 1632u);
}

// Empty parts leave no trace of their punctuation: without a system message the colon goes, and
// without a sentence on what follows its paragraph goes. A message that lacks a final full stop is
// given one. An empty log path is not left blank but replaced by a sentence saying that no log is
// written.
TEST(StepOutcome, TheFailureBoxNamesWhatFailedItsCodeAndTheLog) {
    EXPECT_EQ(FailureBoxText(L"Step 14 (Uninstalling Korvath Velmora Darvello...)", 1605,
                             L"This action is only valid for products that are currently "
                             L"installed",
                             L"Setup goes on with the next steps.", L"C:\\T\\x_SETUP.log"),
              L"Step 14 (Uninstalling Korvath Velmora Darvello...) failed with code 1605: This "
              L"action is only valid for products that are currently installed.\n\nSetup goes on "
              L"with the next steps.\n\nThe setup log is C:\\T\\x_SETUP.log");
    EXPECT_EQ(FailureBoxText(L"Step 2", 1460, L"", L"", L""),
              L"Step 2 failed with code 1460.\n\nNo setup log is written for this run.");
    EXPECT_EQ(StepName(STEP_DETECT), L"step 0 (Detecting older software versions...)");
    EXPECT_EQ(StepName(42), L"step 42");
}

namespace {
// Records of the steps given, each done, then of failedStep (when not 0) failed with 1618.
std::vector<StepRecord> Ran(const std::vector<int>& done, int failedStep = 0) {
    // The failed record is put last, as in a run that ended there. Because 0 means no failure,
    // this helper cannot make step 0, the detection, fail.
    std::vector<StepRecord> records;
    for (int step : done) records.push_back(StepRecord{step, StepDone()});
    if (failedStep) records.push_back(StepRecord{failedStep, StepFailed(1618)});
    return records;
}

// Used for failure messages only: characters outside ASCII become question marks, so the output
// stays readable but cannot be turned back into the original text.
std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += c < 128 ? char(c) : '?';
    return s;
}

// The text must lie within a single line; a phrase that runs over two lines is not found. Expected
// phrases therefore have to be kept inside one line of the result.
bool Has(const std::vector<std::wstring>& lines, const std::wstring& text) {
    for (const std::wstring& line : lines)
        if (line.find(text) != std::wstring::npos) return true;
    return false;
}
}  // namespace

// The texts must be true of the machine at every point a run can end.
TEST(EndState, EachPointOfEndingIsToldAsTheMachineIsLeft) {
    // The steps that stop and delete the five services of 1.0: 2 and 3 for the delayed job, 4 and
    // 7 for nginx, and 8 to 13 for the three web services. 5 and 6 are missing because they belong
    // to the 1.5 group, which is not run here.
    const std::vector<int> servicesGone = {0, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13};
    std::vector<int> uninstalled = servicesGone;
    // Adds the uninstallation of 1.0 (14), the three MySQL steps (15 to 17) and MSXML 6 (18),
    // which leaves only the product itself to fail.
    uninstalled.insert(uninstalled.end(), {14, 15, 16, 17, 18});
    const std::wstring secret = L"C:\\T\\velmora_config_backup\\secret.rb";
    // Each phrase in present must occur in some line and each in absent in none. The absent ones
    // guard against contradictions, such as calling a product still installed after its removal.
    // The recorded flag decides the advice: without it the user is told to remove the cause, with
    // it to run setup again.
    struct Case {
        const char* what;
        std::vector<StepRecord> records;
        bool recorded;
        std::vector<std::wstring> present;
        std::vector<std::wstring> absent;
    } cases[] = {
        {"before any change", Ran({0}), false,
         {L"1.0 (1.0.4) is still installed, with its services as they were",
          L"MySQL Server (5.1.73) is still installed, with its service as it was",
          L"Darvello (this version) is not installed", L"next: remove the cause"},
         {L"gone", L"finish the upgrade"}},
        {"the fourth service did not stop", Ran({0, 2, 3, 4, 7, 8, 9}, 10), false,
         {L"still installed, but Velmora Darvello Delayed Job 1, Velmora Darvello Nginx and "
          L"Velmora Darvello Web 13002 are gone (deleted), so it does not run as it did"},
         {L"all five"}},
        {"a stop done, its delete failed", Ran({0, 2}, 3), false,
         {L"still installed, but Velmora Darvello Delayed Job 1 was stopped and not started again"},
         {L"gone"}},
        {"1.0's uninstallation failed after its services", Ran(servicesGone, 14), false,
         {L"1.0 (1.0.4) is still installed, but its services are gone: all five were deleted",
          L"MySQL Server (5.1.73) is still installed, with its service as it was"},
         {L"uninstalled"}},
        {"the product failed after both uninstallations", Ran(uninstalled, 19), true,
         {L"1.0 (1.0.4) was uninstalled and its services deleted; its folder C:\\Darvello was "
          L"removed",
          L"MySQL Server (5.1.73) was uninstalled", L"Darvello (this version) is not installed",
          L"the saved secret file is " + secret, L"next: run setup again to finish the upgrade"},
         {L"still installed", L"remove the cause"}},
        {"MySQL's uninstallation failed",
         Ran({0, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 17),
         true,
         {L"1.0 (1.0.4) was uninstalled", L"its service MySQL Server (Velmora) is gone"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both old products are found in every row, so only the records and the recorded flag
        // change what is told. Deleted, stopped and untouched services are told apart by the
        // records alone: after steps 2 and a failed 3, the delayed job is stopped but not gone.
        EndStateFacts f;
        f.found.darvello10Found = f.found.mySqlFound = true;
        f.darvello10Version = L"1.0.4";
        f.mySqlVersion = L"5.1.73";
        f.records = c.records;
        f.savedSecret = secret;
        f.unattended = true;
        f.upgradeRecorded = c.recorded;
        const std::vector<std::wstring> lines = EndStateLines(f);
        // The lines are joined only to be shown when a check fails; the checks themselves look at
        // them one at a time.
        std::wstring all;
        for (const std::wstring& l : lines) all += l + L"\n";
        for (const std::wstring& p : c.present)
            EXPECT_TRUE(Has(lines, p)) << Narrow(p + L"\n" + all);
        for (const std::wstring& a : c.absent)
            EXPECT_FALSE(Has(lines, a)) << Narrow(a + L"\n" + all);
        // Whatever state the run ended in, the advice on what to do next is the last line.
        EXPECT_EQ(lines.back().rfind(L"next: ", 0), 0u);
    }
}

TEST(EndState, AFinishingRunTellsWhatTheEarlierRunRemovedAndTheStepsDoneAreListed) {
    EndStateFacts f;
    // The detection flags stay false in this run, as the old products are already gone. What was
    // removed is told from the versions instead, and the MySQL one comes from a field of its own
    // for the earlier run.
    f.finishing = true;
    f.darvello10Version = L"1.0.4";
    f.earlierMySqlVersion = L"5.1.73";
    f.records = Ran({0, 18}, 19);
    f.records.push_back(StepRecord{kNoStep, StepFailed(5)});
    f.upgradeRecorded = true;
    const std::vector<std::wstring> lines = EndStateLines(f);
    EXPECT_TRUE(Has(lines, L"Korvath Velmora Darvello 1.0 (1.0.4) was uninstalled by an earlier run"));
    EXPECT_TRUE(Has(lines, L"Velmora MySQL Server (5.1.73) was uninstalled by an earlier run"));
    EXPECT_TRUE(Has(lines, L"no secret file was saved"));
    // Only steps that were done are listed, so both the failed step 19 and the failure that
    // belongs to no step are left out.
    EXPECT_EQ(StepsDoneText(f.records), L"0 18");
}

TEST(EndState, TheProductLineTellsAWizardFromAnInstallAndOneFiveItsNginx) {
    EndStateFacts f;
    f.found.darvello15Found = true;
    // Step 4 stopped nginx and step 6, which should start it again, failed. The same stop is told
    // as a service of 1.5 here because 1.5 is the version found.
    f.records = Ran({0, 4, 5}, 6);
    std::vector<std::wstring> lines = EndStateLines(f);
    EXPECT_TRUE(Has(lines, L"1.5 stays installed, but its service Velmora Darvello Nginx was "
                           L"stopped and not started again"));
    EXPECT_TRUE(Has(lines, L"no secret file was saved"));

    // The object is reused, so the flags must be cleared: with 1.5 still set, the lines about it
    // and about the secret file would remain, and the check below expects no mention of a secret.
    f.found = DetectionFlags();
    f.records = Ran({0, 18, 19});
    EXPECT_TRUE(Has(EndStateLines(f), L"the setup wizard of Korvath Velmora Darvello was started"));
    // The same records now mean something else. With the wizard, a done step 19 says only that it
    // was started; an unattended run waits for the package, so the product can be called
    // installed.
    f.unattended = true;
    lines = EndStateLines(f);
    EXPECT_TRUE(Has(lines, L"Korvath Velmora Darvello is installed"));
    EXPECT_FALSE(Has(lines, L"secret"));

    // The box is built from the same facts as the lines, but as sentences: each gets a full stop,
    // and the advice loses its "next: " and starts with a capital after a blank line.
    const std::wstring box = EndStateText(f);
    const std::wstring head =
        L"What the machine is left with:\nKorvath Velmora Darvello is installed.\n\nRemove the cause";
    EXPECT_EQ(box.rfind(head, 0), 0u) << Narrow(box);
}
