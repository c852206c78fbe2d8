#include "wrapped_service.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>

namespace testkit {

namespace {

std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s)
        if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
    return s;
}

// Creation time of a running process, 0 when it cannot be read.
ULONGLONG CreatedAt(DWORD pid) {
    kvd::Handle h(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!h || !GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) return 0;
    return (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::string Element(const char* name, const std::wstring& value) {
    return std::string("    <") + name + ">" + XmlEscaped(value) + "</" + name + ">\r\n";
}

// The lines of a text, split at CR LF (a last line without one included).
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Takes off a rotation header ("Log file: "PATH" created at _YYYYMMDD_HHMMSS.").
std::string WithoutHeader(const std::string& text) {
    if (text.compare(0, 11, "Log file: \"") != 0) return text;
    const size_t at = text.find("\" created at _");
    if (at == std::string::npos) return text;
    // "_YYYYMMDD_HHMMSS." follows.
    const size_t end = at + 13 + 16 + 1;
    return end <= text.size() ? text.substr(end) : std::string();
}

}  // namespace

// --- Processes ---------------------------------------------------------------

std::vector<Proc> Snapshot() {
    std::vector<Proc> all;
    kvd::FileHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return all;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e))
        all.push_back({e.th32ProcessID, e.th32ParentProcessID, Lower(e.szExeFile)});
    return all;
}

std::vector<Proc> TreeOf(DWORD pid) {
    const std::vector<Proc> all = Snapshot();
    std::vector<Proc> tree;
    // A parent id can be a dead process's, reused since: a child counts only when it was
    // created after the parent that now bears the id.
    std::vector<std::pair<DWORD, ULONGLONG>> parents{{pid, CreatedAt(pid)}};
    while (!parents.empty()) {
        const auto parent = parents.back();
        parents.pop_back();
        for (const Proc& p : all) {
            if (p.Parent != parent.first || p.Pid == pid) continue;
            const ULONGLONG created = CreatedAt(p.Pid);
            if (created < parent.second) continue;
            tree.push_back(p);
            parents.push_back({p.Pid, created});
        }
    }
    return tree;
}

bool Alive(const Proc& p) {
    for (const Proc& q : Snapshot())
        if (q.Pid == p.Pid && q.Exe == p.Exe) return true;
    return false;
}

size_t CountAlive(const std::vector<Proc>& procs) {
    size_t n = 0;
    for (const Proc& p : procs) n += Alive(p) ? 1 : 0;
    return n;
}

void EndByPid(DWORD pid) {
    if (!pid) return;
    kvd::Handle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (!h) return;
    TerminateProcess(h.get(), 1);
    WaitForSingleObject(h.get(), 5000);
}

void WarmUp() {
    static bool done = false;
    if (done) return;
    done = true;
    // The first COM and service-manager use in a fresh prefix starts Wine's own services,
    // which would inherit and hold a captured program's output pipes: start them here,
    // from a program without pipes.
    kvd::ProcessHandles first = Start(L"\"" + BinDir() + L"\\VelmoraServiceWrapper.exe\"");
    if (first.process) WaitForSingleObject(first.process.get(), 120000);
}

// --- Configurations ------------------------------------------------------------

std::string ServerExe() { return Narrow(TestBinDir() + L"\\kvd_test_server.exe"); }

std::string ServerElements(const std::string& start, const std::string& stop,
                           const std::string& extra) {
    return "<executable>" + ServerExe() + "</executable><startargument>" + start +
           "</startargument><stopargument>" + stop + "</stopargument>" + extra;
}

// --- The service ---------------------------------------------------------------

WrappedService::WrappedService(const std::wstring& name)
    : Name_(name), Dir_(MakeTempDir(name)), Exe_(Dir_ + L"\\" + name + L".exe"), LogDir_(Dir_) {
    WarmUp();
    RemoveService(Name_);  // a leftover of an interrupted run
}

WrappedService::WrappedService(const std::wstring& name, const std::string& elementsWithDir)
    : WrappedService(name) {
    std::string elements = elementsWithDir;
    for (size_t at = elements.find("%DIR%"); at != std::string::npos;
         at = elements.find("%DIR%", at))
        elements.replace(at, 5, Dirs());
    if (Place(elements) != 0) return;
    kvd::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) return;
    const std::wstring command = L"\"" + Exe_ + L"\" run";
    kvd::ScHandle svc(CreateServiceW(scm.get(), Name_.c_str(), Name_.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                     SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr));
    Installed_ = bool(svc);
}

WrappedService::~WrappedService() {
    // What the wrapper said is in the test's output when the test failed.
    if (Placed_ && ::testing::Test::HasFailure())
        std::printf("--- %s (state %lu):\n%s---\n", Narrow(LogFile(L"wrapper")).c_str(),
                    static_cast<unsigned long>(State()), Read(L"wrapper").c_str());
    for (DWORD pid : Cleanup) EndByPid(pid);
    const Proc wrapper{WrapperPid(), 0, Lower(Name_ + L".exe")};
    Remove();
    // A wrapper that a failed test left hanging must not outlive the test.
    if (wrapper.Pid && Alive(wrapper)) EndByPid(wrapper.Pid);
    // A refused stop shows in the test's output; one still unanswered now is ended.
    for (kvd::ProcessHandles& request : StopRequests_) {
        if (!request.process) continue;
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(request.process.get(), 10000) == WAIT_OBJECT_0)
            GetExitCodeProcess(request.process.get(), &code);
        else
            TerminateProcess(request.process.get(), 1);  // our own child, by its handle
        if (code != 0)
            std::printf("[ note     ] STOP to %s: %s %lu\n", Narrow(Name_).c_str(),
                        code == STILL_ACTIVE ? "still unanswered at the end, code" : "error",
                        static_cast<unsigned long>(code));
    }
}

