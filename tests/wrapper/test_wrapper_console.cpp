// The console program as it runs: copies of the wrapper in fresh folders, their output,
// error output and exit codes.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, whose types it uses
#include <tlhelp32.h>

#include <future>

#include "ConsoleTexts.h"
#include "testkit.h"
#include "wrapper_fixture.h"

using namespace testkit;
using namespace wrapper_tests;

namespace {
// Starts real copies of the wrapper and compares their exit code, output and error output with the
// expected texts. PlaceWrapper puts a copy and its configuration in a folder, and RunWrapper runs
// it with arguments and collects the result. Many tests share one copy whose configuration names a
// service that is not installed, so a command gets as far as the service manager and fails there
// in a known way; the others place copies of their own. Expected texts are written with plain line
// feeds and go through Crlf. An exit code of -1, seen here as an unsigned number, means that the
// wrapper itself refused.
constexpr DWORD kMinusOne = 4294967295u;
// No service of this name is ever installed.
const wchar_t kNoSuchService[] = L"KvdWrapperConsoleNotInstalled";

// Holds the shared copy of the wrapper, made once for the suite. Tests run it but leave its folder
// and configuration alone; a test that needs another configuration places a further copy under a
// different name.
class Console : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = FreshDir(L"wrapper_console");
        Exe = PlaceWrapper(Dir, L"KvdWrapperCon",
                           Config(Narrow(kNoSuchService), "<displayname>Wrapper</displayname>"));
    }
    static std::wstring Dir;
    static std::wstring Exe;
};
std::wstring Console::Dir;
std::wstring Console::Exe;
}  // namespace

TEST_F(Console, UsageForNoSeveralOrUnknownArguments) {
    const std::string usage = Crlf(L"\n" + kvd::UsageText(L"KvdWrapperCon"));
    // The quoted start with a trailing space is a single argument that differs from the command by
    // that space, so words are not trimmed before they are compared. Two valid words together are
    // refused as well.
    for (const wchar_t* args :
         {L"", L"start stop", L"install now", L"?", L"/?", L"\"start \"", L"bogus", L"\"\""}) {
        const RunResult r = RunWrapper(Exe, args);
        EXPECT_EQ(r.exitCode, kMinusOne) << args;
        // Usage goes to standard output even when the argument was wrong, and standard error stays
        // empty.
        EXPECT_EQ(r.out, usage) << args;
        EXPECT_EQ(r.err, "") << args;
    }
}

TEST_F(Console, PercentSignInTheProgramNameIsPrintedLiterally) {
    // Both the program name and the service name hold printf conversions. If either were used as a
    // format string, the %s or %d would be replaced or would read arguments that do not exist.
    const std::wstring exe =
        PlaceWrapper(Dir, L"Kvd%sWrapper%d",
                     Config(Narrow(kNoSuchService) + "%s", "<description>P</description>"));
    RunResult r = RunWrapper(exe, L"?");
    EXPECT_EQ(r.exitCode, kMinusOne);
    EXPECT_NE(r.out.find("\r\n Kvd%sWrapper%d.exe command\r\n"), std::string::npos) << r.out;

    r = RunWrapper(exe, L"stop");
    const std::string announced = Crlf(L"\nStop Command Given. Executing \"sc.exe stop \"" +
                                       std::wstring(kNoSuchService) + L"%s\"\".\n\n");
    // A search that may match only at position 0, so this asks whether the output begins with the
    // announcement. What sc.exe prints after it is not compared.
    EXPECT_EQ(r.out.rfind(announced, 0), 0u) << r.out;
}

