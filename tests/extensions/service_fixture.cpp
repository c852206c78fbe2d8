// A wrapper copy installed as a real service, and process trees seen through Toolhelp.
#include "service_fixture.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <cstdio>

namespace ext {

namespace {
std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s)
        if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
    return s;
}
}  // namespace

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

namespace {
// Creation time of a running process, 0 when it cannot be read.
ULONGLONG CreatedAt(DWORD pid) {
    kvd::Handle h(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!h || !GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) return 0;
    return (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}
}  // namespace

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

DWORD ReadPid(const std::wstring& path) {
    std::string text;
    if (!testkit::ReadFileBytes(path, text)) return 0;
    return DWORD(std::strtoul(text.c_str(), nullptr, 10));
}

std::string ServerExe() {
    return testkit::Narrow(testkit::TestBinDir() + L"\\kvd_test_server.exe");
}

std::string ServerElements(const std::string& start, const std::string& stop,
                           const std::string& extra) {
    return "<executable>" + ServerExe() + "</executable><startargument>" + start +
           "</startargument><stopargument>" + stop + "</stopargument>" + extra;
}

namespace {
// Temporary folder names repeat when a process id does: start from an empty one.
void EmptyFolder(const std::wstring& dir) {
    WIN32_FIND_DATAW found{};
    kvd::FindHandle search(FindFirstFileW((dir + L"\\*").c_str(), &found));
    if (!search) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            DeleteFileW((dir + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(search.get(), &found));
}
}  // namespace

WrappedService::WrappedService(const std::wstring& name, const std::string& elementsWithDir)
    : Name_(name), Dir_(testkit::MakeTempDir(name)) {
    EmptyFolder(Dir_);
    const std::wstring exe = Dir_ + L"\\" + Name_ + L".exe";
    if (!CopyFileW((testkit::BinDir() + L"\\VelmoraServiceWrapper.exe").c_str(), exe.c_str(),
                   FALSE))
        return;
    const std::string n = testkit::Narrow(Name_);
    std::string elements = elementsWithDir;
    for (size_t at = elements.find("%DIR%"); at != std::string::npos;
         at = elements.find("%DIR%", at))
        elements.replace(at, 5, Dirs());
    const std::string xml = "<?xml version=\"1.0\"?><configuration><service><name>" + n +
                            "</name><displayname>" + n + "</displayname><logpath>" + Dirs() +
                            "</logpath>" + elements + "</service></configuration>";
    if (!testkit::WriteFileBytes(Dir_ + L"\\" + Name_ + L".xml", xml)) return;
    testkit::RemoveService(Name_);  // a leftover of an interrupted run
    kvd::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) return;
    const std::wstring command = L"\"" + exe + L"\" run";
    kvd::ScHandle svc(CreateServiceW(scm.get(), Name_.c_str(), Name_.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                     SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr));
    Installed_ = bool(svc);
}

WrappedService::~WrappedService() {
    // What the wrapper said is in the test's output when the test failed.
    if (Installed_ && ::testing::Test::HasFailure())
        std::printf("--- %s (state %lu):\n%s---\n", testkit::Narrow(Log(L".wrapper.log")).c_str(),
                    static_cast<unsigned long>(State()), Read(L".wrapper.log").c_str());
    for (DWORD pid : Cleanup) EndByPid(pid);
    if (Installed_) {
        const Proc wrapper{WrapperPid(), 0, Lower(Name_ + L".exe")};
        testkit::RemoveService(Name_);
        // A wrapper that a failed test left hanging must not outlive the test.
        if (wrapper.Pid && Alive(wrapper)) EndByPid(wrapper.Pid);
    }
    // A refused stop shows in the test's output; one still unanswered now is ended.
    for (kvd::ProcessHandles& request : StopRequests) {
        if (!request.process) continue;
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(request.process.get(), 10000) == WAIT_OBJECT_0)
            GetExitCodeProcess(request.process.get(), &code);
        else
            TerminateProcess(request.process.get(), 1);  // our own child, by its handle
        if (code != 0)
            std::printf("[ note     ] STOP to %s: %s %lu\n", testkit::Narrow(Name_).c_str(),
                        code == STILL_ACTIVE ? "still unanswered at the end, code" : "error",
                        static_cast<unsigned long>(code));
    }
}

std::string WrappedService::Read(const wchar_t* suffix) const {
    std::string text;
    testkit::ReadFileBytes(Log(suffix), text);
    return text;
}

size_t WrappedService::Count(const wchar_t* suffix, const std::string& text) const {
    const std::string all = Read(suffix);
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

bool WrappedService::WaitLog(const wchar_t* suffix, const std::string& text, DWORD timeoutMs,
                             size_t times) const {
    return testkit::WaitFor(timeoutMs, [&] { return Count(suffix, text) >= times; });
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
void WrappedService::RequestStop() const {
    StopRequests.push_back(
        testkit::Start(L"\"" + testkit::TestBinDir() + L"\\kvd_test_service.exe\" stop " + Name_));
}

}  // namespace ext