DWORD WrappedService::Place(const std::string& elements) {
    if (!CopyTo(BinDir() + L"\\VelmoraServiceWrapper.exe", Exe_)) return ERROR_FILE_NOT_FOUND;
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n";
    xml += "  <service>\r\n";
    xml += Element("name", Name_);
    xml += Element("displayname", Name_);
    xml += Element("logpath", LogDir_);
    xml += elements;
    xml += "  </service>\r\n</configuration>\r\n";
    if (!WriteFileBytes(Dir_ + L"\\" + Name_ + L".xml", xml)) return ERROR_WRITE_FAULT;
    Placed_ = true;
    return 0;
}

DWORD WrappedService::Install(const ServiceConfig& c) {
    LogDir_ = c.LogPath.empty() ? Dir_ : c.LogPath;
    std::string elements = Element("executable", c.Executable) +
                           Element("startargument", c.StartArgument) +
                           Element("stopargument", c.StopArgument);
    if (!c.WorkingDir.empty()) elements += Element("workingdir", c.WorkingDir);
    elements += c.Extra;
    if (const DWORD placed = Place(elements)) return placed;
    const DWORD code = RunProgram(L"\"" + Exe_ + L"\" install", 60000).exitCode;
    Installed_ = code == 0;
    return code;
}

SERVICE_STATUS_PROCESS WrappedService::Status() const {
    SERVICE_STATUS_PROCESS st{};
    kvd::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm) return st;
    kvd::ScHandle svc(OpenServiceW(scm.get(), Name_.c_str(), SERVICE_QUERY_STATUS));
    DWORD needed = 0;
    if (svc)
        QueryServiceStatusEx(svc.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st),
                             sizeof st, &needed);
    return st;
}

// From a program of its own: Wine's service manager client, used from two threads of one
// process at once (this one polls the state meanwhile), now and then fails a call with
// ERROR_INVALID_HANDLE, and a stop sent so was lost.
StopWatch StopAndWatch(const WrappedService& svc, DWORD timeoutMs) {
    StopWatch w;
    const ULONGLONG began = GetTickCount64();
    svc.RequestStop();
    while (GetTickCount64() - began < timeoutMs) {
        const SERVICE_STATUS_PROCESS st = svc.Status();
        if (st.dwCurrentState == SERVICE_STOPPED) {
            w.Stopped = true;
            w.StoppedAfterMs = GetTickCount64() - began;
            return w;
        }
        if (st.dwCurrentState == SERVICE_STOP_PENDING) {
            ++w.PendingReports;
            if (st.dwCheckPoint > w.MaxCheckPoint) w.MaxCheckPoint = st.dwCheckPoint;
            if (st.dwWaitHint < w.MinHint) w.MinHint = st.dwWaitHint;
            if (st.dwWaitHint > w.MaxHint) w.MaxHint = st.dwWaitHint;
        }
        Sleep(50);
    }
    return w;
}

void WrappedService::RequestStop() const {
    StopRequests_.push_back(
        testkit::Start(L"\"" + TestBinDir() + L"\\kvd_test_service.exe\" stop " + Name_));
}

std::wstring WrappedService::LogFile(const std::wstring& kind) const {
    return LogDir_ + L"\\" + Name_ + L"." + kind + L".log";
}

std::string WrappedService::Read(const std::wstring& kind) const {
    std::string text;
    ReadFileBytes(LogFile(kind), text);
    return text;
}

size_t WrappedService::Count(const std::wstring& kind, const std::string& text) const {
    const std::string all = Read(kind);
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

bool WrappedService::WaitLog(const std::wstring& kind, const std::string& text, DWORD timeoutMs,
                             size_t times) const {
    return WaitFor(timeoutMs, [&] { return Count(kind, text) >= times; });
}

std::vector<std::string> WrappedService::LogLines(const std::wstring& kind,
                                                  std::vector<std::wstring>* files) const {
    // Rotated files carry the time in their names, so name order is age order.
    std::vector<std::wstring> rotated;
    WIN32_FIND_DATAW found{};
    kvd::FindHandle search(
        FindFirstFileW((LogDir_ + L"\\" + Name_ + L"." + kind + L"_*.log").c_str(), &found));
    if (search) {
        do {
            rotated.push_back(found.cFileName);
        } while (FindNextFileW(search.get(), &found));
    }
    std::sort(rotated.begin(), rotated.end());
    std::vector<std::wstring> paths;
    for (const std::wstring& f : rotated) paths.push_back(LogDir_ + L"\\" + f);
    if (FileExists(LogFile(kind))) paths.push_back(LogFile(kind));
    if (files) *files = paths;

    std::vector<std::string> lines;
    for (const std::wstring& p : paths) {
        std::string bytes;
        if (!ReadFileBytes(p, bytes)) continue;
        for (std::string& line : SplitLines(WithoutHeader(bytes))) {
            // A server line that ended in CR LF keeps its CR in the entry.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace testkit