TEST_F(Console, StartTypeCommandsOnAMissingServiceAnnounceAndReport1060) {
    // The mixed upper and lower case shows that command words are matched without regard to case,
    // while the announcement uses a fixed spelling of the start type.
    const struct {
        const wchar_t* word;
        const wchar_t* shown;
    } cases[] = {{L"disabled", L"Disabled"},
                 {L"MANUAL", L"Manual"},
                 {L"Automatic", L"Automatic"},
                 {L"automatic_DELAYED", L"Automatic (Delayed Start)"}};
    for (const auto& c : cases) {
        const RunResult r = RunWrapper(Exe, c.word);
        EXPECT_EQ(r.exitCode, DWORD(ERROR_SERVICE_DOES_NOT_EXIST)) << c.word;
        // The announcement is printed before the service is opened, so it appears even though the
        // change fails. The system's message follows it, and the same error, 1060, is the exit
        // code.
        EXPECT_EQ(r.out, Crlf(L"\nSetting service start type to \"" + std::wstring(c.shown) +
                              L"\".\n\n" + SystemMessage(ERROR_SERVICE_DOES_NOT_EXIST)))
            << c.word;
    }
}

TEST_F(Console, ScCommandsAnnounceTheirCommandLineAndPassOnTheExitCode) {
    // Each announcement stops after the quote that opens the service name. The word uninstall is
    // the one whose sc.exe verb differs: it runs delete.
    const struct {
        const wchar_t* word;
        const wchar_t* announcement;
    } cases[] = {{L"start", L"Start Command Given. Executing \"sc.exe start \""},
                 {L"Pause", L"Pause Command Given. Executing \"sc.exe pause \""},
                 {L"CONTINUE", L"Continue Command Given. Executing \"sc.exe continue \""},
                 {L"stop", L"Stop Command Given. Executing \"sc.exe stop \""},
                 {L"uninstall", L"Uninstall Command Given. Executing \"sc.exe delete \""}};
    for (const auto& c : cases) {
        const RunResult r = RunWrapper(Exe, c.word);
        // The first added quote closes the service name and the second closes the whole command
        // line, as in "sc.exe stop "NAME"".
        const std::string announced =
            Crlf(L"\n" + std::wstring(c.announcement) + kNoSuchService + L"\"\".\n\n");
        EXPECT_EQ(r.out.rfind(announced, 0), 0u) << Narrow(c.word) << ": " << r.out;
        // sc.exe fails for a service that does not exist; its code is the wrapper's.
        EXPECT_NE(r.exitCode, 0u) << c.word;
        // A -1 would mean that the wrapper refused by itself and that no sc.exe code was passed
        // on.
        EXPECT_NE(r.exitCode, kMinusOne) << c.word;
    }
}

TEST_F(Console, ScExeComesFromTheSystemFolderOnly) {
    const std::wstring dir = FreshDir(L"wrapper_fakesc");
    const std::wstring exe = PlaceWrapper(
        dir, L"KvdWrapperSc", Config(Narrow(kNoSuchService), "<displayname>Wrapper</displayname>"));
    const std::wstring fake = TestBinDir() + L"\\kvd_fake_sc.exe";
    ASSERT_TRUE(CopyFileW(fake.c_str(), (dir + L"\\sc.exe").c_str(), FALSE));
    const std::wstring cwd = FreshDir(L"wrapper_fakesccwd");
    ASSERT_TRUE(CopyFileW(fake.c_str(), (cwd + L"\\sc.exe").c_str(), FALSE));

    const RunResult r = RunWrapper(exe, L"stop", cwd);
    EXPECT_EQ(r.out.find("FAKE-SC-RAN"), std::string::npos) << r.out;
    EXPECT_NE(r.exitCode, 77u);
    EXPECT_NE(r.exitCode, 0u);
}

TEST_F(Console, RunAtAConsoleEndsAtOnceWithNothingButTheLineFeed) {
    for (const wchar_t* word : {L"run", L"RUN"}) {
        // The program must not be run while a service is being started, so each round first waits
        // up to 60 seconds for such a start to finish.
        ASSERT_TRUE(WaitFor(60000, NoServiceStarting)) << "a service start never ended";
        // Exit code 0, not the 259 of a program still running: the dispatcher gave up.
        // (A desktop process that Wine starts meanwhile may hold the pipes a while.)
        const RunResult r = RunWrapper(Exe, word);
        EXPECT_EQ(r.exitCode, 0u) << word;
        EXPECT_EQ(r.out, "\r\n") << word;
        EXPECT_EQ(r.err, "") << word;
    }
}

