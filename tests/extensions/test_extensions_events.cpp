// Events in the Application log: the source that install registers and uninstall removes,
// the message table in the wrapper, and what the running service reports. Wine keeps no
// event log and has no Event Viewer: its ReportEventW prints each event on the "eventlog"
// debug channel, which this program's prefix was started with (wine-run --keeper-debug),
// so the events' types, ids and strings are read there.
#include <gtest/gtest.h>

#include <cstdio>

#include "wrapped_service.h"
#include "win/system_message.h"

using testkit::Narrow;
using testkit::View;
using testkit::WrappedService;

namespace {

std::wstring SourceKey(const std::wstring& name) {
    return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + name;
}

struct Event {
    unsigned long Type = 0;
    unsigned long Id = 0;
    std::vector<std::string> Strings;
};

// "L\"text\"" as the debug channel quotes a string, back to the text.
std::string Unquoted(const std::string& quoted) {
    std::string text;
    const size_t begin = quoted.find("L\"");
    const size_t end = quoted.rfind('"');
    if (begin == std::string::npos || end <= begin + 1) return text;
    for (size_t i = begin + 2; i < end; ++i) {
        if (quoted[i] == '\\' && i + 1 < end) ++i;
        text += quoted[i];
    }
    return text;
}

// The events reported so far: each "fixme:advapi:ReportEventW (handle,type,category,id,
// sid,count,...)" line, then the thread's "eventlog" lines, one per string (a string with
// a line feed would take several; the wrapper's have none).
std::vector<Event> Events() {
    std::string text;
    testkit::ReadFileBytes(testkit::Env(L"KVD_KEEPER_DEBUG_FILE"), text);
    std::vector<Event> events;
    std::string thread;
    size_t wanted = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t colon = line.find(':');
        const std::string lineThread = line.substr(0, colon);
        const size_t call = line.find(":advapi:ReportEventW (");
        if (call != std::string::npos) {
            Event e;
            unsigned long category = 0, count = 0;
            void* handle = nullptr;
            void* sid = nullptr;
            if (std::sscanf(line.c_str() + call + 22, "%p,0x%lx,0x%lx,0x%lx,%p,0x%lx", &handle,
                            &e.Type, &category, &e.Id, &sid, &count) == 6) {
                events.push_back(e);
                thread = lineThread;
                wanted = count;
            }
            continue;
        }
        if (wanted > 0 && lineThread == thread &&
            line.find(":eventlog:ReportEventW") != std::string::npos) {
            events.back().Strings.push_back(Unquoted(line));
            --wanted;
        }
    }
    return events;
}

// The events with that id whose strings begin with the service's name.
std::vector<Event> EventsOf(const std::wstring& service, unsigned long id) {
    std::vector<Event> found;
    for (const Event& e : Events())
        if (e.Id == id && !e.Strings.empty() && e.Strings[0] == Narrow(service)) found.push_back(e);
    return found;
}

bool WaitEvent(const std::wstring& service, unsigned long id, DWORD timeoutMs) {
    return testkit::WaitFor(timeoutMs, [&] { return !EventsOf(service, id).empty(); });
}

// The wrapper's message for an id with its inserts, as the Event Viewer would show it.
std::wstring Message(const std::wstring& exe, DWORD id, std::vector<std::wstring> inserts) {
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return L"(not loaded)";
    const std::wstring message = kvd::ModuleMessage(module, id, inserts);
    FreeLibrary(module);
    return message;
}

constexpr unsigned long Information = EVENTLOG_INFORMATION_TYPE;
constexpr unsigned long Warning = EVENTLOG_WARNING_TYPE;
constexpr unsigned long Error = EVENTLOG_ERROR_TYPE;

}  // namespace

