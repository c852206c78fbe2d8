// Rules of the configuration file, the dependency list, the command words and texts, and
// the failure actions a new installation is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "ConfigRules.h"
#include "ConsoleTexts.h"
#include "DependencyList.h"
#include "Installation.h"

using namespace kvd;

TEST(WrapperRules, DecimalConversionSkipsBlanksStopsAtTheFirstOtherCharacterAndClamps) {
    const struct {
        const wchar_t* text;
        std::int32_t value;
    } cases[] = {
        {L"1048576", 1048576},
        {L"10MB", 10},
        {L"abc", 0},
        {L"", 0},
        {L"-1", -1},
        {L" \t\r\n+42", 42},
        {L"- 5", 0},
        {L"2147483647", std::numeric_limits<std::int32_t>::max()},
        {L"2147483648", std::numeric_limits<std::int32_t>::max()},
        {L"99999999999999999999", std::numeric_limits<std::int32_t>::max()},
        {L"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {L"-99999999999999999999", std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;
}

TEST(WrapperRules, ProgramPathGivesFolderAndNameLessTheLastFourCharacters) {
    std::wstring dir, name;
    ASSERT_TRUE(SplitProgramPath(L"C:\\Server\\NginxSvc.exe", dir, name));
    EXPECT_EQ(dir, L"C:\\Server\\");
    EXPECT_EQ(name, L"NginxSvc");
    // Whatever the last four characters are.
    ASSERT_TRUE(SplitProgramPath(L"C:\\a.b\\Other.bin", dir, name));
    EXPECT_EQ(dir, L"C:\\a.b\\");
    EXPECT_EQ(name, L"Other");
    ASSERT_TRUE(SplitProgramPath(L"C:\\x\\.exe", dir, name));
    EXPECT_EQ(name, L"");
    EXPECT_FALSE(SplitProgramPath(L"NginxSvc.exe", dir, name));
    EXPECT_FALSE(SplitProgramPath(L"C:\\x\\abc", dir, name));
}

TEST(WrapperRules, BatchFilesRunThroughTheCommandInterpreter) {
    const struct {
        const wchar_t* executable;
        bool batch;
    } cases[] = {
        {L"start.BAT", true},       {L"x.cmd", true}, {L"C:\\srv\\run.Cmd", true},
        {L"server.exe", false},     {L".bat", false}, {L".cmd", false},
        {L"batch.bat.exe", false},  {L"bat", false},  {L"", false},
        {L"C:\\a.bat\\srv", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandPrefixFor(c.executable), c.batch ? L"cmd.exe /c " : L"") << c.executable;
}

TEST(WrapperRules, LogPathsFromAFolderOrAPrefix) {
    const struct {
        const wchar_t* logPath;
        bool isDirectory;
        bool ok;
        const wchar_t* dir;
        const wchar_t* base;
    } cases[] = {
        {L"C:\\logs", true, true, L"C:\\logs\\", L"C:\\logs\\Svc"},
        {L"C:\\logs\\", true, true, L"C:\\logs\\", L"C:\\logs\\Svc"},
        {L"C:\\logs\\nginx", false, true, L"C:\\logs\\", L"C:\\logs\\nginx"},
        {L"C:\\logs\\", false, true, L"C:\\logs\\", L"C:\\logs\\"},
        {L"logs", true, true, L"logs\\", L"logs\\Svc"},
        {L"logs", false, false, L"", L""},
        {L"", false, false, L"", L""},
    };
    for (const auto& c : cases) {
        LogPaths p;
        ASSERT_EQ(LogPathsFor(c.logPath, c.isDirectory, L"Svc", p), c.ok) << c.logPath;
        if (!c.ok) continue;
        const std::wstring base = c.base;
        EXPECT_EQ(p.Dir, c.dir) << c.logPath;
        EXPECT_EQ(p.Err, base + L".err.log") << c.logPath;
        EXPECT_EQ(p.Out, base + L".out.log") << c.logPath;
        EXPECT_EQ(p.Wrapper, base + L".wrapper.log") << c.logPath;
    }
}

TEST(WrapperRules, DependencyListEndsAtTheFirstEmptyPiece) {
    using namespace std::string_literals;
    const struct {
        std::wstring text;
        std::wstring list;
    } cases[] = {
        {L"", L"\0"s},
        {L"Tcpip", L"Tcpip\0\0"s},
        {L"Tcpip;Afd", L"Tcpip\0Afd\0\0"s},
        {L"Tcpip;", L"Tcpip\0\0"s},
        {L"Tcpip;;Afd", L"Tcpip\0\0Afd\0\0"s},
        {L";Afd", L"\0Afd\0\0"s},
        {L" Tcp ip ; Afd", L" Tcp ip \0 Afd\0\0"s},
        {L";", L"\0\0"s},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildDependencyList(c.text), c.list) << c.text;

    // Longer texts than a 260-character buffer holds keep every name.
    std::wstring text, expected;
    for (int i = 0; i < 60; ++i) {
        const std::wstring name = L"Service" + std::to_wstring(i);
        text += (i ? L";" : L"") + name;
        expected += name + L'\0';
    }
    expected += L'\0';
    ASSERT_GT(text.size(), 400u);
    EXPECT_EQ(BuildDependencyList(text), expected);
}

TEST(WrapperRules, CommandWordsIgnoreTheCaseOfLettersOnly) {
    const struct {
        const wchar_t* word;
        Command command;
    } cases[] = {
        {L"install", Command::Install},
        {L"INSTALL", Command::Install},
        {L"Install", Command::Install},
        {L"disabled", Command::Disabled},
        {L"Manual", Command::Manual},
        {L"automatic", Command::Automatic},
        {L"AUTOMATIC_DELAYED", Command::AutomaticDelayed},
        {L"start", Command::Start},
        {L"pause", Command::Pause},
        {L"continue", Command::Continue},
        {L"sToP", Command::Stop},
        {L"uninstall", Command::Uninstall},
        {L"run", Command::Run},
        {L"start ", Command::None},
        {L"automatic-delayed", Command::None},
        {L"?", Command::None},
        {L"/?", Command::None},
        {L"", Command::None},
        {L"instal", Command::None},
        {L"installs", Command::None},
        // Only A to Z fold: the dotless I and the Kelvin sign are no letters of a word here.
        {L"\u0131nstall", Command::None},
        {L"\u212Aill", Command::None},
    };
    for (const auto& c : cases) EXPECT_EQ(FindCommand(c.word), c.command) << c.word;
}

TEST(WrapperRules, TextsTakeNamesLiterally) {
    EXPECT_EQ(FormatWith(L"sc.exe stop \"%s\"", L"Web %d %s 100%"),
              L"sc.exe stop \"Web %d %s 100%\"");
    const std::wstring usage = UsageText(L"Ng%sx");
    EXPECT_EQ(usage.rfind(L"\nUsage: \n\n Ng%sx.exe command\n\n where command is one of:\n\n", 0),
              0u);
    EXPECT_EQ(usage.find(L"    run "), std::wstring::npos);
    EXPECT_NE(usage.find(L"    ?                 -- Display this help message\n\n"),
              std::wstring::npos);
}

TEST(WrapperRules, NewInstallationRestartsThreeTimesAfterAMinute) {
    const FailureActionsSetting f;
    EXPECT_EQ(f.Info.dwResetPeriod, 0u);
    EXPECT_EQ(f.Info.lpRebootMsg, nullptr);
    EXPECT_EQ(f.Info.lpCommand, nullptr);
    ASSERT_EQ(f.Info.cActions, 3u);
    ASSERT_EQ(f.Info.lpsaActions, f.Actions);
    for (const SC_ACTION& a : f.Actions) {
        EXPECT_EQ(a.Type, SC_ACTION_RESTART);
        EXPECT_EQ(a.Delay, 60000u);
    }
}