TEST_F(Console, WithoutConfigurationEveryArgumentGetsTheMessageAndTheReason) {
    const std::wstring dir = FreshDir(L"wrapper_noconfig");
    // The expected reason is that the file is not found, so this copy must have no
    // KvdWrapperNone.xml beside it.
    const std::wstring exe = PlaceWrapper(dir, L"KvdWrapperNone", "");
    const std::string message = Crlf(L"\nNo configuration file or configuration file error.\n");
    const std::string reason =
        Crlf(L"Couldn't load configuration file at: \"" + dir + L"\\KvdWrapperNone.xml\": " +
             ErrorText(ERROR_FILE_NOT_FOUND) + L".\n");
    // The list includes words that would change the system, such as install and uninstall, and
    // wrong usage such as a b. The configuration is checked before the argument is looked at, so
    // they end alike and nothing is carried out.
    for (const wchar_t* args : {L"", L"?", L"/?", L"install", L"run", L"start", L"stop", L"manual",
                                L"uninstall", L"refresh", L"a b", L"bogus"}) {
        const RunResult r = RunWrapper(exe, args);
        EXPECT_EQ(r.exitCode, kMinusOne) << args;
        // The general message goes to standard output and the particular reason to standard error,
        // so a script can tell them apart.
        EXPECT_EQ(r.out, message) << args;
        EXPECT_EQ(r.err, reason) << args;
    }
}

TEST_F(Console, RejectedConfigurationNamesItsCause) {
    const std::wstring dir = FreshDir(L"wrapper_badconfig");
    // The bare logpath is resolved against the program's folder, and the message shows both the
    // word as written and the folder that was looked for. It has no backslash, so it cannot be
    // taken as a folder and a prefix either.
    const struct {
        const char* what;
        std::string xml;
        std::wstring reason;
    } cases[] = {
        {"no display name", Config("KvdWrapperBad", ""),
         L"Neither \"displayname\" nor \"description\" is given.\n"},
        {"no size cutoff",
         Config("KvdWrapperBad", "<description>D</description><logfile2path>x</logfile2path>"),
         L"Element \"logfile2path\" has no \"logfile2sizecutoff\".\n"},
        {"bare logpath", Config("KvdWrapperBad", "<description>D</description>", "wrapperlogs"),
         L"Element \"logpath\" (\"wrapperlogs\") names no existing folder (\"" + dir +
             L"\\wrapperlogs\") and holds no backslash.\n"},
        {"long name", Config(std::string(182, 'x'), "<description>D</description>"),
         L"Element \"name\" is longer than 181 characters.\n"},
    };
    for (const auto& c : cases) {
        // The same program name is used in each round, so the new configuration replaces the
        // previous one.
        const std::wstring exe = PlaceWrapper(dir, L"KvdWrapperBad", c.xml);
        const RunResult r = RunWrapper(exe, L"?");
        EXPECT_EQ(r.exitCode, kMinusOne) << c.what;
        EXPECT_EQ(r.out, Crlf(L"\nNo configuration file or configuration file error.\n")) << c.what;
        EXPECT_EQ(r.err, Crlf(c.reason)) << c.what;
    }
}

