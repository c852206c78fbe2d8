// Output capture under the wrapper against a plain redirect, in the same run: a server
// writes N lines of B bytes as fast as it can, once as the wrapped service's server
// (lines into the output log, across rotations) and once with cmd.exe redirecting its
// output to a file. Prints lines per second for both and their ratio, the wrapper's
// peak working set and its CPU time while its server idles; checks every line arrived
// once and in order.
//   kvd_bench_log_capture.exe [LINES [IDLE_SECONDS]]
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "win/unique_handle.h"

namespace {

const unsigned LineBytes = 100;

std::wstring Dir(const wchar_t* env) {
    wchar_t buf[MAX_PATH] = {};
    GetEnvironmentVariableW(env, buf, MAX_PATH);
    return buf;
}
std::wstring TestBin() { return Dir(L"KVD_BIN_DIR") + L"\\tests"; }
std::wstring ServerExe() { return TestBin() + L"\\kvd_test_server.exe"; }

std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += static_cast<char>(c < 128 ? c : '?');
    return s;
}

bool ReadAll(const std::wstring& path, std::string& bytes) {
    kvd::FileHandle f(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    LARGE_INTEGER size{};
    GetFileSizeEx(f.get(), &size);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    return bytes.empty() ||
           (ReadFile(f.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) &&
            got == bytes.size());
}

bool WriteAll(const std::wstring& path, const std::string& bytes) {
    kvd::FileHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return f &&
           WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

double Now() {
    LARGE_INTEGER f{}, c{};
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(f.QuadPart);
}

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "log-capture: FAILED: %s\n", why.c_str());
    std::fflush(stderr);
    ExitProcess(1);
}

// Checks that text holds lines 1..count in order, each ending in lineEnd.
void CheckLines(const std::string& text, unsigned count, const std::string& lineEnd,
                const char* what) {
    const std::string filler(LineBytes - 12, 'x');
    size_t pos = 0;
    char want[16];
    for (unsigned i = 1; i <= count; ++i) {
        std::snprintf(want, sizeof want, "L%09u", i);
        if (text.compare(pos, 10, want) != 0 ||
            text.compare(pos + 10, filler.size(), filler) != 0 ||
            text.compare(pos + 10 + filler.size(), lineEnd.size(), lineEnd) != 0)
            Fail(std::string(what) + ": line " + std::to_string(i) +
                 " missing or out of order at byte " + std::to_string(pos) + ": \"" +
                 text.substr(pos, 40) + "\"");
        pos += 10 + filler.size() + lineEnd.size();
    }
    if (pos != text.size())
        Fail(std::string(what) + ": " + std::to_string(text.size() - pos) +
             " bytes after the last line");
}

std::vector<std::wstring> Find(const std::wstring& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd{};
    kvd::FindHandle h(FindFirstFileW(pattern.c_str(), &fd));
    if (!h) return names;
    do names.push_back(fd.cFileName);
    while (FindNextFileW(h.get(), &fd));
    std::sort(names.begin(), names.end());
    return names;
}

// The output log and its rotated files, in order, with each rotation header checked and
// taken off.
std::string CollectOutput(const std::wstring& dir, const std::wstring& base, size_t& files) {
    const std::wstring path = dir + L"\\" + base + L".out.log";
    std::vector<std::wstring> rotated = Find(dir + L"\\" + base + L".out_*.log");
    files = rotated.size() + 1;
    std::string all, bytes, suffix;
    for (size_t i = 0; i <= rotated.size(); ++i) {
        const std::wstring file = i < rotated.size() ? dir + L"\\" + rotated[i] : path;
        if (!ReadAll(file, bytes)) Fail("cannot read " + Narrow(file));
        if (!suffix.empty()) {
            const std::string header =
                "Log file: \"" + Narrow(path) + "\" created at " + suffix + ".";
            if (bytes.compare(0, header.size(), header) != 0)
                Fail("bad header in " + Narrow(file) + ": \"" + bytes.substr(0, 120) + "\"");
            bytes.erase(0, header.size());
        }
        all += bytes;
        if (i < rotated.size()) {
            const std::wstring& n = rotated[i];
            suffix = Narrow(n.substr(base.size() + 4, 16));  // after "<base>.out"
        }
    }
    return all;
}

struct Service {
    std::wstring name, dir;
    kvd::ScHandle scm, svc;

