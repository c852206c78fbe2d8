// Rules of the configuration file, the dependency list, the command words and texts, the
// configuration's bytes between the reader process and the service, and the failure
// actions a new installation is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "ConfigRules.h"
#include "ConfigTransfer.h"
#include "ConsoleTexts.h"
#include "DependencyList.h"
#include "ExtensionParsing.h"
#include "Installation.h"
#include "win/system_message.h"

using namespace kvd;

// Calls the wrapper's parsing, naming, formatting and transfer rules directly, mostly with tables
// of inputs and expected results. The last two tests belong together: one sends the records of
// FullRecord and others through EncodeConfig and DecodeConfig and compares them by way of TextsOf,
// and the other uses With to damage an encoded message that must then be refused. The offsets used
// there repeat the message layout, so a change to that layout has to be made in both places.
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
    // The folder keeps its closing backslash, so a file name can be appended to it directly.
    EXPECT_EQ(dir, L"C:\\Server\\");
    EXPECT_EQ(name, L"NginxSvc");
    // Whatever the last four characters are.
    ASSERT_TRUE(SplitProgramPath(L"C:\\a.b\\Other.bin", dir, name));
    EXPECT_EQ(dir, L"C:\\a.b\\");
    EXPECT_EQ(name, L"Other");
    // A file name of exactly four characters is accepted and leaves an empty name. The two
    // refusals below are a path without a folder and a file name too short to lose four
    // characters.
    ASSERT_TRUE(SplitProgramPath(L"C:\\x\\.exe", dir, name));
    EXPECT_EQ(name, L"");
    EXPECT_FALSE(SplitProgramPath(L"NginxSvc.exe", dir, name));
    EXPECT_FALSE(SplitProgramPath(L"C:\\x\\abc", dir, name));
}

TEST(WrapperRules, ARefusalGoesToTheNamedWrapperLogThenToTheOneBesideTheProgram) {
    using V = std::vector<std::wstring>;
    // The order of the list is the order in which the files are tried.
    EXPECT_EQ(RefusalLogPaths(L"D:\\logs\\web.wrapper.log", L"C:\\Srv\\", L"Web"),
              (V{L"D:\\logs\\web.wrapper.log", L"C:\\Srv\\Web.wrapper.log"}));
    EXPECT_EQ(RefusalLogPaths(L"", L"C:\\Srv\\", L"Web"), V{L"C:\\Srv\\Web.wrapper.log"});
    // A logpath of the program's own folder names the same file: it is tried once.
    EXPECT_EQ(RefusalLogPaths(L"C:\\Srv\\Web.wrapper.log", L"C:\\Srv\\", L"Web"),
              V{L"C:\\Srv\\Web.wrapper.log"});
    // With neither a named log nor a program folder and name, there is no path left to try.
    EXPECT_EQ(RefusalLogPaths(L"", L"", L""), V{});
}

