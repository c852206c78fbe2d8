// The run command under the real Service Control Manager: the installed wrapper started
// and stopped through its own console commands, with the controls it accepts.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, whose types it uses
#include <tlhelp32.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "testkit.h"
#include "wrapper_fixture.h"

using namespace testkit;
using namespace wrapper_tests;

namespace {

DWORD ControlsAccepted(const std::wstring& name) {
    kvd::ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    kvd::ScHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status)) return 0xFFFFFFFFu;
    return status.dwControlsAccepted;
}

DWORD ServiceProcessId(const std::wstring& name) {
    kvd::ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    kvd::ScHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
        return 0;
    return status.dwProcessId;
}

// The lower-case names of the modules loaded in a process.
std::vector<std::string> ModulesOf(DWORD pid) {
    std::vector<std::string> names;
    kvd::Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid));
    if (!snap || snap.get() == INVALID_HANDLE_VALUE) return names;
    MODULEENTRY32W m{};
    m.dwSize = sizeof m;
    for (BOOL more = Module32FirstW(snap.get(), &m); more; more = Module32NextW(snap.get(), &m)) {
        std::string name = Narrow(m.szModule);
        for (char& ch : name) ch = char(tolower(static_cast<unsigned char>(ch)));
        names.push_back(name);
    }
    return names;
}

// A service running the idle server, with its logs in the folder given.
std::string IdleServiceXml(const std::wstring& name, const std::wstring& logs,
                           const std::string& more) {
    return "<?xml version=\"1.0\"?><configuration><service><name>" + Narrow(name) +
           "</name><displayname>" + Narrow(name) + "</displayname><executable>" +
           Narrow(TestBinDir()) + "\\kvd_idle_server.exe</executable><logpath>" + Narrow(logs) +
           "</logpath><startargument>serve</startargument><stopargument>_KILL_PROCESS_"
           "</stopargument>" +
           more + "</service></configuration>";
}

// The entries of a log file (CR LF lines); none when there is no such file.
std::vector<std::string> LogEntries(const std::wstring& path) {
    std::vector<std::string> entries;
    std::string text;
    if (!ReadFileBytes(path, text)) return entries;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        entries.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return entries;
}

// The reason the console commands give now for refusing the copy's configuration: its
// line on standard error.
std::string ReasonNow(const std::wstring& exe) {
    std::string err = RunWrapper(exe, L"?").err;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    return err;
}

struct Case {
    const wchar_t* name;
    const char* more;
    DWORD accepted;
};

class Service : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { RemoveService(GetParam().name); }
};

}  // namespace