    Service(const std::wstring& n, const std::wstring& root, const std::wstring& start)
        : name(n), dir(root + L"\\" + n) {
        CreateDirectoryW(dir.c_str(), nullptr);
        const std::wstring exe = dir + L"\\" + name + L".exe";
        if (!CopyFileW((Dir(L"KVD_BIN_DIR") + L"\\VelmoraServiceWrapper.exe").c_str(), exe.c_str(),
                       FALSE))
            Fail("cannot copy the wrapper");
        const std::wstring xml = L"<?xml version=\"1.0\"?><configuration><service><name>" + name +
                                 L"</name><description>bench</description><executable>" +
                                 ServerExe() + L"</executable><startargument>" + start +
                                 L"</startargument><stopargument>_KILL_PROCESS_</stopargument>" +
                                 L"<logpath>" + dir + L"</logpath></service></configuration>";
        WriteAll(dir + L"\\" + name + L".xml", Narrow(xml));
        scm.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        kvd::ScHandle old(OpenServiceW(scm.get(), name.c_str(), SERVICE_ALL_ACCESS));
        if (old) DeleteService(old.get());
        old.reset();
        const std::wstring binary = L"\"" + exe + L"\" run";
        for (int i = 0; i < 50 && !svc; ++i) {
            svc.reset(CreateServiceW(scm.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                     SERVICE_ERROR_NORMAL, binary.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr));
            if (!svc) Sleep(100);
        }
        if (!svc) Fail("cannot create the service: " + std::to_string(GetLastError()));
    }
    ~Service() {
        SERVICE_STATUS st{};
        ControlService(svc.get(), SERVICE_CONTROL_STOP, &st);
        WaitFor(SERVICE_STOPPED, 20000);
        DeleteService(svc.get());
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    DWORD State(DWORD* pid = nullptr) {
        SERVICE_STATUS_PROCESS sp{};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(svc.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&sp),
                                  sizeof sp, &needed))
            return 0;
        if (pid) *pid = sp.dwProcessId;
        return sp.dwCurrentState;
    }
    bool WaitFor(DWORD state, DWORD ms) {
        for (DWORD waited = 0; waited < ms; waited += 10) {
            if (State() == state) return true;
            Sleep(10);
        }
        return false;
    }
    std::wstring Log(const wchar_t* kind) const { return dir + L"\\" + name + kind; }
    bool LogHas(const wchar_t* kind, const char* text) const {
        std::string bytes;
        return ReadAll(Log(kind), bytes) && bytes.find(text) != std::string::npos;
    }
    // Starts the service and hands out the wrapper process.
    kvd::Handle Start() {
        if (!StartServiceW(svc.get(), 0, nullptr)) Fail("cannot start " + Narrow(name));
        DWORD pid = 0;
        for (int i = 0; i < 2000 && pid == 0; ++i) {
            State(&pid);
            if (!pid) Sleep(5);
        }
        kvd::Handle p(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
        if (!p) Fail("cannot open the wrapper process");
        return p;
    }
};

