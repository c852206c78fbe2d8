// Output capture under the wrapper against a plain redirect, in the same run: a server
// writes N lines of B bytes as fast as it can, once as the wrapped service's server
// (lines into the output log, across rotations) and once with cmd.exe redirecting its
// output to a file, in alternating rounds; besides, the server's output drained from a pipe
// into nothing, the ceiling of any capture. Prints lines per second for both and their
// ratio (min / median / max), the wrapper's CPU and the Wine server's during the capture
// and the wrapper's while its server idles, its working set above a do-nothing service,
// with the server idle and at the peak of the flood, and the time from the start request
// to RUNNING; checks every line arrived once and in order. Every round also measures the
// idle figures, beside a do-nothing service started in the same round.
//   kvd_bench_log_capture.exe [LINES [IDLE_SECONDS [ROUNDS]]]
// KVD_BENCH_WRAPPER names another wrapper program to measure; KVD_BENCH_BEFORE one to
// measure beside it in the same rounds (an earlier build, say), for a comparison in one run.
// CPU time and memory come from the Linux side (/proc through drive Z:), since Wine
// reports no CPU time for another process.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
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

// Checks, piece by piece, that a stream holds lines 1..count in order, each ending in
// lineEnd: the logs of a long run do not fit in this process's memory at once.
class LineCheck {
public:
    LineCheck(unsigned count, const std::string& lineEnd, const char* what)
        : count_(count), end_(lineEnd), what_(what), filler_(LineBytes - 12, 'x') {}

    void Feed(const char* bytes, size_t size) {
        tail_.append(bytes, size);
        const size_t lineSize = 10 + filler_.size() + end_.size();
        size_t pos = 0;
        char want[16];
        while (tail_.size() - pos >= lineSize) {
            if (next_ > count_)
                Fail(std::string(what_) + ": bytes after the last line: \"" +
                     tail_.substr(pos, 40) + "\"");
            std::snprintf(want, sizeof want, "L%09u", next_);
            if (tail_.compare(pos, 10, want) != 0 ||
                tail_.compare(pos + 10, filler_.size(), filler_) != 0 ||
                tail_.compare(pos + 10 + filler_.size(), end_.size(), end_) != 0)
                Fail(std::string(what_) + ": line " + std::to_string(next_) +
                     " missing or out of order at byte " + std::to_string(offset_ + pos) +
                     ": \"" + tail_.substr(pos, 40) + "\"");
            pos += lineSize;
            ++next_;
        }
        tail_.erase(0, pos);
        offset_ += pos;
    }
    void End() const {
        if (next_ <= count_)
            Fail(std::string(what_) + ": lines from " + std::to_string(next_) + " missing");
        if (!tail_.empty())
            Fail(std::string(what_) + ": " + std::to_string(tail_.size()) +
                 " bytes after the last line");
    }

private:
    const unsigned count_;
    const std::string end_;
    const char* what_;
    const std::string filler_;
    std::string tail_;
    unsigned next_ = 1;
    unsigned long long offset_ = 0;
};