TEST(WrapperRules, BatchFilesRunThroughTheCommandInterpreter) {
    // Only the last extension of the file name counts, in any letter case, and it needs a name
    // before it. So "batch.bat.exe", a bare ".bat" and a folder called "a.bat" all give no prefix.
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
    // For a folder the service name, here Svc, is appended; otherwise the part after the last
    // backslash is the prefix. A prefix may be empty, so "C:\logs\" gives "C:\logs\.err.log", but
    // a prefix without any folder is refused.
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

// The parser's account on one line: its reason, where it stopped when it knows, its code.
TEST(WrapperRules, ParseErrorGivesReasonPositionAndCode) {
    const struct {
        const wchar_t* reason;
        long line, column, code;
        const wchar_t* text;
    } cases[] = {
        {L"End tag 'configuration' does not match the start tag 'service'.\r\n", 3, 14,
         long(0xC00CE56DL),
         L"The XML parser reports: End tag 'configuration' does not match the start tag "
         L"'service' (line 3, column 14, error 0xC00CE56D)."},
        // No position at all, as Wine gives for any load that fails.
        {L"error", 0, 0, long(0x80004005L), L"The XML parser reports: error (error 0x80004005)."},
        {L"Invalid character.", 2, 0, long(0xC00CE508L),
         L"The XML parser reports: Invalid character (line 2, error 0xC00CE508)."},
        {L"  Two\r\nlines\n", 1, 1, 1,
         L"The XML parser reports: Two lines (line 1, column 1, error 0x00000001)."},
        {L"", 0, 7, long(0xC00CE558L), L"The XML parser reports: no reason (error 0xC00CE558)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseErrorText(c.reason, c.line, c.column, c.code), c.text) << c.reason;
}

// Relative paths are read from the program's folder, whoever reads them.
TEST(WrapperRules, PathsAreTakenFromTheProgramFolder) {
    const std::wstring dir = L"C:\\Srv\\bin\\";
    // Each path as written, and in full.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"logs", L"C:\\Srv\\bin\\logs"},
        {L"logs\\", L"C:\\Srv\\bin\\logs\\"},
        {L".\\logs\\web", L"C:\\Srv\\bin\\logs\\web"},
        {L"..\\app\\server.exe", L"C:\\Srv\\app\\server.exe"},
        {L"../app//x/./server.exe", L"C:\\Srv\\app\\x\\server.exe"},
        {L"..\\..\\..\\..\\top", L"C:\\top"},
        {L".", L"C:\\Srv\\bin"},
        {L"\\logs", L"C:\\logs"},
        {L"C:logs", L"C:\\Srv\\bin\\logs"},
        {L"d:logs", L"d:\\logs"},
        {L"D:\\logs\\..\\web", L"D:\\web"},
        {L"D:/logs/", L"D:\\logs\\"},
        {L"C:\\", L"C:\\"},
        {L"\\\\host\\share\\..\\..\\logs", L"\\\\host\\share\\logs"},
        {L"\\\\host\\share", L"\\\\host\\share"},
        {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(FromProgramFolder(dir, c.first), c.second) << c.first;
    // A program folder on a share gives its root to a path from the root.
    EXPECT_EQ(FromProgramFolder(L"\\\\host\\share\\srv\\", L"\\logs"), L"\\\\host\\share\\logs");

    for (const wchar_t* path : {L".\\server.exe", L"..\\server.exe", L".bat", L"app\\server.exe",
                                L"app/server.exe", L"C:\\srv\\server.exe", L"C:server.exe"})
        EXPECT_TRUE(NamesAPath(path)) << path;
    for (const wchar_t* name : {L"node.exe", L"node", L"run.bat", L""})
        EXPECT_FALSE(NamesAPath(name)) << name;
}

TEST(WrapperRules, DependencyListEndsAtTheFirstEmptyPiece) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded nulls, at which a plain literal would be cut off. An empty
    // text gives a single null. In "Tcpip;;Afd" the name Afd is still in the bytes, but a reader
    // of the list stops at the empty entry before it. Blanks are kept as part of the names.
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
    // Sixty names and 59 separators come to 589 characters. Each name gets its own null, and one
    // more null closes the list.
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
    // The whole word must match: a trailing blank, a missing letter or an added one each give
    // Command::None.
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
    // The name holds format specifiers and a lone percent sign. It must be inserted as it is,
    // since reading it as a format would fetch arguments that do not exist.
    EXPECT_EQ(FormatWith(L"sc.exe stop \"%s\"", L"Web %d %s 100%"),
              L"sc.exe stop \"Web %d %s 100%\"");
    const std::wstring usage = UsageText(L"Ng%sx");
    EXPECT_EQ(usage.rfind(L"\nUsage: \n\n Ng%sx.exe command\n\n where command is one of:\n\n", 0),
              0u);
    // "run" is a valid command word but is left out of the help text.
    EXPECT_EQ(usage.find(L"    run "), std::wstring::npos);
    EXPECT_NE(usage.find(L"    ?                 -- Display this help message\n"),
              std::wstring::npos);
}

TEST(WrapperRules, NewInstallationRestartsThreeTimesAfterAMinute) {
    const FailureActionsSetting f;
    EXPECT_EQ(f.Info.dwResetPeriod, 0u);
    EXPECT_EQ(f.Info.lpRebootMsg, nullptr);
    EXPECT_EQ(f.Info.lpCommand, nullptr);
    ASSERT_EQ(f.Info.cActions, 3u);
    // Info points to the array inside the same object, so the object has to live for as long as
    // Info is in use.
    ASSERT_EQ(f.Info.lpsaActions, f.Actions);
    for (const SC_ACTION& a : f.Actions) {
        EXPECT_EQ(a.Type, SC_ACTION_RESTART);
        EXPECT_EQ(a.Delay, 60000u);
    }
}

namespace {
// Every text of a record, listed here apart from the encoder's own table.
std::vector<std::wstring> TextsOf(const ConfigRecord& r) {
    // Lists the 19 texts in the same order as the pointers in FullRecord. A text added to
    // ConfigRecord belongs in both lists, or losing it in the transfer would go unnoticed.
    return {r.Error,         r.ServiceName,   r.ModuleDir,    r.ModuleName,     r.ConfigPath,
            r.LogDir,        r.ErrLogPath,    r.OutLogPath,   r.WrapperLogPath, r.Executable,
            r.CommandPrefix, r.StartArgument, r.StopArgument, r.PauseArgument,  r.ContinueArgument,
            r.DisplayName,   r.Description,   r.Dependencies, r.WorkingDir};
}

ConfigRecord FullRecord() {
    ConfigRecord r;
    r.Loaded = true;
    std::vector<std::wstring*> texts = {
        &r.Error,         &r.ServiceName,   &r.ModuleDir,    &r.ModuleName,     &r.ConfigPath,
        &r.LogDir,        &r.ErrLogPath,    &r.OutLogPath,   &r.WrapperLogPath, &r.Executable,
        &r.CommandPrefix, &r.StartArgument, &r.StopArgument, &r.PauseArgument,  &r.ContinueArgument,
        &r.DisplayName,   &r.Description,   &r.Dependencies, &r.WorkingDir};
    // Each text its own, with characters beyond ASCII and one empty.
    for (size_t i = 0; i < texts.size(); ++i)
        *texts[i] = L"t" + std::to_wstring(i) + L" \u00e9\u6f22\xd83d\xde00\xffff";
    r.StartArgument.clear();
    r.ServiceName = std::wstring(MaxServiceNameLength, L'n');
    for (int n = FirstRotateLog; n <= LastRotateLog; ++n)
        r.RotateLogs.push_back(RotateLogRecord{L"C:\\logs\\x" + std::to_wstring(n) + L".log",
                                               n == 1 ? 0xFFFFFFFFu : std::uint32_t(n)});
    r.Extensions.StopTimeout = 30;
    r.Extensions.KillTree = true;
    r.Extensions.LogRetention = 0xFFFFFFFFu;
    r.Extensions.RestartDelay = 4294967;
    r.Extensions.CtrlCTimeout = 4294967;
    return r;
}

// The bytes with the 32-bit value at a place replaced.
std::string With(std::string bytes, size_t at, std::uint32_t v) {
    // Writes the lowest byte first, so 101 becomes 65 00 00 00. The text is passed by value, so
    // the caller's message stays as it was.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return bytes;
}
}  // namespace

TEST(WrapperRules, ConfigurationCrossesToTheServiceWhole) {
    for (const ConfigRecord& r : {FullRecord(), ConfigRecord()}) {
        const std::string bytes = EncodeConfig(r);
        size_t size = 0;
        std::wstring reason;
        ASSERT_TRUE(ConfigMessageSize(bytes.data(), bytes.size(), size, reason)) << reason.size();
        EXPECT_EQ(size, bytes.size());
        ConfigRecord back;
        back.RotateLogs.push_back(RotateLogRecord{L"stale", 1});
        ASSERT_TRUE(DecodeConfig(bytes.data(), bytes.size(), back, reason)) << reason.size();
        EXPECT_EQ(back.Loaded, r.Loaded);
        EXPECT_EQ(TextsOf(back), TextsOf(r));
        ASSERT_EQ(back.RotateLogs.size(), r.RotateLogs.size());
        for (size_t i = 0; i < r.RotateLogs.size(); ++i) {
            EXPECT_EQ(back.RotateLogs[i].Path, r.RotateLogs[i].Path);
            EXPECT_EQ(back.RotateLogs[i].SizeCutoff, r.RotateLogs[i].SizeCutoff);
        }
        EXPECT_EQ(back.Extensions.StopTimeout, r.Extensions.StopTimeout);
        EXPECT_EQ(back.Extensions.KillTree, r.Extensions.KillTree);
        EXPECT_EQ(back.Extensions.LogRetention, r.Extensions.LogRetention);
        EXPECT_EQ(back.Extensions.RestartDelay, r.Extensions.RestartDelay);
        EXPECT_EQ(back.Extensions.CtrlCTimeout, r.Extensions.CtrlCTimeout);
    }
    // A configuration that did not load crosses with its reason, and stays not loaded.
    ConfigRecord failed;
    failed.Error = L"Element \"logfile2path\" has no \"logfile2sizecutoff\".";
    failed.ServiceName = L"Half";
    const std::string bytes = EncodeConfig(failed);
    ConfigRecord back;
    back.Loaded = true;
    std::wstring reason;
    ASSERT_TRUE(DecodeConfig(bytes.data(), bytes.size(), back, reason));
    EXPECT_FALSE(back.Loaded);
    EXPECT_EQ(back.Error, failed.Error);
}

TEST(WrapperRules, MalformedConfigurationBytesAreRefused) {
    ConfigRecord small;
    small.Loaded = true;
    small.Error = L"e";  // its count is at byte 13, after the header and the flag
    small.RotateLogs.push_back(RotateLogRecord{L"p", 5});
    const std::string good = EncodeConfig(small);
    // The rotation count follows the flag and 19 texts: 18 empty, one of one unit.
    const size_t rotationCount = 12 + 1 + 19 * 4 + 2;
    // Then the entry (its path's count and unit, its cutoff) and the stop timeout; the
    // Ctrl+C timeout after kill tree, retention, restart delay and stdin.
    const size_t timeoutAt = rotationCount + 4 + 4 + 2 + 4;
    const size_t ctrlCTimeoutAt = timeoutAt + 4 + 1 + 4 + 4 + 1;
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"wrong mark", "KVDX" + good.substr(4)},
        {"wrong version", With(good, 4, ConfigTransferVersion + 1)},
        {"the form before the environment", With(good, 4, 1)},
        {"body beyond the limit", With(good, 8, MaxConfigBody + 1)},
        {"body longer than what came", With(good, 8, std::uint32_t(good.size()))},
        {"bytes after the message", good + "x"},
        {"body shorter than its values",
         With(good.substr(0, good.size() - 1), 8, std::uint32_t(good.size() - 13))},
        {"values end before the body", With(good + "x", 8, std::uint32_t(good.size() - 11))},
        {"flag neither 0 nor 1", good.substr(0, 12) + '\x02' + good.substr(13)},
        {"text count beyond the message", With(good, 13, 0x7FFFFFFF)},
        {"more rotation entries than a file holds", With(good, rotationCount, 101)},
        {"rotation count beyond the message", With(good, rotationCount, 2)},
        {"stop timeout beyond its limit", With(good, timeoutAt, MaxExtensionSeconds + 1)},
        {"Ctrl+C timeout beyond its limit",
         With(good, ctrlCTimeoutAt, MaxExtensionSeconds + 1)},
    };
    for (const auto& c : cases) {
        ConfigRecord r;
        std::wstring reason;
        EXPECT_FALSE(DecodeConfig(c.bytes.data(), c.bytes.size(), r, reason)) << c.what;
        EXPECT_FALSE(reason.empty()) << c.what;
    }
    // Every cut-off message is refused, and its header never claims more than the limit.
    for (size_t n = 0; n < good.size(); ++n) {
        ConfigRecord r;
        std::wstring reason;
        EXPECT_FALSE(DecodeConfig(good.data(), n, r, reason)) << n;
        size_t size = 0;
        EXPECT_TRUE(ConfigMessageSize(good.data(), n, size, reason)) << n;
        EXPECT_EQ(size, n < ConfigHeaderSize ? 0u : good.size()) << n;
    }
    // A service name the service's buffer cannot hold.
    ConfigRecord longName;
    longName.ServiceName = std::wstring(MaxServiceNameLength + 1, L'n');
    const std::string b = EncodeConfig(longName);
    ConfigRecord r;
    std::wstring reason;
    EXPECT_FALSE(DecodeConfig(b.data(), b.size(), r, reason));
}

// The forms of a code that every program and command shows; a code the system has no text
// for keeps its number alone.
TEST(WrapperRules, SystemMessageFormsKeepTheCodeAndTrimOnlyTheEnd) {
    const std::wstring raw = kvd::SystemMessage(ERROR_FILE_NOT_FOUND, kvd::MessageEnd::AsGiven);
    ASSERT_GE(raw.size(), 3u);
    EXPECT_EQ(raw.substr(raw.size() - 2), L"\r\n");
    const std::wstring line = kvd::SystemMessage(ERROR_FILE_NOT_FOUND, kvd::MessageEnd::NoLineBreak);
    EXPECT_EQ(line, raw.substr(0, raw.size() - 2));
    const std::wstring text = kvd::SystemMessage(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), L'.');
    EXPECT_EQ(kvd::ErrorText(ERROR_FILE_NOT_FOUND), text + L" (error 2)");
    EXPECT_EQ(kvd::CodeText(ERROR_FILE_NOT_FOUND), L"code 2 (" + text + L")");

    const DWORD unknown = 0x2000FFFFu;  // a customer code, in no message table
    EXPECT_EQ(kvd::SystemMessage(unknown, kvd::MessageEnd::AsGiven), L"");
    EXPECT_EQ(kvd::ErrorText(unknown), L"error " + std::to_wstring(unknown));
    EXPECT_EQ(kvd::CodeText(unknown), L"code " + std::to_wstring(unknown));
}
