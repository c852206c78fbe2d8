// The console program as it runs: copies of the wrapper in fresh folders, their output,
// error output and exit codes.
#include <gtest/gtest.h>

#include "ConsoleTexts.h"
#include "testkit.h"
#include "wrapper_fixture.h"

using namespace testkit;
using namespace w1;

namespace {
constexpr DWORD kMinusOne = 4294967295u;
// No service of this name is ever installed.
const wchar_t kNoSuchService[] = L"KvdW1ConsoleNotInstalled";

class Console : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = FreshDir(L"w1console");
        Exe = PlaceWrapper(Dir, L"KvdW1Con",
                           Config(Narrow(kNoSuchService), "<displayname>W1</displayname>"));
    }
    static std::wstring Dir;
    static std::wstring Exe;
};
std::wstring Console::Dir;
std::wstring Console::Exe;
}  // namespace

TEST_F(Console, UsageForNoSeveralOrUnknownArguments) {
    const std::string usage = Crlf(L"\n" + kvd::UsageText(L"KvdW1Con"));
    for (const wchar_t* args :
         {L"", L"start stop", L"install now", L"?", L"/?", L"\"start \"", L"bogus", L"\"\""}) {
        const RunResult r = RunWrapper(Exe, args);
        EXPECT_EQ(r.exitCode, kMinusOne) << args;
        EXPECT_EQ(r.out, usage) << args;
        EXPECT_EQ(r.err, "") << args;
    }
}

TEST_F(Console, PercentSignInTheProgramNameIsPrintedLiterally) {
    const std::wstring exe = PlaceWrapper(
        Dir, L"Kvd%sW1%d", Config(Narrow(kNoSuchService) + "%s", "<description>P</description>"));
    RunResult r = RunWrapper(exe, L"?");
    EXPECT_EQ(r.exitCode, kMinusOne);
    EXPECT_NE(r.out.find("\r\n Kvd%sW1%d.exe command\r\n"), std::string::npos) << r.out;

    r = RunWrapper(exe, L"stop");
    const std::string announced = Crlf(L"\nStop Command Given. Executing \"sc.exe stop \"" +
                                       std::wstring(kNoSuchService) + L"%s\"\".\n\n");
    EXPECT_EQ(r.out.rfind(announced, 0), 0u) << r.out;
}

TEST_F(Console, StartTypeCommandsOnAMissingServiceAnnounceAndReport1060) {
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
        EXPECT_EQ(r.out, Crlf(L"\nSetting service start type to \"" + std::wstring(c.shown) +
                              L"\".\n\n" + SystemMessage(ERROR_SERVICE_DOES_NOT_EXIST)))
            << c.word;
    }
}

TEST_F(Console, ScCommandsAnnounceTheirCommandLineAndPassOnTheExitCode) {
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
        const std::string announced =
            Crlf(L"\n" + std::wstring(c.announcement) + kNoSuchService + L"\"\".\n\n");
        EXPECT_EQ(r.out.rfind(announced, 0), 0u) << Narrow(c.word) << ": " << r.out;
        // sc.exe fails for a service that does not exist; its code is the wrapper's.
        EXPECT_NE(r.exitCode, 0u) << c.word;
        EXPECT_NE(r.exitCode, kMinusOne) << c.word;
    }
}

TEST_F(Console, ScExeComesFromTheSystemFolderOnly) {
    const std::wstring dir = FreshDir(L"w1fakesc");
    const std::wstring exe = PlaceWrapper(
        dir, L"KvdW1Sc", Config(Narrow(kNoSuchService), "<displayname>W1</displayname>"));
    const std::wstring fake = TestBinDir() + L"\\w1_fake_sc.exe";
    ASSERT_TRUE(CopyFileW(fake.c_str(), (dir + L"\\sc.exe").c_str(), FALSE));
    const std::wstring cwd = FreshDir(L"w1fakesccwd");
    ASSERT_TRUE(CopyFileW(fake.c_str(), (cwd + L"\\sc.exe").c_str(), FALSE));

    const RunResult r = RunWrapper(exe, L"stop", cwd);
    EXPECT_EQ(r.out.find("FAKE-SC-RAN"), std::string::npos) << r.out;
    EXPECT_NE(r.exitCode, 77u);
    EXPECT_NE(r.exitCode, 0u);
}

TEST_F(Console, RunAtAConsoleEndsAtOnceWithNothingButTheLineFeed) {
    for (const wchar_t* word : {L"run", L"RUN"}) {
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
    const std::wstring dir = FreshDir(L"w1noconfig");
    const std::wstring exe = PlaceWrapper(dir, L"KvdW1None", "");
    const std::string message = Crlf(L"\nNo configuration file or configuration file error.\n");
    const std::string reason =
        Crlf(L"Couldn't load configuration file at: \"" + dir + L"\\KvdW1None.xml\".\n");
    for (const wchar_t* args : {L"", L"?", L"/?", L"install", L"run", L"start", L"stop", L"manual",
                                L"uninstall", L"a b", L"bogus"}) {
        const RunResult r = RunWrapper(exe, args);
        EXPECT_EQ(r.exitCode, kMinusOne) << args;
        EXPECT_EQ(r.out, message) << args;
        EXPECT_EQ(r.err, reason) << args;
    }
}

TEST_F(Console, RejectedConfigurationNamesItsCause) {
    const std::wstring dir = FreshDir(L"w1badconfig");
    const struct {
        const char* what;
        std::string xml;
        std::wstring reason;
    } cases[] = {
        {"no display name", Config("KvdW1Bad", ""),
         L"Neither \"displayname\" nor \"description\" is given.\n"},
        {"no size cutoff",
         Config("KvdW1Bad", "<description>D</description><logfile2path>x</logfile2path>"),
         L"Element \"logfile2path\" has no \"logfile2sizecutoff\".\n"},
        {"bare logpath", Config("KvdW1Bad", "<description>D</description>", "w1logs"),
         L"Element \"logpath\" (\"w1logs\") names no existing folder and holds no backslash.\n"},
        {"long name", Config(std::string(182, 'x'), "<description>D</description>"),
         L"Element \"name\" is longer than 181 characters.\n"},
    };
    for (const auto& c : cases) {
        const std::wstring exe = PlaceWrapper(dir, L"KvdW1Bad", c.xml);
        const RunResult r = RunWrapper(exe, L"?");
        EXPECT_EQ(r.exitCode, kMinusOne) << c.what;
        EXPECT_EQ(r.out, Crlf(L"\nNo configuration file or configuration file error.\n")) << c.what;
        EXPECT_EQ(r.err, Crlf(c.reason)) << c.what;
    }
}