namespace {
// The configuration reader of a running wrapper: the process of that program whose parent
// is another process of it. Null when none runs.
kvd::Handle FindReader(const std::wstring& exeName, DWORD access, DWORD& pid) {
    kvd::Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    // This call reports failure with INVALID_HANDLE_VALUE and not with null, so both are checked.
    if (!snap || snap.get() == INVALID_HANDLE_VALUE) return {};
    std::vector<PROCESSENTRY32W> copies;
    PROCESSENTRY32W e{};
    // The size must be filled in before the first call, or the listing fails.
    e.dwSize = sizeof e;
    for (BOOL more = Process32FirstW(snap.get(), &e); more; more = Process32NextW(snap.get(), &e))
        if (_wcsicmp(e.szExeFile, exeName.c_str()) == 0) copies.push_back(e);
    // Compares the copies pairwise. The wrapper's own parent is the test program, which has
    // another name, so just the reader matches as a child. The entries are gathered first because
    // a child may be listed before its parent.
    for (const PROCESSENTRY32W& child : copies)
        for (const PROCESSENTRY32W& parent : copies)
            if (child.th32ParentProcessID == parent.th32ProcessID) {
                pid = child.th32ProcessID;
                // The open handle keeps the process id from being given to another process. If
                // opening fails, the handle is empty and the caller's wait tries again.
                return kvd::Handle(OpenProcess(access, FALSE, pid));
            }
    return {};
}

// Suspends every thread of a process.
void SuspendAll(DWORD pid) {
    // A thread snapshot covers the whole system whatever process id is passed, which is why the
    // loop filters by owner.
    kvd::Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    for (BOOL more = Thread32First(snap.get(), &t); more; more = Thread32Next(snap.get(), &t)) {
        if (t.th32OwnerProcessID != pid) continue;
        kvd::Handle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, t.th32ThreadID));
        // The process stays alive but can neither answer nor end by itself, which is how a hanging
        // reader looks to the wrapper.
        if (thread) SuspendThread(thread.get());
    }
}
}  // namespace

// "run" reads the configuration through a reader process; when that process never answers
// or ends without answering, the service refuses to start with the usual message and
// names the step that failed, and no reader is left behind.
TEST_F(Console, RunWithoutAnAnswerFromTheReaderRefusesWithTheStepThatFailed) {
    const std::wstring dir = FreshDir(L"wrapper_reader");
    // Padding makes the reader take seconds to load, so it can be caught while it loads.
    std::string padding;
    // Each element has 31 bytes, so this adds 6200000 bytes: slow to load, yet well below the
    // limit of 16777216 at which the file would be refused for its size.
    for (int i = 0; i < 200000; ++i) padding += "<pad>0123456789abcdef0123</pad>";
    std::string xml = Config(Narrow(kNoSuchService), "<displayname>Wrapper</displayname>");
    xml.insert(xml.find("<service>"), padding);
    const std::wstring exe = PlaceWrapper(dir, L"KvdWrapperReader", xml);
    // In the first case the reader is ended with code 7, which the message has to repeat. In the
    // second its threads are suspended, and the wrapper gives up after 30 seconds, so this round
    // takes at least that long.
    const struct {
        bool hang;
        const char* reason;
    } cases[] = {
        {false,
         "Couldn't read the configuration through the reader process: it ended (exit "
         "code 7) before it had sent anything."},
        {true,
         "Couldn't read the configuration through the reader process: it did not answer "
         "within 30 seconds and was ended."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hang ? "hangs" : "ends");
        ASSERT_TRUE(WaitFor(60000, NoServiceStarting)) << "a service start never ended";
        // RunWrapper returns only when the wrapper has ended, so it runs on another thread while
        // this one looks for the reader. The lambda uses exe by reference; that holds even if an
        // ASSERT leaves the test early, because the future of std::async waits for its task when
        // it is destroyed.
        std::future<RunResult> run =
            std::async(std::launch::async, [&] { return RunWrapper(exe, L"run"); });
        DWORD pid = 0;
        kvd::Handle reader;
        WaitNote note("the configuration reader of KvdWrapperReader.exe run");
        // The reader exists for a short time only, so it is looked for repeatedly, for up to 20
        // seconds. The handle asks for the right to end the process and to wait for it, both of
        // which are used below.
        ASSERT_TRUE(WaitFor(20000, [&] {
            reader = FindReader(L"KvdWrapperReader.exe",
                                PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_INFORMATION, pid);
            return bool(reader);
        }));
        if (c.hang)
            SuspendAll(pid);
        else
            TerminateProcess(reader.get(), 7);
        // Waits for the wrapper to finish, so the checks on its output and on the reader come
        // after it has given up.
        const RunResult r = run.get();
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, kMinusOne);
        EXPECT_EQ(r.out, Crlf(L"\nNo configuration file or configuration file error.\n"));
        EXPECT_EQ(r.err, Crlf(testkit::Widen(c.reason) + L"\n"));
        // Ended by the service, by its handle.
        EXPECT_EQ(WaitForSingleObject(reader.get(), 0), WAIT_OBJECT_0);
    }
}