TEST_P(Service, StartsAcceptsItsControlsAndStopsThroughTheConsole) {
    const Case& c = GetParam();
    const std::wstring name = c.name;
    RemoveService(name);
    const std::wstring dir = FreshDir(L"wrapper_service");
    const std::wstring logs = dir + L"\\logs";
    ASSERT_TRUE(CreateDirectoryW(logs.c_str(), nullptr));
    const std::string xml =
        "<?xml version=\"1.0\"?><configuration><service><name>" + Narrow(name) +
        "</name><displayname>" + Narrow(name) + "</displayname><executable>" +
        Narrow(TestBinDir()) + "\\kvd_idle_server.exe</executable><logpath>" + Narrow(logs) +
        "</logpath><startargument>serve</startargument><stopargument>_KILL_PROCESS_"
        "</stopargument>" +
        c.more + "</service></configuration>";
    const std::wstring exe = PlaceWrapper(dir, name, xml);

    ASSERT_EQ(RunWrapper(exe, L"install").exitCode, 0u);
    RunResult r = RunWrapper(exe, L"start");
    EXPECT_EQ(
        r.out.rfind(
            Crlf(L"\nStart Command Given. Executing \"sc.exe start \"" + name + L"\"\".\n\n"), 0),
        0u)
        << r.out;
    EXPECT_EQ(r.exitCode, 0u) << r.out << r.err;
    ASSERT_TRUE(WaitServiceState(name, SERVICE_RUNNING, 20000));

    EXPECT_EQ(ControlsAccepted(name), c.accepted);
    // It runs from its configuration, read by a reader process: COM and the XML component
    // never came into the service's own process.
    const std::vector<std::string> modules = ModulesOf(ServiceProcessId(name));
    EXPECT_TRUE(std::find(modules.begin(), modules.end(), "advapi32.dll") != modules.end())
        << modules.size() << " modules listed";
    for (const char* dll : {"ole32.dll", "oleaut32.dll", "msxml3.dll", "msxml6.dll"})
        EXPECT_TRUE(std::find(modules.begin(), modules.end(), dll) == modules.end())
            << dll << " is loaded in the service process";
    if ((c.accepted & SERVICE_ACCEPT_PAUSE_CONTINUE) == 0) {
        EXPECT_EQ(ControlServiceCode(name, SERVICE_CONTROL_PAUSE),
                  DWORD(ERROR_INVALID_SERVICE_CONTROL));
    }
    // Only the service process was handed the log paths: its logs are where the file says.
    EXPECT_TRUE(WaitFor(20000, [&] { return FileExists(logs + L"\\" + name + L".wrapper.log"); }));
    EXPECT_TRUE(WaitFor(20000, [&] {
        std::string out;
        return ReadFileBytes(logs + L"\\" + name + L".out.log", out) &&
               out.find("idle server up") != std::string::npos;
    }));

    r = RunWrapper(exe, L"stop");
    EXPECT_EQ(
        r.out.rfind(Crlf(L"\nStop Command Given. Executing \"sc.exe stop \"" + name + L"\"\".\n\n"),
                    0),
        0u)
        << r.out;
    EXPECT_EQ(r.exitCode, 0u) << r.out << r.err;
    EXPECT_TRUE(WaitServiceState(name, SERVICE_STOPPED, 30000));
}

INSTANTIATE_TEST_SUITE_P(
    Wrapper, Service,
    ::testing::Values(Case{L"KvdWrapperSvcNoContinue", "<pauseargument>p</pauseargument>",
                           SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN},
                      Case{L"KvdWrapperSvcPauses",
                           "<pauseargument>p</pauseargument><continueargument>c</continueargument>",
                           SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN |
                               SERVICE_ACCEPT_PAUSE_CONTINUE}));