// Hands the file to use in pieces of a few megabytes; false when it cannot be read.
template <typename Use>
bool ReadPieces(const std::wstring& path, Use use) {
    kvd::FileHandle f(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!f) return false;
    std::vector<char> piece(8 << 20);
    DWORD got = 0;
    while (ReadFile(f.get(), piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr) &&
           got > 0)
        use(piece.data(), static_cast<size_t>(got));
    return true;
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

// Checks the output log and its rotated files, in order, each rotation header checked and
// taken off; the number of files.
size_t CheckOutput(const std::wstring& dir, const std::wstring& base, LineCheck& check) {
    const std::wstring path = dir + L"\\" + base + L".out.log";
    std::vector<std::wstring> rotated = Find(dir + L"\\" + base + L".out_*.log");
    std::string suffix;
    for (size_t i = 0; i <= rotated.size(); ++i) {
        const std::wstring file = i < rotated.size() ? dir + L"\\" + rotated[i] : path;
        std::string header;
        if (!suffix.empty()) header = "Log file: \"" + Narrow(path) + "\" created at " + suffix + ".";
        size_t skip = 0;
        const bool read = ReadPieces(file, [&](const char* bytes, size_t size) {
            if (skip < header.size()) {
                const size_t n = std::min(size, header.size() - skip);
                if (header.compare(skip, n, bytes, n) != 0)
                    Fail("bad header in " + Narrow(file) + ": \"" +
                         std::string(bytes, std::min<size_t>(size, 120)) + "\"");
                skip += n;
                bytes += n;
                size -= n;
            }
            check.Feed(bytes, size);
        });
        if (!read) Fail("cannot read " + Narrow(file));
        if (skip < header.size()) Fail("short header in " + Narrow(file));
        if (i < rotated.size()) {
            const std::wstring& n = rotated[i];
            suffix = Narrow(n.substr(base.size() + 4, 16));  // after "<base>.out"
        }
    }
    check.End();
    return rotated.size() + 1;
}

std::wstring WrapperExe() {
    const std::wstring other = Dir(L"KVD_BENCH_WRAPPER");
    return other.empty() ? Dir(L"KVD_BIN_DIR") + L"\\VelmoraServiceWrapper.exe" : other;
}

std::wstring BeforeExe() { return Dir(L"KVD_BENCH_BEFORE"); }

// A whole small file such as those under /proc, whose size the directory does not tell.
bool ReadSmall(const std::wstring& path, std::string& bytes) {
    bytes.clear();
    kvd::FileHandle f(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(f.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    return true;
}

// The Linux process of a Windows program under Wine, read through /proc on drive Z:.
struct LinuxProcess {
    std::wstring proc;  // Z:\proc\PID, empty when not found

    explicit operator bool() const { return !proc.empty(); }

    // The process whose Windows command line begins with exe (a service program copied
    // under a name of this run, so no other prefix's process matches).
    static LinuxProcess Find(const std::wstring& exe) {
        const std::string want = Narrow(exe);
        for (int attempt = 0; attempt < 200; ++attempt) {
            WIN32_FIND_DATAW fd{};
            kvd::FindHandle h(FindFirstFileW(L"Z:\\proc\\*", &fd));
            if (!h) return LinuxProcess();
            do {
                if (fd.cFileName[0] < L'0' || fd.cFileName[0] > L'9') continue;
                const std::wstring dir = std::wstring(L"Z:\\proc\\") + fd.cFileName;
                std::string cmd;
                if (!ReadSmall(dir + L"\\cmdline", cmd)) continue;
                const std::string first = cmd.substr(0, cmd.find('\0'));
                if (first.size() >= want.size() &&
                    CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, first.c_str(),
                                   int(want.size()), want.c_str(),
                                   int(want.size())) == CSTR_EQUAL &&
                    (first.size() == want.size() || first[want.size()] == ' '))
                    return LinuxProcess{dir};
            } while (FindNextFileW(h.get(), &fd));
            Sleep(10);
        }
        return LinuxProcess();
    }

    // User and system CPU time in seconds (fields 14 and 15 of stat, in ticks of 1/100 s,
    // the USER_HZ of every Linux on this hardware); -1 when the process is gone.
    double CpuSeconds() const {
        std::string stat;
        if (!ReadSmall(proc + L"\\stat", stat) || stat.empty()) return -1;
        size_t pos = stat.rfind(')');  // the command name may hold blanks
        if (pos == std::string::npos) return -1;
        unsigned long long field[16] = {};
        int n = 2;
        const char* p = stat.c_str() + pos + 1;
        while (*p && n < 16) {
            while (*p == ' ') ++p;
            if (++n >= 14) field[n] = std::strtoull(p, nullptr, 10);
            while (*p && *p != ' ') ++p;
        }
        return n >= 15 ? double(field[14] + field[15]) / 100.0 : -1;
    }

    // A "Vm...:" figure of status in KiB (VmRSS is the working set); 0 when unreadable.
    double StatusKiB(const char* key) const {
        std::string status;
        if (!ReadSmall(proc + L"\\status", status)) return 0;
        const size_t at = status.find(key);
        return at == std::string::npos
                   ? 0
                   : std::strtod(status.c_str() + at + std::strlen(key), nullptr);
    }
    double RssKiB() const { return StatusKiB("VmRSS:"); }
};

// The prefix's Wine server, which carries every pipe transfer: its pid comes from the
// bench script (KVD_BENCH_WINESERVER_PID); none when not given.
LinuxProcess WineServer() {
    const std::wstring pid = Dir(L"KVD_BENCH_WINESERVER_PID");
    if (pid.empty()) return LinuxProcess();
    LinuxProcess p{L"Z:\\proc\\" + pid};
    return p.CpuSeconds() >= 0 ? p : LinuxProcess();
}

struct Service {
    std::wstring name, dir;
    kvd::ScHandle scm, svc;

    std::wstring exe;

    // Milliseconds from the start request to RUNNING, once started.
    double startMs = 0;

    // A wrapped service running the test server with start; with an empty start, the
    // do-nothing service instead.
    Service(const std::wstring& n, const std::wstring& root, const std::wstring& start,
            const std::wstring& wrapper = std::wstring())
        : name(n), dir(root + L"\\" + n), exe(dir + L"\\" + n + L".exe") {
        CreateDirectoryW(dir.c_str(), nullptr);
        const std::wstring program = start.empty()     ? TestBin() + L"\\kvd_test_service.exe"
                                     : wrapper.empty() ? WrapperExe()
                                                       : wrapper;
        if (!CopyFileW(program.c_str(), exe.c_str(), FALSE)) Fail("cannot copy " + Narrow(program));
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
        const std::wstring binary = L"\"" + exe + (start.empty() ? L"\" service" : L"\" run");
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
    // Starts the service and hands out its process on the Linux side.
    LinuxProcess Start() {
        const double t0 = Now();
        if (!StartServiceW(svc.get(), 0, nullptr)) Fail("cannot start " + Narrow(name));
        DWORD pid = 0, state = 0;
        for (int i = 0; i < 20000 && (state = State(&pid)) != SERVICE_RUNNING; ++i) {
            if (state == SERVICE_STOPPED) Fail(Narrow(name) + " stopped while it started");
            Sleep(1);
        }
        if (state != SERVICE_RUNNING) Fail(Narrow(name) + " did not report RUNNING");
        startMs = 1000 * (Now() - t0);
        if (!pid) Fail(Narrow(name) + " has no process");
        LinuxProcess p = LinuxProcess::Find(exe);
        if (!p) Fail("no Linux process runs " + Narrow(exe));
        return p;
    }
};

// One run's duration and the Wine server's CPU meanwhile.
struct Timed {
    double seconds = 0, serverCpu = 0;
};

Timed DirectRun(const std::wstring& root, unsigned lines, int round) {
    const LinuxProcess wineServer = WineServer();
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
    const double s0 = wineServer ? wineServer.CpuSeconds() : 0;
    const double t0 = Now();
    if (!CreateProcessW(app.c_str(), &cmd[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                        nullptr, &si, &pi))
        Fail("cannot run cmd.exe");
    kvd::ProcessHandles p = kvd::ProcessHandles::From(pi);
    WaitForSingleObject(p.process.get(), INFINITE);
    Timed took;
    took.seconds = Now() - t0;
    if (wineServer) took.serverCpu = wineServer.CpuSeconds() - s0;
    LineCheck check(lines, "\r\n", "direct redirect");
    if (!ReadPieces(file, [&](const char* b, size_t n) { check.Feed(b, n); }))
        Fail("no direct output");
    check.End();
    DeleteFileW(file.c_str());
    return took;
}

// The ceiling of any capture through a pipe: the server's output drained by this program
// into nothing, a megabyte a read, with the wrapper's pipe size.
double DrainRun(unsigned lines) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    kvd::Handle read, write;
    if (!CreatePipe(read.put(), write.put(), &sa, 1 << 20)) Fail("cannot make a pipe");
    SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0);
    std::wstring cmd = L"\"" + ServerExe() + L"\" lines:" + std::to_wstring(lines) + L":" +
                       std::to_wstring(LineBytes);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    si.hStdOutput = write.get();
    si.hStdError = write.get();
    PROCESS_INFORMATION pi{};
    const double t0 = Now();
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr,
                        nullptr, &si, &pi))
        Fail("cannot run the server");
    kvd::ProcessHandles p = kvd::ProcessHandles::From(pi);
    write.reset();
    std::vector<char> buffer(1 << 20);
    unsigned long long total = 0;
    DWORD got = 0;
    while (ReadFile(read.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
           got > 0)
        total += got;
    WaitForSingleObject(p.process.get(), INFINITE);
    const double took = Now() - t0;
    if (total != static_cast<unsigned long long>(lines) * LineBytes)
        Fail("bare drain: " + std::to_string(total) + " bytes");
    return took;
}

void RunServerCommand(const std::wstring& args) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + ServerExe() + L"\" " + args;
    if (CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &si, &pi)) {
        kvd::ProcessHandles p = kvd::ProcessHandles::From(pi);
        WaitForSingleObject(p.process.get(), 10000);
    }
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// min / median / max, each with the format.
std::string Spread(const std::vector<double>& v, const char* format) {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    char text[96];
    std::snprintf(text, sizeof text,
                  (std::string(format) + " / " + format + " / " + format).c_str(), s.front(),
                  s[s.size() / 2], s.back());
    return text;
}

