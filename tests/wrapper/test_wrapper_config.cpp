// The configuration loader against real MSXML 6: files written beside a program path in a
// fresh folder, loaded into a fresh service object.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "ConfigRules.h"
#include "VelmoraService.h"
#include "testkit.h"
#include "wrapper_fixture.h"

using namespace testkit;

namespace {

// Checks how VelmoraService turns an XML file into its settings: which files it accepts, what the
// values become and what the error says when it refuses. A test builds a document as text, and
// Load writes it beside a program path and runs LoadConfiguration on a new object, whose members
// the test then compares. The program itself need not exist, because its path alone gives the XML
// file's name, the base of relative paths and the default log name. The folder is made once and
// shared, so a file stays there until another of the same name replaces it.
class Config : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The logs folder has to exist by then: a
    // logpath that names an existing folder is read differently from one whose last part is a file
    // name prefix, and LogPathFolderOrPrefix relies on that difference.
    static void SetUpTestSuite() {
        Dir = FreshDir(L"wrapper_config");
        LogFolder = Dir + L"\\logs";
        CreateDirectoryW(LogFolder.c_str(), nullptr);
    }

    // Writes the file as <name>.xml and loads it for the program <name>.exe beside it.
    static std::unique_ptr<VelmoraService> Load(const std::string& xml,
                                                const std::wstring& name = L"Cfg") {
        // A failed write is reported but does not end the function, since the ASSERT macros of
        // GoogleTest return without a value and cannot be used in a function that returns one.
        EXPECT_TRUE(WriteFileBytes(Dir + L"\\" + name + L".xml", xml));
        // A new object for each load keeps settings of an earlier file out of the checks.
        auto service = std::make_unique<VelmoraService>();
        service->LoadConfiguration(Dir + L"\\" + name + L".exe");
        return service;
    }

    // The text is declared as UTF-8, so inner must be UTF-8 too. Tests of other encodings, roots
    // or nesting write their whole document themselves.
    static std::string Doc(const std::string& inner) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration><service>" + inner +
               "</service></configuration>";
    }

    // Every required element, and a display name.
    static std::string Required(const std::string& more = "") {
        // The extra elements come last. Because the first match in the document wins, an element
        // of this list repeated in the extra text would have no effect.
        return "<name>KvdWrapperCfg</name><displayname>Kvd Wrapper</displayname>"
               "<executable>C:\\srv\\server.exe</executable><logpath>C:\\logs\\svc</logpath>"
               "<startargument>go</startargument><stopargument>halt</stopargument>" +
               more;
    }

    static std::wstring Dir;
    static std::wstring LogFolder;
};
std::wstring Config::Dir;
std::wstring Config::LogFolder;

bool Contains(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
}

}  // namespace

// The optional elements are given here as well, each with a value of its own, so that a value
// stored in the wrong member shows up.
TEST_F(Config, CompleteFileFillsEveryMember) {
    auto s = Load(Doc(
        Required("<description>Serves things</description><pauseargument>nap</pauseargument>"
                 "<continueargument>wake</continueargument><workingdir>C:\\srv\\www</workingdir>"
                 "<dependency>Tcpip;Afd</dependency>")));
    ASSERT_TRUE(s->ConfigLoaded) << s->ConfigError;
    EXPECT_EQ(s->ConfigError, L"");
    // Converted to a std::wstring so that the texts are compared and not two addresses.
    EXPECT_EQ(std::wstring(s->ServiceName), L"KvdWrapperCfg");
    EXPECT_EQ(s->ModuleDir, Dir + L"\\");
    EXPECT_EQ(s->ModuleName, L"Cfg");
    EXPECT_EQ(s->ConfigPath, Dir + L"\\Cfg.xml");
    EXPECT_EQ(s->Executable, L"C:\\srv\\server.exe");
    EXPECT_EQ(s->CommandPrefix, L"");
    EXPECT_EQ(s->StartArgument, L"go");
    EXPECT_EQ(s->StopArgument, L"halt");
    EXPECT_EQ(s->PauseArgument, L"nap");
    EXPECT_EQ(s->ContinueArgument, L"wake");
    EXPECT_EQ(s->DisplayName, L"Kvd Wrapper");
    EXPECT_EQ(s->Description, L"Serves things");
    EXPECT_EQ(s->WorkingDir, L"C:\\srv\\www");
    EXPECT_EQ(s->Dependencies, L"Tcpip;Afd");
    EXPECT_EQ(s->LogDir, L"C:\\logs\\");
    EXPECT_EQ(s->ErrLogPath, L"C:\\logs\\svc.err.log");
    EXPECT_EQ(s->OutLogPath, L"C:\\logs\\svc.out.log");
    EXPECT_EQ(s->WrapperLogPath, L"C:\\logs\\svc.wrapper.log");
    EXPECT_TRUE(s->RotateLogs.empty());
    // The handle that tells of the server's end exists as soon as the configuration is loaded and
    // is not yet signalled: a wait of zero milliseconds runs out instead of succeeding.
    EXPECT_TRUE(s->Server.Ended);
    EXPECT_EQ(WaitForSingleObject(s->Server.Ended.get(), 0), DWORD(WAIT_TIMEOUT));
}