// The service takes its configuration from the reader process. Broken after installation
// in each way an administrator meets (deleted, replaced by a folder, held open by another
// program, incomplete, an element without its partner): the start fails as a rejected file
// always did, no server starts, and the wrapper log holds the reason that the console
// commands give, as one entry in the wrapper log's format. The log is the configured one once the file got as far as naming it, else
// the one beside the program.
TEST(ServiceConfiguration, AFileBrokenAfterInstallationLeavesItsReasonInTheWrapperLog) {
    const std::wstring name = L"KvdWrapperSvcTrace";
    RemoveService(name);
    const std::wstring dir = FreshDir(L"wrapper_trace");
    const std::wstring logs = dir + L"\\logs";
    ASSERT_TRUE(CreateDirectoryW(logs.c_str(), nullptr));
    const std::string good = IdleServiceXml(name, logs, "");
    const std::wstring exe = PlaceWrapper(dir, name, good);
    ASSERT_EQ(RunWrapper(exe, L"install").exitCode, 0u);
    const std::wstring xml = dir + L"\\" + name + L".xml";
    const std::wstring besideProgram = dir + L"\\" + name + L".wrapper.log";
    const std::wstring configured = logs + L"\\" + name + L".wrapper.log";
    std::string incomplete = good;
    const std::string display = "<displayname>" + Narrow(name) + "</displayname>";
    incomplete.erase(incomplete.find(display), display.size());
    // The same, with logs in a folder that does not exist: the log it names takes no entry.
    std::string nowhere = incomplete;
    const std::string logPath = "<logpath>" + Narrow(logs) + "</logpath>";
    nowhere.replace(nowhere.find(logPath), logPath.size(),
                    "<logpath>" + Narrow(dir) + "\\no such folder\\svc</logpath>");

    enum class Break { Delete, Folder, Lock, Incomplete, IncompleteNowhere, NoCutoff };
    const struct {
        const char* what;
        Break how;
        const char* reason;  // part of the reason
        bool logNamed;       // the file names its logs before it fails
    } cases[] = {
        {"deleted", Break::Delete, "Couldn't load configuration file at: \"", false},
        {"a folder", Break::Folder, "it is a folder", false},
        {"held open without sharing", Break::Lock, "(error 32)", false},
        {"without a display name", Break::Incomplete, "\"displayname\" nor \"description\"",
         true},
        {"without a display name, its logs nowhere", Break::IncompleteNowhere,
         "\"displayname\" nor \"description\"", false},
        {"a rotated log without its size cutoff", Break::NoCutoff,
         "\"logfile2path\" has no \"logfile2sizecutoff\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvd::FileHandle held;
        switch (c.how) {
            case Break::Delete:
                ASSERT_TRUE(DeleteFileW(xml.c_str()));
                break;
            case Break::Folder:
                ASSERT_TRUE(DeleteFileW(xml.c_str()));
                ASSERT_TRUE(CreateDirectoryW(xml.c_str(), nullptr));
                break;
            case Break::Lock:
                held.reset(CreateFileW(xml.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                ASSERT_TRUE(held.valid()) << GetLastError();
                break;
            case Break::Incomplete:
                ASSERT_TRUE(WriteFileBytes(xml, incomplete));
                break;
            case Break::IncompleteNowhere:
                ASSERT_TRUE(WriteFileBytes(xml, nowhere));
                break;
            case Break::NoCutoff:
                ASSERT_TRUE(WriteFileBytes(
                    xml, IdleServiceXml(name, logs, "<logfile2path>x</logfile2path>")));
                break;
        }
        const std::string reason = ReasonNow(exe);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;

        const ULONGLONG started = GetTickCount64();
        EXPECT_EQ(StartServiceByName(name), DWORD(ERROR_SERVICE_REQUEST_TIMEOUT));
        EXPECT_TRUE(WaitServiceState(name, SERVICE_STOPPED, 30000));
        const std::wstring log = c.logNamed ? configured : besideProgram;
        const std::vector<std::string> entries = LogEntries(log);
        std::printf("  %s: start refused after %llu ms; %s: %s\n", c.what,
                    GetTickCount64() - started, Narrow(log.substr(dir.size() + 1)).c_str(),
                    entries.empty() ? "(none)" : entries[0].c_str());
        EXPECT_EQ(entries, std::vector<std::string>{"Service not started: " + reason});
        EXPECT_FALSE(FileExists(c.logNamed ? besideProgram : configured));

        held.reset();
        if (c.how == Break::Folder) {
            ASSERT_TRUE(RemoveDirectoryW(xml.c_str()));
        }
        DeleteFileW(besideProgram.c_str());
        DeleteFileW(configured.c_str());
        ASSERT_TRUE(WriteFileBytes(xml, good));
    }

    // Whole again, the same installation starts and writes its usual log.
    EXPECT_EQ(StartServiceByName(name), 0u);
    EXPECT_TRUE(WaitServiceState(name, SERVICE_RUNNING, 20000));
    EXPECT_TRUE(WaitFor(20000, [&] { return FileExists(configured); }));
    EXPECT_FALSE(FileExists(besideProgram));
    RemoveService(name);
}

// One size limit, checked where the file is read: a file beyond it, or one whose values
// are (the text of one element counts again in every element that holds it), is refused
// by install and ? with the reason that the service, started by the service manager,
// writes to its wrapper log.
TEST(ServiceConfiguration, AConfigurationBeyondTheSizeLimitIsRefusedAlikeByEveryCommand) {
    const std::wstring name = L"KvdWrapperSvcHuge";
    const std::string nine(9000000, 'v');
    const std::string eight(8000000, 'w');
    const struct {
        const char* what;
        std::string more;
        const char* reason;  // part of the reason
    } cases[] = {
        {"four values of 9,000,000 characters",
         "<description>" + nine + "</description><pauseargument>" + nine +
             "</pauseargument><continueargument>" + nine + "</continueargument><workingdir>" +
             nine + "</workingdir>",
         "bytes long, beyond the limit of 16777216 bytes."},
        {"8,000,000 characters held by five values",
         "<description><service><pauseargument><service><continueargument><service>"
         "<workingdir><service><dependency>" +
             eight +
             "</dependency></service></workingdir></service></continueargument></service>"
             "</pauseargument></service></description>",
         "take more than the limit of 16777216 bytes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveService(name);
        const std::wstring dir = FreshDir(L"wrapper_huge");
        const std::wstring exe = PlaceWrapper(dir, name, IdleServiceXml(name, dir, c.more));

        const std::string reason = ReasonNow(exe);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason.substr(0, 400);
        const RunResult installed = RunWrapper(exe, L"install");
        EXPECT_EQ(installed.exitCode, 0xFFFFFFFFu) << installed.out.substr(0, 400);
        EXPECT_EQ(installed.err, reason + "\r\n");
        EXPECT_FALSE(ServiceExists(name));

        // Installed by hand, as a file replaced after install would be met.
        RemoveService(name);
        {
            kvd::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
            const std::wstring command = L"\"" + exe + L"\" run";
            kvd::ScHandle svc(CreateServiceW(scm.get(), name.c_str(), name.c_str(),
                                             SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                             command.c_str(), nullptr, nullptr, nullptr, nullptr,
                                             nullptr));
            ASSERT_TRUE(svc) << GetLastError();
        }
        EXPECT_EQ(StartServiceByName(name), DWORD(ERROR_SERVICE_REQUEST_TIMEOUT));
        EXPECT_TRUE(WaitServiceState(name, SERVICE_STOPPED, 60000));
        const std::vector<std::string> entries = LogEntries(dir + L"\\" + name + L".wrapper.log");
        EXPECT_EQ(entries, std::vector<std::string>{"Service not started: " + reason});
        std::printf("  %s: %s\n", c.what,
                    entries.empty() ? "(no log)" : entries[0].substr(0, 300).c_str());
        RemoveService(name);
    }
}

// A file that the XML parser refuses, put in place after installation: the console gives
// the usual first line and the parser's account on standard error, and the service, which
// fails to start as before, leaves both in the wrapper log beside the program, one entry a
// line.
TEST(ServiceConfiguration, AFileThatCannotBeParsedSaysWhyOnTheConsoleAndInTheWrapperLog) {
    const std::wstring name = L"KvdWrapperSvcParse";
    RemoveService(name);
    const std::wstring dir = FreshDir(L"wrapper_parse");
    const std::string good = IdleServiceXml(name, dir, "");
    const std::wstring exe = PlaceWrapper(dir, name, good);
    ASSERT_EQ(RunWrapper(exe, L"install").exitCode, 0u);
    const std::wstring xml = dir + L"\\" + name + L".xml";
    std::string open = good;
    open.erase(open.find("</service>"), 10);
    ASSERT_TRUE(WriteFileBytes(xml, open));

    const std::string first = "Couldn't load configuration file at: \"" + Narrow(xml) + "\".";
    const RunResult r = RunWrapper(exe, L"status");
    EXPECT_EQ(r.exitCode, 0xFFFFFFFFu);
    const size_t lineEnd = r.err.find("\r\n");
    ASSERT_NE(lineEnd, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(0, lineEnd), first);
    const std::string parser = r.err.substr(lineEnd + 2, r.err.size() - lineEnd - 4);
    EXPECT_EQ(parser.rfind("The XML parser reports: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(lineEnd + 2 + parser.size()), "\r\n") << r.err;

    EXPECT_EQ(StartServiceByName(name), DWORD(ERROR_SERVICE_REQUEST_TIMEOUT));
    EXPECT_TRUE(WaitServiceState(name, SERVICE_STOPPED, 30000));
    const std::vector<std::string> entries = LogEntries(dir + L"\\" + name + L".wrapper.log");
    EXPECT_EQ(entries, (std::vector<std::string>{"Service not started: " + first, parser}));
    std::printf("  wrapper log: %s | %s\n", entries.empty() ? "(none)" : entries[0].c_str(),
                entries.size() < 2 ? "(none)" : entries[1].c_str());
    RemoveService(name);
}

// Relative paths in the file mean the same to every console command, whatever folder it
// runs in, and to the running service, whose current folder is the system's: each is read
// from the program's folder. validate shows them as they are used.
TEST(ServicePaths, RelativePathsAreReadFromTheProgramFolderByEveryCommandAndTheService) {
    const std::wstring name = L"KvdWrapperSvcRelative";
    RemoveService(name);
    const std::wstring root = FreshDir(L"wrapper_relative");
    const std::wstring dir = root + L"\\svc", app = root + L"\\app";
    for (const std::wstring& folder : {dir, dir + L"\\logs", dir + L"\\work", app})
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << Narrow(folder);
    ASSERT_TRUE(CopyTo(TestBinDir() + L"\\kvd_idle_server.exe", app + L"\\server.exe"));
    const std::string xml =
        "<?xml version=\"1.0\"?><configuration><service><name>" + Narrow(name) +
        "</name><displayname>" + Narrow(name) +
        "</displayname><executable>..\\app\\server.exe</executable><logpath>logs</logpath>"
        "<workingdir>work</workingdir><logfile1path>logs\\extra.log</logfile1path>"
        "<logfile1sizecutoff>1000000</logfile1sizecutoff><startargument>serve</startargument>"
        "<stopargument>_KILL_PROCESS_</stopargument></service></configuration>";
    const std::wstring exe = PlaceWrapper(dir, name, xml);
    const std::wstring logs = dir + L"\\logs\\" + name;

    // From the program's folder, from another one and from the system's: the same settings.
    wchar_t windows[MAX_PATH] = L"";
    ASSERT_NE(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    const RunResult here = RunWrapper(exe, L"validate", dir);
    EXPECT_EQ(here.exitCode, 0u) << here.out << here.err;
    for (const std::string& line :
         {"Start command line: \"" + Narrow(app) + "\\server.exe\" serve\r\n",
          "Working folder: \"" + Narrow(dir) + "\\work\"\r\n",
          "Error log: \"" + Narrow(logs) + ".err.log\"\r\n",
          "Output log: \"" + Narrow(logs) + ".out.log\"\r\n",
          "Wrapper log: \"" + Narrow(logs) + ".wrapper.log\"\r\n",
          "Rotated log file: \"" + Narrow(dir) +
              "\\logs\\extra.log\", size cutoff 1000000 "
              "bytes\r\n"})
        EXPECT_NE(here.out.find(line), std::string::npos) << line << here.out;
    for (const std::wstring& folder : {root, std::wstring(windows)}) {
        SCOPED_TRACE(Narrow(folder));
        const RunResult there = RunWrapper(exe, L"validate", folder);
        EXPECT_EQ(there.exitCode, 0u) << there.err;
        EXPECT_EQ(there.out, here.out);
        EXPECT_EQ(RunWrapper(exe, L"status", folder).exitCode, DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
    }

    ASSERT_EQ(RunWrapper(exe, L"install", root).exitCode, 0u);
    EXPECT_EQ(StartServiceByName(name), 0u);
    ASSERT_TRUE(WaitServiceState(name, SERVICE_RUNNING, 20000));
    // The server was found and runs in its working folder; the logs are beside the program.
    const std::string up = "idle server up in " + Narrow(dir) + "\\work";
    EXPECT_TRUE(WaitFor(20000, [&] {
        std::string out;
        return ReadFileBytes(logs + L".out.log", out) && out.find(up) != std::string::npos;
    })) << up;
    EXPECT_TRUE(FileExists(logs + L".wrapper.log"));
    EXPECT_FALSE(FileExists(std::wstring(windows) + L"\\logs\\" + name + L".wrapper.log"));

    const RunResult status = RunWrapper(exe, L"status", windows);
    EXPECT_EQ(status.exitCode, 0u) << status.out << status.err;
    const RunResult restart = RunWrapper(exe, L"restart", root);
    EXPECT_EQ(restart.exitCode, 0u) << restart.out << restart.err;
    EXPECT_EQ(StartServiceByName(name), DWORD(ERROR_SERVICE_ALREADY_RUNNING));
    RemoveService(name);
}