double CpuSeconds(HANDLE process) {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return -1;
    auto s = [](const FILETIME& f) {
        return double((ULONGLONG(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
    };
    return s(kernel) + s(user);
}

double DirectRun(const std::wstring& root, unsigned lines, int round) {
    const std::wstring file = root + L"\\direct" + std::to_wstring(round) + L".txt";
    std::wstring cmd = L"cmd.exe /c \"\"" + ServerExe() + L"\" lines:" + std::to_wstring(lines) +
                       L":" + std::to_wstring(LineBytes) + L" > \"" + file + L"\"\"";
    wchar_t sys[MAX_PATH] = {};
    GetSystemDirectoryW(sys, MAX_PATH);
    const std::wstring app = std::wstring(sys) + L"\\cmd.exe";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    const double t0 = Now();
    if (!CreateProcessW(app.c_str(), &cmd[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                        nullptr, &si, &pi))
        Fail("cannot run cmd.exe");
    kvd::ProcessHandles p = kvd::ProcessHandles::From(pi);
    WaitForSingleObject(p.process.get(), INFINITE);
    const double took = Now() - t0;
    std::string bytes;
    if (!ReadAll(file, bytes)) Fail("no direct output");
    CheckLines(bytes, lines, "\r\n", "direct redirect");
    return took;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const unsigned lines = argc > 1 ? std::wcstoul(argv[1], nullptr, 10) : 200000;
    const DWORD idleSeconds = argc > 2 ? std::wcstoul(argv[2], nullptr, 10) : 10;
    wchar_t tmp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, tmp);
    const std::wstring root =
        std::wstring(tmp) + L"kvdbench_capture_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(root.c_str(), nullptr);
    std::printf("log-capture: %u lines of %u bytes\n", lines, LineBytes);

    // Rounds alternate the two ways, so that both meet the same machine load; medians
    // are compared.
    const int rounds = 3;
    std::vector<double> directTimes, wrappedTimes;
    size_t files = 0;
    SIZE_T peak = 0;
    double busyCpu = 0;
    for (int round = 1; round <= rounds; ++round) {
        directTimes.push_back(DirectRun(root, lines, round));
        Service svc(L"KvdBenchCapture", root,
                    L"lines:" + std::to_wstring(lines) + L":" + std::to_wstring(LineBytes));
        kvd::Handle wrapper = svc.Start();
        double t0 = 0, t1 = 0;
        for (;;) {
            if (!t0 && svc.LogHas(L".wrapper.log", "Starting Server.")) t0 = Now();
            if (t0 && svc.LogHas(L".wrapper.log", "Service daemon process terminated.")) {
                t1 = Now();
                break;
            }
            if (svc.State() == SERVICE_STOPPED) Fail("the service stopped before its server ended");
            Sleep(2);
        }
        wrappedTimes.push_back(t1 - t0);
        busyCpu = CpuSeconds(wrapper.get());
        PROCESS_MEMORY_COUNTERS pmc{};
        pmc.cb = sizeof pmc;
        if (GetProcessMemoryInfo(wrapper.get(), &pmc, sizeof pmc))
            peak = std::max(peak, pmc.PeakWorkingSetSize);
        if (!svc.WaitFor(SERVICE_STOPPED, 30000)) Fail("the service did not stop");
        const std::string all = CollectOutput(svc.dir, svc.name, files);
        CheckLines(all, lines, "\r\r\n", "wrapper output log");
        for (const std::wstring& n : Find(svc.dir + L"\\" + svc.name + L".*.log"))
            DeleteFileW((svc.dir + L"\\" + n).c_str());
        for (const std::wstring& n : Find(svc.dir + L"\\" + svc.name + L".out_*.log"))
            DeleteFileW((svc.dir + L"\\" + n).c_str());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double direct = median(directTimes), wrapped = median(wrappedTimes);

    double idleCpu = 0;
    {
        Service svc(L"KvdBenchIdle", root, L"serve KvdBenchIdle");
        kvd::Handle wrapper = svc.Start();
        for (int i = 0; i < 2000 && !svc.LogHas(L".out.log", "serving"); ++i) Sleep(10);
        Sleep(500);
        const double c0 = CpuSeconds(wrapper.get());
        Sleep(idleSeconds * 1000);
        const double c1 = CpuSeconds(wrapper.get());
        idleCpu = c1 > c0 ? c1 - c0 : 0;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::wstring cmd = L"\"" + ServerExe() + L"\" signal KvdBenchIdle";
        if (CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                           nullptr, &si, &pi)) {
            kvd::ProcessHandles p = kvd::ProcessHandles::From(pi);
            WaitForSingleObject(p.process.get(), 10000);
        }
        svc.WaitFor(SERVICE_STOPPED, 20000);
    }

    const double wrappedRate = lines / wrapped, directRate = lines / direct;
    auto times = [](const std::vector<double>& v) {
        std::string t;
        char one[32];
        for (double x : v) {
            std::snprintf(one, sizeof one, "%s%.3f", t.empty() ? "" : " ", x);
            t += one;
        }
        return t;
    };
    std::printf("direct redirect by cmd.exe: %s s, median %.0f lines/s\n",
                times(directTimes).c_str(), directRate);
    std::printf("under the wrapper:          %s s, median %.0f lines/s, %zu output log files\n",
                times(wrappedTimes).c_str(), wrappedRate, files);
    std::printf("ratio wrapper/direct:       %.3f\n", wrappedRate / directRate);
    std::printf("wrapper peak working set:   %.0f KiB\n", double(peak) / 1024);
    std::printf("wrapper CPU for one capture: %.0f ms (as Windows reports it)\n", busyCpu * 1000);
    std::printf("wrapper CPU while idle:     %.1f ms in %lu s\n", idleCpu * 1000,
                static_cast<unsigned long>(idleSeconds));
    std::printf("every line arrived once and in order\n");
    // The output is checked: leave no tens of megabytes behind.
    for (const wchar_t* sub : {L"", L"\\KvdBenchCapture", L"\\KvdBenchIdle"}) {
        const std::wstring dir = root + sub;
        for (const std::wstring& n : Find(dir + L"\\*.*")) DeleteFileW((dir + L"\\" + n).c_str());
    }
    RemoveDirectoryW((root + L"\\KvdBenchCapture").c_str());
    RemoveDirectoryW((root + L"\\KvdBenchIdle").c_str());
    RemoveDirectoryW(root.c_str());
    return 0;
}