// install registers the source, with the wrapper as its message file; uninstall removes it,
// but not a source of that name that another program registered; a file without eventlog
// registers nothing.
TEST(Events, InstallRegistersTheSourceAndUninstallRemovesIt) {
    ASSERT_FALSE(testkit::Env(L"KVD_KEEPER_DEBUG_FILE").empty());
    for (const bool eventlog : {true, false}) {
        const std::wstring name = eventlog ? L"KvdEvtSource" : L"KvdEvtNoSource";
        WrappedService svc(name);
        testkit::ServiceConfig c;
        c.Executable = testkit::Widen(testkit::ServerExe());
        c.StopArgument = L"_KILL_PROCESS_";
        if (eventlog) c.Extra = "<eventlog>true</eventlog>";
        ASSERT_EQ(svc.Install(c), 0u);
        std::wstring file;
        DWORD types = 0;
        EXPECT_EQ(testkit::RegGetString(HKEY_LOCAL_MACHINE, SourceKey(name), L"EventMessageFile",
                                        file, View::Bits64),
                  eventlog);
        if (!eventlog) continue;
        EXPECT_EQ(file, svc.Exe());
        ASSERT_TRUE(testkit::RegGetDword(HKEY_LOCAL_MACHINE, SourceKey(name), L"TypesSupported",
                                         types, View::Bits64));
        EXPECT_EQ(types, 7u);
        const testkit::RunResult shown = testkit::RunProgram(L"\"" + svc.Exe() + L"\" validate");
        EXPECT_NE(shown.out.find("\r\nEvent log: Application, source \"" + Narrow(name) + "\"\r\n"),
                  std::string::npos)
            << shown.out;

        const testkit::RunResult removed = testkit::RunProgram(L"\"" + svc.Exe() + L"\" uninstall");
        EXPECT_EQ(removed.exitCode, 0u) << removed.out << removed.err;
        EXPECT_FALSE(testkit::RegKeyExists(HKEY_LOCAL_MACHINE, SourceKey(name), View::Bits64));

        // Another program's source of the same name stays.
        ASSERT_EQ(svc.Install(c), 0u);
        ASSERT_TRUE(testkit::RegSetString(HKEY_LOCAL_MACHINE, SourceKey(name), L"EventMessageFile",
                                          L"C:\\other\\messages.dll", View::Bits64));
        EXPECT_EQ(testkit::RunProgram(L"\"" + svc.Exe() + L"\" uninstall").exitCode, 0u);
        EXPECT_TRUE(testkit::RegKeyExists(HKEY_LOCAL_MACHINE, SourceKey(name), View::Bits64));
        testkit::RegDeleteTreeIn(HKEY_LOCAL_MACHINE, SourceKey(name), View::Bits64);
    }
}

// The message table in the wrapper gives each fixed id its text.
TEST(Events, TheWrapperCarriesTheMessagesOfItsEvents) {
    const std::wstring exe = testkit::BinDir() + L"\\VelmoraServiceWrapper.exe";
    const struct {
        DWORD id;
        std::vector<std::wstring> inserts;
        const wchar_t* text;
    } cases[] = {
        {0x40000001,
         {L"Web", L"\"C:\\srv\\web.exe\" start"},
         L"The service Web started its server with the command line \"C:\\srv\\web.exe\" start"},
        {0x40000002, {L"Web"}, L"The service Web stopped."},
        {0xC0000003,
         {L"Web", L"3"},
         L"The server of the service Web ended unexpectedly with exit code 3."},
        {0x40000004, {L"Web", L"5"}, L"The service Web started its server again after 5 seconds."},
        {0x80000005,
         {L"Web", L"30"},
         L"The server of the service Web did not stop within 30 seconds and was terminated."},
        {0xC0000006,
         {L"Web", L"Element \"x\" is wrong."},
         L"The service Web was not started: Element \"x\" is wrong."},
        {0xC0000007,
         {L"Web", L"C:\\l\\w.err.log", L"Access denied (error 5)"},
         L"The service Web could not write its log C:\\l\\w.err.log: Access denied (error 5). "
         L"Its entries are lost until the log can be written again."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Narrow(Message(exe, c.id, c.inserts)), Narrow(c.text)) << std::hex << c.id;
}

// A service whose installed source names the wrapper, started with a file that is refused,
// reports why; the reason holds no value of the environment.
TEST(Events, ARefusedConfigurationIsReported) {
    WrappedService svc(L"KvdEvtRefused",
                       "<executable>" + testkit::ServerExe() +
                           "</executable><startargument/><stopargument>_KILL_PROCESS_"
                           "</stopargument><eventlog>true</eventlog>"
                           "<environment name=\"KVD_SECRET\" value=\"Evt-Secret-5521\"/>"
                           "<stoptimeout>0</stoptimeout>");
    ASSERT_TRUE(svc.Installed());
    ASSERT_TRUE(testkit::RegSetString(HKEY_LOCAL_MACHINE, SourceKey(svc.Name()),
                                      L"EventMessageFile", svc.Exe(), View::Bits64));
    svc.Start();
    ASSERT_TRUE(WaitEvent(svc.Name(), 0xC0000006, 40000));
    const Event e = EventsOf(svc.Name(), 0xC0000006).front();
    EXPECT_EQ(e.Type, Error);
    ASSERT_EQ(e.Strings.size(), 2u);
    EXPECT_EQ(e.Strings[1],
              "Element \"stoptimeout\" (\"0\") is not a whole number of seconds "
              "from 1 to 4294967.");
    testkit::RegDeleteTreeIn(HKEY_LOCAL_MACHINE, SourceKey(svc.Name()), View::Bits64);
}

// A log that cannot be written is reported once, with its path and the reason, however many
// entries it loses.
TEST(Events, ALogThatCannotBeWrittenIsReportedOnce) {
    WrappedService svc(L"KvdEvtLogLost", testkit::ServerElements(
                                             "err:first err:second out:KvdEvtLogLost_ready "
                                             "wait:KvdEvtLogLost",
                                             "signal KvdEvtLogLost", "<eventlog>true</eventlog>"));
    ASSERT_TRUE(svc.Installed());
    // A folder where the error log would be.
    ASSERT_TRUE(CreateDirectoryW(svc.LogFile(L"err").c_str(), nullptr));
    ASSERT_EQ(svc.Start(), 0u);
    ASSERT_TRUE(svc.WaitLog(L"out", "KvdEvtLogLost_ready", 30000));
    ASSERT_TRUE(WaitEvent(svc.Name(), 0xC0000007, 10000));
    svc.RequestStop();
    ASSERT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 30000));
    const std::vector<Event> lost = EventsOf(svc.Name(), 0xC0000007);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].Type, Error);
    ASSERT_EQ(lost[0].Strings.size(), 3u);
    EXPECT_EQ(lost[0].Strings[1], Narrow(svc.LogFile(L"err")));
    EXPECT_NE(lost[0].Strings[2].find("(error "), std::string::npos) << lost[0].Strings[2];
}

