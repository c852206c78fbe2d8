// Output capture under the wrapper against a plain redirect, in the same run: a server
// writes N lines of B bytes as fast as it can, once as the wrapped service's server
// (lines into the output log, across rotations) and once with cmd.exe redirecting its
// output to a file, in alternating rounds. Prints lines per second for both and their
// ratio (min / median / max), the wrapper's CPU during the capture and while its server
// idles, its working set above a do-nothing service, with the server idle and at the
// peak of the flood, and the time from the start request to RUNNING; checks every line
// arrived once and in order. Every round also measures the idle figures, beside a
// do-nothing service started in the same round.
//   kvd_bench_log_capture.exe [LINES [IDLE_SECONDS [ROUNDS]]]
// KVD_BENCH_WRAPPER names another wrapper program to measure (an earlier build, say);
// KVD_BENCH_BEFORE names one whose idle figures and start time are measured in the same
// rounds, for a comparison in one run.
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

struct Service {
    std::wstring name, dir;
    kvd::ScHandle scm, svc;

    std::wstring exe;

    // Milliseconds from the start request to RUNNING, once started.
    double startMs = 0;

    // A wrapped service running the test server with start (the wrapper program given, or
    // the one measured); with an empty start, the do-nothing service instead.
    Service(const std::wstring& n, const std::wstring& root, const std::wstring& start,
            const std::wstring& wrapper = L"")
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
    double seconds = 0, cpuSeconds = 0, peakKiB = 0, startMs = 0;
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

Capture WrappedRun(const std::wstring& root, unsigned lines, size_t& files) {
    Service svc(L"KvdBenchCapture", root,
                L"lines:" + std::to_wstring(lines) + L":" + std::to_wstring(LineBytes));
    const LinuxProcess wrapper = svc.Start();
    Capture c;
    c.startMs = svc.startMs;
    double t0 = 0, c0 = 0;
    for (;;) {
        const double rss = wrapper.RssKiB();
        if (t0) c.peakKiB = std::max(c.peakKiB, rss);
        if (!t0 && svc.LogHas(L".wrapper.log", "Starting Server.")) {
            t0 = Now();
            c0 = wrapper.CpuSeconds();
        }
        if (t0 && svc.LogHas(L".wrapper.log", "Service daemon process terminated.")) {
            c.seconds = Now() - t0;
            c.cpuSeconds = wrapper.CpuSeconds() - c0;
            break;
        }
        if (svc.State() == SERVICE_STOPPED) Fail("the service stopped before its server ended");
        Sleep(2);
    }
    if (!svc.WaitFor(SERVICE_STOPPED, 30000)) Fail("the service did not stop");
    const std::string all = CollectOutput(svc.dir, svc.name, files);
    CheckLines(all, lines, "\r\r\n", "wrapper output log");
    for (const std::wstring& n : Find(svc.dir + L"\\" + svc.name + L".*.log"))
        DeleteFileW((svc.dir + L"\\" + n).c_str());
    for (const std::wstring& n : Find(svc.dir + L"\\" + svc.name + L".out_*.log"))
        DeleteFileW((svc.dir + L"\\" + n).c_str());
    return c;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const unsigned lines = argc > 1 ? std::wcstoul(argv[1], nullptr, 10) : 200000;
    const DWORD idleSeconds = argc > 2 ? std::wcstoul(argv[2], nullptr, 10) : 10;
    const int rounds = argc > 3 ? std::max(1, _wtoi(argv[3])) : 5;
    wchar_t tmp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, tmp);
    // Named for this run alone: the wrapper's Linux process is found by this path.
    const std::wstring root = std::wstring(tmp) + L"kvdbench_capture_" +
                              std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::to_wstring(GetTickCount64());
    CreateDirectoryW(root.c_str(), nullptr);
    std::printf("log-capture: %u lines of %u bytes, %d rounds, wrapper %s\n", lines, LineBytes,
                rounds, Narrow(WrapperExe()).c_str());
    std::fflush(stdout);