// One wrapped capture; the figures of the round.
struct Capture {
    double seconds = 0, cpuSeconds = 0, peakKiB = 0, serverCpu = 0, startMs = 0;
};

// The idle figures of one wrapper program in one round.
struct Idle {
    double cpuSeconds = 0, kiB = 0, startMs = 0;
};

// A wrapped service whose server only waits, measured for seconds from the Linux side.
class IdleService {
public:
    IdleService(const std::wstring& name, const std::wstring& root, const std::wstring& wrapper)
        : name_(name), svc_(name, root, L"serve " + name, wrapper) {
        process_ = svc_.Start();
        figures_.startMs = svc_.startMs;
        for (int i = 0; i < 2000 && !svc_.LogHas(L".out.log", "serving"); ++i) Sleep(10);
    }
    ~IdleService() {
        RunServerCommand(L"signal " + name_);
        svc_.WaitFor(SERVICE_STOPPED, 20000);
    }
    IdleService(const IdleService&) = delete;
    IdleService& operator=(const IdleService&) = delete;

    void BeginCpu() { cpu0_ = process_.CpuSeconds(); }
    void Sample() { rss_.push_back(process_.RssKiB()); }
    Idle Figures() {
        const double c1 = process_.CpuSeconds();
        figures_.cpuSeconds = c1 > cpu0_ ? c1 - cpu0_ : 0;
        figures_.kiB = rss_.empty() ? process_.RssKiB() : Median(rss_);
        return figures_;
    }

private:
    std::wstring name_;
    Service svc_;
    LinuxProcess process_;
    double cpu0_ = 0;
    std::vector<double> rss_;
    Idle figures_;
};