// The usage text of old, word for word, then the lines of the newer commands.
TEST_F(Console, UsageKeepsItsLinesAndAddsTheNewCommandsAfterThem) {
    // Calls the text function directly and runs no program; UsageForNoSeveralOrUnknownArguments
    // shows that the program prints this text.
    const std::wstring usage = kvd::UsageText(L"KvdWrapperCon");
    const std::wstring before =
        L"\nUsage: \n\n KvdWrapperCon.exe command\n\n where command is one of:\n\n"
        L"    install           -- Installs the service\n"
        L"    disabled          -- Sets service start type to \"Disabled\"\n"
        L"    manual            -- Sets service start type to \"Manual\"\n"
        L"    automatic         -- Sets service start type to \"Automatic\"\n"
        L"    automatic_delayed -- Sets service start type to \"Automatic (Delayed Start)\"\n"
        L"    start             -- Starts the service\n"
        L"    pause             -- Pauses the running service\n"
        L"    continue          -- Continues the paused service\n"
        L"    stop              -- Stops the running or paused service\n"
        L"    uninstall         -- Uninstalls the installed service\n"
        L"    ?                 -- Display this help message\n";
    EXPECT_EQ(usage.rfind(before, 0), 0u) << Narrow(usage);
    // What follows the old text must be exactly these four commands and a blank line, so adding a
    // command means extending this list and not the part above it.
    EXPECT_EQ(usage.substr(before.size()),
              L"    status            -- Shows the state of the service\n"
              L"    restart           -- Stops the service if it runs, then starts it\n"
              L"    validate          -- Checks the configuration and shows the settings it "
              L"gives\n"
              L"    refresh           -- Applies the configuration to the installed service\n\n");
}