// Which files load, and the reason given for those that do not.
TEST_F(Config, AcceptsAndRejects) {
    // What a loadable file needs besides a name and one of displayname and description. Cases
    // about a missing or empty element of this set spell out their own list instead.
    const std::string base =
        "<executable>x.exe</executable><logpath>C:\\l\\p</logpath>"
        "<startargument>a</startargument><stopargument>b</stopargument>";
    // Exactly the longest name that is accepted; one case adds an x to reach 182 characters and is
    // refused.
    const std::string name181(181, 'n');
    // The rows pin down fine distinctions. An empty displayname or description counts as not
    // given, while an empty startargument or stopargument is accepted and just a missing one is
    // refused. Element names are case-sensitive, so Name does not serve as name. A rotated log
    // path without its size cutoff refuses the whole file, as does a document with no service
    // element, which is reported as a missing name.
    const struct {
        const char* what;
        std::string xml;
        bool loaded;
        const wchar_t* reason;  // part of ConfigError when not loaded
    } cases[] = {
        {"display name only", Doc("<name>N</name><displayname>D</displayname>" + base), true, L""},
        {"description only", Doc("<name>N</name><description>D</description>" + base), true, L""},
        {"neither", Doc("<name>N</name>" + base), false, L"\"displayname\" nor \"description\""},
        {"both empty", Doc("<name>N</name><displayname/><description></description>" + base), false,
         L"\"displayname\" nor \"description\""},
        {"no name", Doc("<displayname>D</displayname>" + base), false, L"\"name\" is missing"},
        {"Name is not name", Doc("<Name>N</Name><displayname>D</displayname>" + base), false,
         L"\"name\" is missing"},
        {"181 characters", Doc("<name>" + name181 + "</name><description>D</description>" + base),
         true, L""},
        {"182 characters", Doc("<name>" + name181 + "x</name><description>D</description>" + base),
         false, L"longer than 181"},
        {"no executable",
         Doc("<name>N</name><description>D</description><logpath>C:\\l\\p</logpath>"
             "<startargument/><stopargument/>"),
         false, L"\"executable\" is missing"},
        {"no logpath",
         Doc("<name>N</name><description>D</description><executable>x</executable>"
             "<startargument/><stopargument/>"),
         false, L"\"logpath\" is missing"},
        {"empty start argument",
         Doc("<name>N</name><description>D</description><executable>x</executable>"
             "<logpath>C:\\l\\p</logpath><startargument/><stopargument></stopargument>"),
         true, L""},
        {"no start argument",
         Doc("<name>N</name><description>D</description><executable>x</executable>"
             "<logpath>C:\\l\\p</logpath><stopargument>b</stopargument>"),
         false, L"\"startargument\" is missing"},
        {"no stop argument",
         Doc("<name>N</name><description>D</description><executable>x</executable>"
             "<logpath>C:\\l\\p</logpath><startargument>a</startargument>"),
         false, L"\"stopargument\" is missing"},
        {"logpath a bare word",
         Doc("<name>N</name><description>D</description><executable>x</executable>"
             "<logpath>nowhere-wrapper</logpath><startargument/><stopargument/>"),
         false, L"\"logpath\" (\"nowhere-wrapper\")"},
        {"path without size cutoff",
         Doc("<name>N</name><description>D</description>" + base +
             "<logfile1path>a.log</logfile1path><logfile1sizecutoff>5</logfile1sizecutoff>"
             "<logfile2path>b.log</logfile2path>"),
         false, L"\"logfile2path\" has no \"logfile2sizecutoff\""},
        {"not well-formed", "<configuration><service><name>N</name></configuration>", false,
         L"Couldn't load configuration file at: \""},
        {"empty file", "", false, L"Couldn't load configuration file at: \""},
        {"no service element",
         "<configuration><name>N</name><description>D</description>" + base + "</configuration>",
         false, L"\"name\" is missing"},
    };
    // Each round overwrites the same Cfg.xml. The checks are EXPECTs, so one wrong row does not
    // hide the rows after it, and the row's description says which one failed.
    for (const auto& c : cases) {
        auto s = Load(c.xml);
        EXPECT_EQ(s->ConfigLoaded, c.loaded) << c.what << ": " << s->ConfigError;
        if (c.loaded)
            EXPECT_EQ(s->ConfigError, L"") << c.what;
        else
            EXPECT_TRUE(Contains(s->ConfigError, c.reason)) << c.what << ": " << s->ConfigError;
    }
}