// A wrapper program measured, under service names of its own (its Linux process is found
// by them), with the figures of its rounds.
struct Wrapper {
    Wrapper(const char* l, const std::wstring& e, const std::wstring& n)
        : label(l), exe(e), name(n) {}
    const char* label;
    std::wstring exe, name;
    std::vector<double> rates, ratios, cpuShare, cpuPerMb, peaks, peakAbove, serverPerMb,
        floodStart, idleKiB, idleAbove, idleCpu, idleStart;
    size_t files = 0;
};

Capture WrappedRun(const std::wstring& root, unsigned lines, Wrapper& w) {
    Service svc(w.name, root, L"lines:" + std::to_wstring(lines) + L":" + std::to_wstring(LineBytes),
                w.exe);
    const LinuxProcess wrapper = svc.Start();
    const LinuxProcess wineServer = WineServer();
    Capture c;
    c.startMs = svc.startMs;
    double t0 = 0, c0 = 0, s0 = 0;
    for (;;) {
        const double rss = wrapper.RssKiB();
        if (t0) c.peakKiB = std::max(c.peakKiB, rss);
        if (!t0 && svc.LogHas(L".wrapper.log", "Starting Server.")) {
            t0 = Now();
            c0 = wrapper.CpuSeconds();
            if (wineServer) s0 = wineServer.CpuSeconds();
        }
        if (t0 && svc.LogHas(L".wrapper.log", "Service daemon process terminated.")) {
            c.seconds = Now() - t0;
            c.cpuSeconds = wrapper.CpuSeconds() - c0;
            if (wineServer) c.serverCpu = wineServer.CpuSeconds() - s0;
            break;
        }
        if (svc.State() == SERVICE_STOPPED) Fail("the service stopped before its server ended");
        Sleep(2);
    }
    if (!svc.WaitFor(SERVICE_STOPPED, 30000)) Fail("the service did not stop");
    LineCheck check(lines, "\r\r\n", "wrapper output log");
    w.files = CheckOutput(svc.dir, svc.name, check);
    for (const std::wstring& n : Find(svc.dir + L"\\" + svc.name + L".*.log"))
        DeleteFileW((svc.dir + L"\\" + n).c_str());
    for (const std::wstring& n : Find(svc.dir + L"\\" + svc.name + L".out_*.log"))
        DeleteFileW((svc.dir + L"\\" + n).c_str());
    return c;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const unsigned lines = argc > 1 ? std::wcstoul(argv[1], nullptr, 10) : 3000000;
    const DWORD idleSeconds = argc > 2 ? std::wcstoul(argv[2], nullptr, 10) : 10;
    const int rounds = argc > 3 ? std::max(1, _wtoi(argv[3])) : 7;
    wchar_t tmp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, tmp);
    // Named for this run alone: the wrapper's Linux process is found by this path.
    const std::wstring root = std::wstring(tmp) + L"kvdbench_capture_" +
                              std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::to_wstring(GetTickCount64());
    CreateDirectoryW(root.c_str(), nullptr);
    std::vector<Wrapper> wrappers;
    wrappers.emplace_back("wrapper", WrapperExe(), L"KvdBenchCapture");
    const std::wstring before = BeforeExe();
    if (!before.empty()) wrappers.emplace_back("earlier", before, L"KvdBenchBefore");
    std::printf("log-capture: %u lines of %u bytes, %d rounds\n", lines, LineBytes, rounds);
    for (const Wrapper& w : wrappers)
        std::printf("  %-8s %s\n", w.label, Narrow(w.exe).c_str());
    std::fflush(stdout);
    const bool withWineServer = bool(WineServer());

    // What a round costs besides its lines (process starts, the service's start): a round
    // of one line each way, so that it can be set against the rounds' times.
    std::printf("one line: direct %.0f ms", 1000 * DirectRun(root, 1, 0).seconds);
    for (Wrapper& w : wrappers)
        std::printf(", %s %.0f ms", w.label, 1000 * WrappedRun(root, 1, w).seconds);
    std::printf("\n");
    std::fflush(stdout);

    // Rounds alternate the ways, so that all meet the same machine load; medians are
    // compared. Each round ends with the idle figures: every wrapper with a server that
    // only waits, beside a service that does nothing.
    std::vector<double> directRates, directServerPerMb, againstEarlier, drainRatios;
    std::vector<double> nothingKiB, nothingStart;
    const double megabytes = double(lines) * LineBytes / 1e6;
    for (int round = 1; round <= rounds; ++round) {
        const Timed direct = DirectRun(root, lines, round);
        const double drain = DrainRun(lines);
        drainRatios.push_back(direct.seconds / drain);
        directRates.push_back(lines / direct.seconds);
        directServerPerMb.push_back(1000 * direct.serverCpu / megabytes);
        std::printf("round %d: direct %.3f s (Wine server CPU %.2f s), bare drain %.3f s", round,
                    direct.seconds, direct.serverCpu, drain);
        // The order of the wrappers changes from round to round.
        std::vector<double> peaksNow(wrappers.size());
        for (size_t k = 0; k < wrappers.size(); ++k) {
            const size_t i = (k + size_t(round)) % wrappers.size();
            Wrapper& w = wrappers[i];
            const Capture c = WrappedRun(root, lines, w);
            w.rates.push_back(lines / c.seconds);
            w.ratios.push_back(direct.seconds / c.seconds);
            w.cpuShare.push_back(100 * c.cpuSeconds / c.seconds);
            w.cpuPerMb.push_back(1000 * c.cpuSeconds / megabytes);
            w.peaks.push_back(c.peakKiB);
            w.serverPerMb.push_back(1000 * c.serverCpu / megabytes);
            w.floodStart.push_back(c.startMs);
            peaksNow[i] = c.peakKiB;
            std::printf("; %s %.3f s, ratio %.3f, CPU %.2f s, Wine server CPU %.2f s, peak %.0f KiB",
                        w.label, c.seconds, direct.seconds / c.seconds, c.cpuSeconds, c.serverCpu,
                        c.peakKiB);
        }
        if (wrappers.size() > 1)
            againstEarlier.push_back(wrappers[0].rates.back() / wrappers[1].rates.back());

        Service nothing(L"KvdBenchNothing", root, L"");
        const LinuxProcess base = nothing.Start();
        nothingStart.push_back(nothing.startMs);
        // Which wrapper starts first alternates too.
        std::vector<std::unique_ptr<IdleService>> idle(wrappers.size());
        for (size_t k = 0; k < wrappers.size(); ++k) {
            const size_t i = (k + size_t(round)) % wrappers.size();
            idle[i].reset(new IdleService(wrappers[i].name + L"Idle", root, wrappers[i].exe));
        }
        Sleep(2000);
        for (auto& s : idle) s->BeginCpu();
        std::vector<double> b;
        for (DWORD s = 0; s < idleSeconds; ++s) {
            Sleep(1000);
            for (auto& one : idle) one->Sample();
            b.push_back(base.RssKiB());
        }
        const double nothingMedian = b.empty() ? base.RssKiB() : Median(b);
        nothingKiB.push_back(nothingMedian);
        std::printf("; do-nothing %.0f KiB", nothingMedian);
        for (size_t i = 0; i < wrappers.size(); ++i) {
            Wrapper& w = wrappers[i];
            const Idle now = idle[i]->Figures();
            w.idleKiB.push_back(now.kiB);
            w.idleAbove.push_back(now.kiB - nothingMedian);
            w.idleCpu.push_back(1000 * now.cpuSeconds);
            w.idleStart.push_back(now.startMs);
            w.peakAbove.push_back(peaksNow[i] - nothingMedian);
            std::printf(", %s idle %.0f KiB, start %.0f ms", w.label, now.kiB, now.startMs);
        }
        idle.clear();
        std::printf("\n");
        std::fflush(stdout);
    }

    std::printf("direct redirect by cmd.exe:    %s lines/s\n", Spread(directRates, "%.0f").c_str());
    if (withWineServer)
        std::printf("  Wine server CPU per MB:      %s ms\n",
                    Spread(directServerPerMb, "%.1f").c_str());
    std::printf("bare drain of a pipe, ratio:   %s\n", Spread(drainRatios, "%.3f").c_str());
    std::printf("do-nothing service:            %s KiB working set, start %s ms\n",
                Spread(nothingKiB, "%.0f").c_str(), Spread(nothingStart, "%.0f").c_str());
    for (const Wrapper& w : wrappers) {
        std::printf("%s:\n", w.label);
        std::printf("  lines/s:                     %s, %zu output log files\n",
                    Spread(w.rates, "%.0f").c_str(), w.files);
        std::printf("  ratio to direct:             %s\n", Spread(w.ratios, "%.3f").c_str());
        std::printf("  CPU during capture:          %s %% of a core\n",
                    Spread(w.cpuShare, "%.0f").c_str());
        std::printf("  CPU per captured MB:         %s ms\n", Spread(w.cpuPerMb, "%.1f").c_str());
        if (withWineServer)
            std::printf("  Wine server CPU per MB:      %s ms\n",
                        Spread(w.serverPerMb, "%.1f").c_str());
        std::printf("  working set, server idle:    %s KiB, median %+.0f KiB above do-nothing\n",
                    Spread(w.idleKiB, "%.0f").c_str(), Median(w.idleAbove));
        std::printf("  peak of the flood:           %s KiB, median %+.0f KiB above do-nothing\n",
                    Spread(w.peaks, "%.0f").c_str(), Median(w.peakAbove));
        std::printf("  CPU while idle:              %s ms in %lu s (median %.2f %% of a core)\n",
                    Spread(w.idleCpu, "%.0f").c_str(), static_cast<unsigned long>(idleSeconds),
                    idleSeconds ? 0.1 * Median(w.idleCpu) / idleSeconds : 0.0);
        std::printf("  start to RUNNING:            %s ms idle server, %s ms flooding server\n",
                    Spread(w.idleStart, "%.0f").c_str(), Spread(w.floodStart, "%.0f").c_str());
    }
    if (!againstEarlier.empty())
        std::printf("wrapper/earlier lines/s:       %s\n", Spread(againstEarlier, "%.3f").c_str());
    std::printf("every line arrived once and in order\n");
    // The output is checked: leave no tens of megabytes behind.
    std::vector<std::wstring> dirs = {root, root + L"\\KvdBenchNothing"};
    for (const Wrapper& w : wrappers) {
        dirs.push_back(root + L"\\" + w.name);
        dirs.push_back(root + L"\\" + w.name + L"Idle");
    }
    for (const std::wstring& dir : dirs) {
        for (const std::wstring& n : Find(dir + L"\\*.*")) DeleteFileW((dir + L"\\" + n).c_str());
        if (dir != root) RemoveDirectoryW(dir.c_str());
    }
    RemoveDirectoryW(root.c_str());
    return 0;
}