// A run as the events tell it: each start with its command line, each unexpected end with
// its exit code, each restart with its delay, and the stop; none holds an environment value.
// Without eventlog a service reports nothing.
TEST(Events, TheRunReportsItsStartsEndsRestartsAndStop) {
    for (const bool eventlog : {true, false}) {
        SCOPED_TRACE(eventlog ? "eventlog" : "without eventlog");
        const std::wstring name = eventlog ? L"KvdEvtRun" : L"KvdEvtQuiet";
        WrappedService svc(
            name, testkit::ServerElements(
                      "sleep:300 exit:3", "sleep:0",
                      std::string("<restartdelay>1</restartdelay>"
                                  "<environment name=\"KVD_SECRET\" value=\"Evt-Secret-7730\"/>") +
                          (eventlog ? "<eventlog>true</eventlog>" : "")));
        ASSERT_TRUE(svc.Installed());
        ASSERT_EQ(svc.Start(), 0u);
        // Started, ended, restarted after 1 s, started, ended, restarted after 2 s.
        ASSERT_TRUE(svc.WaitLog(L"wrapper", "Restarting in 2 seconds.", 20000));
        svc.RequestStop();
        ASSERT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 30000));
        if (!eventlog) {
            for (const Event& e : Events())
                EXPECT_TRUE(e.Strings.empty() || e.Strings[0] != Narrow(name)) << std::hex << e.Id;
            continue;
        }
        ASSERT_TRUE(WaitEvent(svc.Name(), 0x40000002, 5000));
        std::vector<unsigned long> ids;
        for (const Event& e : Events()) {
            if (e.Strings.empty() || e.Strings[0] != Narrow(name)) continue;
            ids.push_back(e.Id);
            for (const std::string& s : e.Strings)
                EXPECT_EQ(s.find("Evt-Secret"), std::string::npos) << s;
            const unsigned long type = e.Id == 0xC0000003 ? Error : Information;
            EXPECT_EQ(e.Type, type) << std::hex << e.Id;
        }
        const std::vector<unsigned long> told = {0x40000001, 0xC0000003, 0x40000004, 0x40000001,
                                                 0xC0000003};
        ASSERT_GE(ids.size(), told.size() + 1);
        EXPECT_EQ(std::vector<unsigned long>(ids.begin(), ids.begin() + 5), told);
        EXPECT_EQ(ids.back(), 0x40000002u);

        const Event started = EventsOf(name, 0x40000001).front();
        ASSERT_EQ(started.Strings.size(), 2u);
        EXPECT_EQ(started.Strings[1], "\"" + testkit::ServerExe() + "\" sleep:300 exit:3");
        EXPECT_EQ(EventsOf(name, 0xC0000003).front().Strings.at(1), "3");
        EXPECT_EQ(EventsOf(name, 0x40000004).front().Strings.at(1), "1");
        EXPECT_EQ(EventsOf(name, 0x40000002).front().Strings.size(), 1u);
    }
}

// A stop that runs past stoptimeout is reported as a warning before the server is ended.
TEST(Events, AStopPastItsTimeoutIsReported) {
    WrappedService svc(L"KvdEvtTimeout", testkit::ServerElements("hang", "sleep:0",
                                                                 "<stoptimeout>2</stoptimeout>"
                                                                 "<eventlog>true</eventlog>"));
    ASSERT_TRUE(svc.Installed());
    ASSERT_EQ(svc.Start(), 0u);
    ASSERT_TRUE(WaitEvent(svc.Name(), 0x40000001, 20000));
    svc.RequestStop();
    ASSERT_TRUE(testkit::WaitServiceState(svc.Name(), SERVICE_STOPPED, 30000));
    ASSERT_TRUE(WaitEvent(svc.Name(), 0x40000002, 5000));
    const std::vector<Event> late = EventsOf(svc.Name(), 0x80000005);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].Type, Warning);
    EXPECT_EQ(late[0].Strings, (std::vector<std::string>{Narrow(svc.Name()), "2"}));
    // A stop is no unexpected end.
    EXPECT_TRUE(EventsOf(svc.Name(), 0xC0000003).empty());
}