    // Rounds alternate the ways, so that all meet the same machine load; medians are
    // compared. Each round ends with the idle figures: the wrapper (and the earlier one, if
    // given) with a server that only waits, beside a service that does nothing.
    const std::wstring before = BeforeExe();
    std::vector<double> directRates, wrappedRates, ratios, cpuShare, cpuPerMb, peaks, peakAbove;
    std::vector<double> floodStart, nothingKiB, idleKiB, idleAbove, idleCpu, idleStart;
    std::vector<double> beforeKiB, beforeAbove, beforeCpu, beforeStart, nothingStart;
    size_t files = 0;
    const double megabytes = double(lines) * LineBytes / 1e6;
    for (int round = 1; round <= rounds; ++round) {
        const double direct = DirectRun(root, lines, round);
        const Capture c = WrappedRun(root, lines, files);
        directRates.push_back(lines / direct);
        wrappedRates.push_back(lines / c.seconds);
        ratios.push_back(direct / c.seconds);
        cpuShare.push_back(100 * c.cpuSeconds / c.seconds);
        cpuPerMb.push_back(1000 * c.cpuSeconds / megabytes);
        peaks.push_back(c.peakKiB);
        floodStart.push_back(c.startMs);

        Service nothing(L"KvdBenchNothing", root, L"");
        const LinuxProcess base = nothing.Start();
        nothingStart.push_back(nothing.startMs);
        // Which wrapper starts first alternates too.
        std::unique_ptr<IdleService> current, earlier;
        const bool beforeFirst = !before.empty() && round % 2 == 0;
        if (beforeFirst) earlier.reset(new IdleService(L"KvdBenchBefore", root, before));
        current.reset(new IdleService(L"KvdBenchIdle", root, L""));
        if (!before.empty() && !beforeFirst)
            earlier.reset(new IdleService(L"KvdBenchBefore", root, before));
        Sleep(2000);
        current->BeginCpu();
        if (earlier) earlier->BeginCpu();
        std::vector<double> b;
        for (DWORD i = 0; i < idleSeconds; ++i) {
            Sleep(1000);
            current->Sample();
            if (earlier) earlier->Sample();
            b.push_back(base.RssKiB());
        }
        const double nothingMedian = b.empty() ? base.RssKiB() : Median(b);
        const Idle now = current->Figures();
        nothingKiB.push_back(nothingMedian);
        idleKiB.push_back(now.kiB);
        idleAbove.push_back(now.kiB - nothingMedian);
        idleCpu.push_back(1000 * now.cpuSeconds);
        idleStart.push_back(now.startMs);
        peakAbove.push_back(c.peakKiB - nothingMedian);
        std::printf(
            "round %d: direct %.3f s, wrapper %.3f s, wrapper CPU %.2f s, peak %.0f KiB, "
            "idle %.0f KiB, do-nothing %.0f KiB, start %.0f ms",
            round, direct, c.seconds, c.cpuSeconds, c.peakKiB, now.kiB, nothingMedian, now.startMs);
        if (earlier) {
            const Idle then = earlier->Figures();
            beforeKiB.push_back(then.kiB);
            beforeAbove.push_back(then.kiB - nothingMedian);
            beforeCpu.push_back(1000 * then.cpuSeconds);
            beforeStart.push_back(then.startMs);
            std::printf(", earlier wrapper idle %.0f KiB, start %.0f ms", then.kiB, then.startMs);
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    std::printf("direct redirect by cmd.exe:    %s lines/s\n", Spread(directRates, "%.0f").c_str());
    std::printf("under the wrapper:             %s lines/s, %zu output log files\n",
                Spread(wrappedRates, "%.0f").c_str(), files);
    std::printf("ratio wrapper/direct:          %s\n", Spread(ratios, "%.3f").c_str());
    std::printf("wrapper CPU during capture:    %s %% of a core\n",
                Spread(cpuShare, "%.0f").c_str());
    std::printf("wrapper CPU per captured MB:   %s ms\n", Spread(cpuPerMb, "%.1f").c_str());
    std::printf("do-nothing service:            %s KiB working set, start %s ms\n",
                Spread(nothingKiB, "%.0f").c_str(), Spread(nothingStart, "%.0f").c_str());
    std::printf("wrapper, server idle:          %s KiB, median %+.0f KiB above it\n",
                Spread(idleKiB, "%.0f").c_str(), Median(idleAbove));
    std::printf("wrapper, peak of the flood:    %s KiB, median %+.0f KiB above it\n",
                Spread(peaks, "%.0f").c_str(), Median(peakAbove));
    std::printf("wrapper CPU while idle:        %s ms in %lu s (median %.2f %% of a core)\n",
                Spread(idleCpu, "%.0f").c_str(), static_cast<unsigned long>(idleSeconds),
                idleSeconds ? 0.1 * Median(idleCpu) / idleSeconds : 0.0);
    std::printf("wrapper start to RUNNING:      %s ms idle server, %s ms flooding server\n",
                Spread(idleStart, "%.0f").c_str(), Spread(floodStart, "%.0f").c_str());
    if (!before.empty()) {
        std::printf("earlier wrapper %s:\n", Narrow(before).c_str());
        std::printf("  server idle:                 %s KiB, median %+.0f KiB above it\n",
                    Spread(beforeKiB, "%.0f").c_str(), Median(beforeAbove));
        std::printf("  CPU while idle:              %s ms in %lu s\n",
                    Spread(beforeCpu, "%.0f").c_str(), static_cast<unsigned long>(idleSeconds));
        std::printf("  start to RUNNING:            %s ms idle server\n",
                    Spread(beforeStart, "%.0f").c_str());
    }
    std::printf("every line arrived once and in order\n");
    // The output is checked: leave no tens of megabytes behind.
    for (const wchar_t* sub : {L"", L"\\KvdBenchCapture", L"\\KvdBenchIdle", L"\\KvdBenchNothing",
                               L"\\KvdBenchBefore"}) {
        const std::wstring dir = root + sub;
        for (const std::wstring& n : Find(dir + L"\\*.*")) DeleteFileW((dir + L"\\" + n).c_str());
        if (*sub) RemoveDirectoryW(dir.c_str());
    }
    RemoveDirectoryW(root.c_str());
    return 0;
}