TEST_F(Console, StatusAndRestartOfAServiceThatIsNotInstalled) {
    // refresh says it as the system does, like the start-type commands.
    const RunResult refreshed = RunWrapper(Exe, L"Refresh");
    EXPECT_EQ(refreshed.exitCode, DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_EQ(refreshed.out, Crlf(L"\n" + SystemMessage(ERROR_SERVICE_DOES_NOT_EXIST)));
    // These two have a sentence of their own that names the service, but they end with the same
    // code, 1060, as the commands that show the system's message. For restart nothing is announced
    // before the service is found to be missing.
    for (const wchar_t* word : {L"status", L"RESTART"}) {
        const RunResult r = RunWrapper(Exe, word);
        EXPECT_EQ(r.exitCode, DWORD(ERROR_SERVICE_DOES_NOT_EXIST)) << word;
        EXPECT_EQ(r.out, Crlf(L"\nService \"" + std::wstring(kNoSuchService) +
                              L"\" is not installed.\n"))
            << word;
    }
}

// validate shows every setting as the service takes it from its reader, and for a broken
// file the same texts as any other command.
TEST_F(Console, ValidateShowsTheSettingsOrTheFilesError) {
    const std::wstring dir = FreshDir(L"wrapper_validate");
    // The values are chosen so that their handling shows: the upper-case BAT still brings in
    // cmd.exe /c, and the lower-case _kill_process_ is understood as ending the server, so no stop
    // command line is given. Both environment values and the password contain Kvd-Value, which
    // makes a leak easy to find.
    const std::wstring exe = PlaceWrapper(
        dir, L"KvdWrapperVal",
        "<?xml version=\"1.0\"?><configuration><service><name>KvdWrapperValSvc</name>"
        "<displayname>Shown</displayname><description>Described</description>"
        "<dependency>Tcpip;Afd</dependency><executable>C:\\srv\\web.BAT</executable>"
        "<startargument>start 13000</startargument><stopargument>_kill_process_</stopargument>"
        "<pauseargument>pause</pauseargument><continueargument>resume</continueargument>"
        "<workingdir>C:\\srv\\www</workingdir><logpath>C:\\wrapperlogs\\web</logpath>"
        "<logfile3path>C:\\srv\\a.log</logfile3path><logfile3sizecutoff>1024"
        "</logfile3sizecutoff><stoptimeout>30</stoptimeout><killtree>true</killtree>"
        "<logretention>5</logretention><stdin>nul</stdin><ctrlctimeout>12</ctrlctimeout>"
        "<environment name=\"RAILS_ENV\" value=\"Kvd-Value-production\"/>"
        "<environment name=\"SECRET_KEY_BASE\" value=\"Kvd-Value-secret\"/>"
        "<serviceaccount>.\\kvdweb</serviceaccount>"
        "<servicepassword>Kvd-Value-password</servicepassword>"
        "</service></configuration>");
    RunResult r = RunWrapper(exe, L"validate");
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    // Compares the entire output, so the order of the lines is fixed too. The password appears as
    // eight asterisks whatever its length, and environment variables are shown by name alone.
    EXPECT_EQ(r.out,
              Crlf(L"\nConfiguration file: \"" + dir +
                   L"\\KvdWrapperVal.xml\"\n"
                   L"Service name: \"KvdWrapperValSvc\"\n"
                   L"Display name: \"Shown\"\n"
                   L"Description: \"Described\"\n"
                   L"Dependencies: \"Tcpip;Afd\"\n"
                   L"Account: \".\\kvdweb\"\n"
                   L"Password: ********\n"
                   L"Start command line: cmd.exe /c \"C:\\srv\\web.BAT\" start 13000\n"
                   L"Stop command line: none, the server is terminated\n"
                   L"Pause command line: cmd.exe /c \"C:\\srv\\web.BAT\" pause\n"
                   L"Continue command line: cmd.exe /c \"C:\\srv\\web.BAT\" resume\n"
                   L"Working folder: \"C:\\srv\\www\"\n"
                   L"Error log: \"C:\\wrapperlogs\\web.err.log\"\n"
                   L"Output log: \"C:\\wrapperlogs\\web.out.log\"\n"
                   L"Wrapper log: \"C:\\wrapperlogs\\web.wrapper.log\"\n"
                   L"Rotated log file: \"C:\\srv\\a.log\", size cutoff 1024 bytes\n"
                   L"Stop timeout: 30 seconds\n"
                   L"Kill tree: true\n"
                   L"Log retention: 5 rotated files per log\n"
                   L"Restart delay: none\n"
                   L"Standard input: the NUL device\n"
                   L"Ctrl+C timeout: 12 seconds\n"
                   L"Environment variable: RAILS_ENV\n"
                   L"Environment variable: SECRET_KEY_BASE\n"
                   L"The configuration is valid.\n"));
    // One search covers the three secret values, since they share this marker.
    EXPECT_EQ(r.out.find("Kvd-Value"), std::string::npos);

    // The file of every other test here: the defaults in words.
    r = RunWrapper(Exe, L"Validate");
    EXPECT_EQ(r.exitCode, 0u);
    // The shared configuration leaves the optional settings out, and validate still prints a line
    // for each of these defaults.
    for (const char* line : {"Account: LocalSystem\r\n", "Stop command line: \"C:\\srv\\server.exe\" halt\r\n",
                             "Pause and continue: not accepted\r\n",
                             "Working folder: the wrapper's own\r\n", "Stop timeout: none\r\n",
                             "Standard input: a pipe that is never written\r\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    // Settings that have no default to describe get no line at all, instead of an empty one.
    EXPECT_EQ(r.out.find("Password"), std::string::npos);
    EXPECT_EQ(r.out.find("Environment variable"), std::string::npos);
    EXPECT_EQ(r.out.find("Ctrl+C"), std::string::npos);

    // Four ways to be refused: no display name or description, an unknown word for stdin, an
    // equals sign in a variable's name, and a document that is not well-formed.
    for (const std::string& xml :
         {Config("KvdWrapperValBad", ""),
          Config("KvdWrapperValBad", "<description>D</description><stdin>con</stdin>"),
          Config("KvdWrapperValBad",
                 "<description>D</description><environment name=\"A=B\" value=\"Kvd-Value\"/>"),
          std::string("<configuration><service>")}) {
        const std::wstring bad = PlaceWrapper(dir, L"KvdWrapperValBad", xml);
        // The error text of status serves as the reference, so the two commands are held to the
        // same wording without repeating it here.
        const RunResult other = RunWrapper(bad, L"status");
        r = RunWrapper(bad, L"validate");
        EXPECT_EQ(r.exitCode, kMinusOne) << xml;
        EXPECT_EQ(r.out, Crlf(L"\nNo configuration file or configuration file error.\n")) << xml;
        EXPECT_EQ(r.err, other.err) << xml;
        // Two empty texts would also be equal, so the reason has to be there. The third file has a
        // marked value, which the message about its name must not reveal.
        EXPECT_NE(r.err, "") << xml;
        EXPECT_EQ(r.err.find("Kvd-Value"), std::string::npos) << r.err;
    }
}

// An sc.exe command whose program cannot be started says so on standard error, with the
// command line and the system's reason, and ends with that error. This program has a
// machine of its own: the system folder's sc.exe is moved aside for the while.
TEST_F(Console, AnScCommandThatCannotStartSaysWhyOnStandardError) {
    wchar_t system[MAX_PATH] = L"";
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring sc = std::wstring(system) + L"\\sc.exe";
    const std::wstring aside = sc + L".kvd-aside";
    // Replacing an existing file lets the move succeed even if an earlier run left its copy under
    // the aside name. If the move fails the test stops, since the real sc.exe would still be
    // found.
    ASSERT_TRUE(MoveFileExW(sc.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING))
        << GetLastError();
    // Nothing between the two moves may leave the test early, so the result is kept and checked
    // only once sc.exe is back in its place.
    const RunResult r = RunWrapper(Exe, L"stop");
    // The error code is read right after the failed call, before anything else can overwrite it.
    const DWORD moved =
        MoveFileExW(aside.c_str(), sc.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : GetLastError();
    EXPECT_EQ(moved, 0u) << "sc.exe not put back";

    const std::wstring line = L"sc.exe stop \"" + std::wstring(kNoSuchService) + L"\"";
    EXPECT_EQ(r.exitCode, DWORD(ERROR_FILE_NOT_FOUND)) << r.out << r.err;
    // The command is announced before the start is tried, so this text is the same as for a
    // command that runs.
    EXPECT_EQ(r.out, Crlf(L"\nStop Command Given. Executing \"" + line + L"\".\n\n"));
    // The command line, inner quotes included, is repeated with the system's reason, and the error
    // that prevented the start becomes the exit code. No sc.exe ran, so there is no code of its
    // own to pass on.
    EXPECT_EQ(r.err, Crlf(L"Couldn't start \"" + line + L"\": " + ErrorText(ERROR_FILE_NOT_FOUND) +
                          L".\n"));
}