TEST_F(Config, MissingFileNamesThePathItLookedFor) {
    // Load is not used here because it would create the very file that has to be missing.
    auto s = std::make_unique<VelmoraService>();
    s->LoadConfiguration(Dir + L"\\Absent.exe");
    EXPECT_FALSE(s->ConfigLoaded);
    EXPECT_EQ(s->ConfigPath, Dir + L"\\Absent.xml");
    EXPECT_EQ(s->ConfigError, L"Couldn't load configuration file at: \"" + Dir +
                                  L"\\Absent.xml\": " +
                                  wrapper_tests::ErrorText(ERROR_FILE_NOT_FOUND) + L".");
}

// A file that cannot be read at all says why before the XML component is asked.
TEST_F(Config, AFileThatCannotBeOpenedSaysWhy) {
    const std::wstring xml = Dir + L"\\Unreadable.xml";
    const std::wstring prefix = L"Couldn't load configuration file at: \"" + xml + L"\": ";
    // A folder with the configuration file's name exists but cannot be read as a file, which must
    // give its own reason and not a general system error.
    ASSERT_TRUE(CreateDirectoryW(xml.c_str(), nullptr));
    auto s = std::make_unique<VelmoraService>();
    s->LoadConfiguration(Dir + L"\\Unreadable.exe");
    EXPECT_FALSE(s->ConfigLoaded);
    EXPECT_EQ(s->ConfigError, prefix + L"it is a folder, not a file.");
    // The folder has to go before a file can be written under the same name.
    ASSERT_TRUE(RemoveDirectoryW(xml.c_str()));

    // The content is valid, so the open handle below is the one thing that can make the next load
    // fail.
    ASSERT_TRUE(WriteFileBytes(xml, Doc(Required())));
    {
        // A share mode of 0 makes any other attempt to open the file fail with a sharing violation
        // for as long as this handle is open. The braces around it end its life before the last
        // load.
        kvd::FileHandle held(CreateFileW(xml.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.valid());
        s->LoadConfiguration(Dir + L"\\Unreadable.exe");
        EXPECT_FALSE(s->ConfigLoaded);
        EXPECT_EQ(s->ConfigError,
                  prefix + wrapper_tests::ErrorText(ERROR_SHARING_VIOLATION) + L".");
    }
    // The object that has failed twice loads the file once nothing holds it, so an earlier failure
    // must not stick to it.
    s->LoadConfiguration(Dir + L"\\Unreadable.exe");
    EXPECT_TRUE(s->ConfigLoaded) << s->ConfigError;
}

// A file of the size limit loads; one byte more is refused before it is parsed.
TEST_F(Config, AFileOfTheSizeLimitLoadsAndOneByteMoreDoesNot) {
    std::string xml = Doc(Required());
    // One pad is 1007 bytes: 1000 spaces and seven characters of tags.
    const std::string pad = "<p>" + std::string(1000, ' ') + "</p>";
    std::string pads;
    while (xml.size() + pads.size() + pad.size() <= kvd::MaxConfigSize) pads += pad;
    // The padding goes inside the root but before the service element, where it adds bytes without
    // touching a setting.
    xml.insert(xml.find("<service>"), pads);
    // Less than one pad is now missing, and spaces after the root element fill the gap, which XML
    // allows. Here the document has 291 bytes, 16660 pads bring it to 16776911, and 305 spaces
    // reach 16777216.
    xml += std::string(kvd::MaxConfigSize - xml.size(), ' ');
    // Guards the arithmetic above: off by a byte, the test would no longer stand on the limit.
    ASSERT_EQ(xml.size(), size_t(kvd::MaxConfigSize));
    auto s = Load(xml, L"Limit");
    EXPECT_TRUE(s->ConfigLoaded) << s->ConfigError;

    // One more space leaves the document well-formed, so its size is the only ground for refusing
    // it. The message gives both numbers in full, which ties this test to the present value of the
    // limit.
    s = Load(xml + " ", L"Limit");
    EXPECT_FALSE(s->ConfigLoaded);
    EXPECT_EQ(s->ConfigError, L"Couldn't load configuration file at: \"" + Dir +
                                  L"\\Limit.xml\": it is 16777217 bytes long, beyond the limit "
                                  L"of 16777216 bytes.");
}

TEST_F(Config, RotationEntriesComeInAscendingNumberWithTheirCutoffs) {
    // The elements are deliberately out of order. Number 101 lies past the last number read, so
    // even its missing cutoff is no error; 5 has a cutoff but no path and gives no entry; 01 is
    // ignored because the numbers are looked up without leading zeros.
    auto s = Load(Doc(Required(
        "<logfile7path>C:\\g.log</logfile7path><logfile7sizecutoff>-1</logfile7sizecutoff>"
        "<logfile3path>C:\\c.log</logfile3path><logfile3sizecutoff>1048576</logfile3sizecutoff>"
        "<logfile101path>C:\\never.log</logfile101path>"
        "<logfile4path>C:\\d.log</logfile4path><logfile4sizecutoff>10MB</logfile4sizecutoff>"
        "<logfile5sizecutoff>7</logfile5sizecutoff>"
        "<logfile100path>C:\\last.log</logfile100path>"
        "<logfile100sizecutoff>abc</logfile100sizecutoff>"
        "<logfile01path>C:\\padded.log</logfile01path><logfile01sizecutoff>1</logfile01sizecutoff>"
        "<logfile6path>C:\\f.log</logfile6path>"
        "<logfile6sizecutoff>  99999999999</logfile6sizecutoff>")));
    ASSERT_TRUE(s->ConfigLoaded) << s->ConfigError;
    // Cutoffs are read leniently: 10MB stops at the first letter and gives 10, abc gives 0, and
    // 99999999999 after two spaces is held at 2147483647. The value -1 becomes 4294967295, the
    // largest DWORD.
    const struct {
        const wchar_t* path;
        DWORD cutoff;
    } expected[] = {{L"C:\\c.log", 1048576},
                    {L"C:\\d.log", 10},
                    {L"C:\\f.log", 2147483647},
                    {L"C:\\g.log", 4294967295u},
                    {L"C:\\last.log", 0}};
    // An ASSERT, because the loop below indexes the list and must not run past its end.
    ASSERT_EQ(s->RotateLogs.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(s->RotateLogs[i]->Path, expected[i].path) << i;
        EXPECT_EQ(s->RotateLogs[i]->SizeCutoff, expected[i].cutoff) << i;
    }
}

// The prefix comes from the name as written; a name given by its path is read from the
// program's folder, a bare one is left for Windows to search for.
TEST_F(Config, BatchFileExecutablesGetTheInterpreterPrefix) {
    // The extension counts in either case, so start.BAT gets the prefix. A name that is nothing
    // but .bat gets none, yet it begins with a dot and is taken from the program's folder. The
    // last row goes up one folder: the final part of Dir is cut off and \app\run.cmd is added, so
    // the stored path no longer holds the two dots.
    const struct {
        const char* executable;
        const wchar_t* prefix;
        std::wstring used;
    } cases[] = {
        {"start.BAT", L"cmd.exe /c ", L"start.BAT"},
        {"C:\\srv\\x.cmd", L"cmd.exe /c ", L"C:\\srv\\x.cmd"},
        {"server.exe", L"", L"server.exe"},
        {".bat", L"", Dir + L"\\.bat"},
        {"..\\app\\run.cmd", L"cmd.exe /c ", Dir.substr(0, Dir.rfind(L'\\')) + L"\\app\\run.cmd"}};
    for (const auto& c : cases) {
        auto s = Load(Doc("<name>N</name><description>D</description><executable>" +
                          std::string(c.executable) +
                          "</executable><logpath>C:\\l\\p</logpath><startargument/>"
                          "<stopargument/>"));
        ASSERT_TRUE(s->ConfigLoaded) << c.executable << ": " << s->ConfigError;
        EXPECT_EQ(s->CommandPrefix, c.prefix) << c.executable;
        EXPECT_EQ(s->Executable, c.used) << c.executable;
    }
}

TEST_F(Config, LogPathFolderOrPrefix) {
    const std::string folder = Narrow(LogFolder);
    // An existing folder, with or without a closing backslash, receives files named after the
    // program, here Cfg. In the last row logs\nginx is no folder, so logs is the folder and nginx
    // the prefix; a folder of that name made by another test would change the result.
    const struct {
        std::string logPath;
        std::wstring dir;
        std::wstring base;
    } cases[] = {
        {folder, LogFolder + L"\\", LogFolder + L"\\Cfg"},
        {folder + "\\", LogFolder + L"\\", LogFolder + L"\\Cfg"},
        {folder + "\\nginx", LogFolder + L"\\", LogFolder + L"\\nginx"},
    };
    for (const auto& c : cases) {
        auto s =
            Load(Doc("<name>N</name><description>D</description><executable>x</executable>"
                     "<logpath>" +
                     c.logPath + "</logpath><startargument/><stopargument/>"));
        ASSERT_TRUE(s->ConfigLoaded) << c.logPath << ": " << s->ConfigError;
        EXPECT_EQ(s->LogDir, c.dir) << c.logPath;
        EXPECT_EQ(s->ErrLogPath, c.base + L".err.log") << c.logPath;
        EXPECT_EQ(s->OutLogPath, c.base + L".out.log") << c.logPath;
        EXPECT_EQ(s->WrapperLogPath, c.base + L".wrapper.log") << c.logPath;
    }
}

TEST_F(Config, ProgramCopiedUnderAnotherNameReadsItsOwnFile) {
    const std::string xml =
        "<name>Other</name><description>D</description>"
        "<executable>x</executable><logpath>" +
        Narrow(LogFolder) + "</logpath><startargument/><stopargument/>";
    // Load writes Other.xml and passes Other.exe. The service has the same name here, but
    // LogPathFolderOrPrefix, where the service is called N and the logs Cfg, shows that the log
    // name follows the program.
    auto s = Load(Doc(xml), L"Other");
    ASSERT_TRUE(s->ConfigLoaded) << s->ConfigError;
    EXPECT_EQ(s->ConfigPath, Dir + L"\\Other.xml");
    EXPECT_EQ(s->ErrLogPath, LogFolder + L"\\Other.err.log");
    EXPECT_EQ(s->OutLogPath, LogFolder + L"\\Other.out.log");
    EXPECT_EQ(s->WrapperLogPath, LogFolder + L"\\Other.wrapper.log");
}

TEST_F(Config, FirstMatchBelowAnyServiceElementWinsAndValuesAreTextContent) {
    // Each setting is looked up on its own, in document order, below whichever service element has
    // it first. The name and display name therefore come from the nested service, and the
    // executable and the rest from the second one. The executable under other is not below a
    // service element and is passed over.
    auto s = Load(
        "<?xml version=\"1.0\"?><root><!-- the root is free -->"
        "<deep><service id=\"1\"><name>First<b>Part</b></name>"
        "<displayname>One &amp; Two</displayname></service></deep>"
        "<service><name>Second</name><displayname>Other</displayname>"
        "<executable>C:\\e\\run.cmd</executable><logpath>C:\\l\\p</logpath>"
        "<startargument>-port 13000</startargument><stopargument>_KILL_PROCESS_</stopargument>"
        "<description><![CDATA[<kept> as text]]></description></service>"
        "<other><executable>not.exe</executable></other></root>");
    ASSERT_TRUE(s->ConfigLoaded) << s->ConfigError;
    // The text of child elements is joined to the value: First and the Part inside b become
    // FirstPart. Entities are resolved and CDATA is taken literally, as the display name and the
    // description show.
    EXPECT_EQ(std::wstring(s->ServiceName), L"FirstPart");
    EXPECT_EQ(s->DisplayName, L"One & Two");
    EXPECT_EQ(s->Executable, L"C:\\e\\run.cmd");
    EXPECT_EQ(s->StartArgument, L"-port 13000");
    EXPECT_EQ(s->StopArgument, L"_KILL_PROCESS_");
    EXPECT_EQ(s->Description, L"<kept> as text");
}

TEST_F(Config, EncodingComesFromTheDocument) {
    // "Caf\u00e9 W\u00fc" in ISO-8859-1 and in UTF-16 with a byte-order mark.
    auto latin = Load(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><c><service><name>N</name>"
        "<displayname>Caf\xe9 W\xfc</displayname><executable>x</executable>"
        "<logpath>C:\\l\\p</logpath><startargument/><stopargument/></service></c>");
    ASSERT_TRUE(latin->ConfigLoaded) << latin->ConfigError;
    EXPECT_EQ(latin->DisplayName, L"Caf\u00e9 W\u00fc");

    // The first character is the byte-order mark. UTF-16 text with neither mark nor declaration is
    // among the refused files of AFileThatCannotBeParsedGetsTheParsersAccount.
    const std::wstring wide =
        L"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><c><service><name>\u0416N</name>"
        L"<displayname>D</displayname><executable>x</executable>"
        L"<logpath>C:\\l\\p</logpath><startargument/><stopargument/></service></c>";
    // The memory of the wide string is written as it is, with an explicit length, because ASCII
    // characters in UTF-16 contain zero bytes at which a plain C string would end.
    auto utf16 = Load(
        std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t)));
    ASSERT_TRUE(utf16->ConfigLoaded) << utf16->ConfigError;
    EXPECT_EQ(std::wstring(utf16->ServiceName), L"\u0416N");
}

// A file that MSXML refuses keeps its first line and gets the parser's own account after
// it. Under Wine 8 a failed load's account holds no position (line and column 0), which
// is left out; the whole form, position included, is in the rules' test.
TEST_F(Config, AFileThatCannotBeParsedGetsTheParsersAccount) {
    // Each entity repeats the one before it ten times: a is 10 characters, b 100, c 1000 and d
    // 10000, so the ten references in the description would grow to 100000 characters from a short
    // file.
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE c [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
        "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><c><service>" +
        Required("<description>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</description>") + "</service></c>";
    std::string nul = Doc(Required());
    // Built with a count of one, since a literal holding just a NUL would be taken as an empty C
    // string and insert nothing.
    nul.insert(nul.find("</displayname>"), std::string(1, '\0'));
    const std::wstring bare = L"<c><service><name>N</name></service></c>";
    const struct {
        const char* what;
        std::string xml;
    } cases[] = {
        {"a tag left open", "<configuration><service><name>N</name></configuration>"},
        {"an entity bomb", bomb},
        {"a NUL in the text", nul},
        {"UTF-16 without a byte-order mark or a declaration",
         std::string(reinterpret_cast<const char*>(bare.data()), bare.size() * sizeof(wchar_t))},
    };
    // This first line ends right after the quoted path. Files that cannot be opened or are too
    // large have a colon and the reason there instead.
    const std::wstring first = L"Couldn't load configuration file at: \"" + Dir + L"\\Parse.xml\".";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = Load(c.xml, L"Parse");
        ASSERT_FALSE(s->ConfigLoaded);
        const std::wstring& error = s->ConfigError;
        const size_t lineBreak = error.find(L'\n');
        // Without a line break the cuts below would make no sense, so the test stops here.
        ASSERT_NE(lineBreak, std::wstring::npos) << Narrow(error);
        EXPECT_EQ(error.substr(0, lineBreak), first);
        const std::wstring parser = error.substr(lineBreak + 1);
        EXPECT_EQ(parser.rfind(L"The XML parser reports: ", 0), 0u) << Narrow(parser);
        // The parser's account has to stay on a single line, so the whole error is two lines with
        // no line break at the end.
        EXPECT_EQ(parser.find(L'\n'), std::wstring::npos) << Narrow(parser);
        EXPECT_EQ(parser.find(L"line 0"), std::wstring::npos) << Narrow(parser);
        // The parser's wording is its own and is not compared; it is printed so that a reader of
        // the test output can judge it.
        std::printf("  %s: %s\n", c.what, Narrow(parser).c_str());
    }
}
