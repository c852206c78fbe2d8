// Output capture under the wrapper against a plain redirect, in the same run: a server
// writes N lines of B bytes as fast as it can, once as the wrapped service's server
// (lines into the output log, across rotations) and once with cmd.exe redirecting its
// output to a file; besides, the server's output drained from a pipe into nothing by each of
// several readers, the best of which in a round is the ceiling of any capture through a pipe.
// Each run is timed from the moment its output is first seen to its end, with the lines
// already there taken off: its fixed start (process and service starts) is measured in the
// same run and taken out, so that the ratios are those of the steady flow (the start and its
// share of the run are printed too). While any run goes the driver looks at it in the same
// way (every 2 ms: a wrapper log read whole, the output's size, a process's status under
// /proc, a service's status): in a wrapped run these tell the run's start and end and the
// wrapper's peak working set, in the other ways they are stand-ins of the same kind, so
// every way meets the same load on the Wine server.
// Prints lines per second and the ratios (min / median / max), the wrapper's CPU and the Wine
// server's during the capture; then, every round, beside a do-nothing service started in the
// same round: the wrapper's working set with the server idle and at the peak of the flood,
// its CPU and wake-ups while its server idles (also with two extra logs configured), and
// the time from each start request to RUNNING with its ratio to the do-nothing service's.
// Checks that every line arrived once and in order.
//   kvd_bench_log_capture.exe [LINES [IDLE_SECONDS [ROUNDS]]]
// KVD_BENCH_WRAPPER names another wrapper program to measure; KVD_BENCH_BEFORE one to
// measure beside it in the same rounds (an earlier build, say), for a comparison in one run;
// KVD_BENCH_ELEMENTS, optional elements that the measured wrapper's services get and the
// earlier one's do not (the same program as both shows what the elements cost).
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

#include "win/shared_read.h"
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
    kvd::FileHandle f = kvd::OpenSharedRead(path);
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
                     " missing or out of order at byte " + std::to_string(offset_ + pos) + ": \"" +
                     tail_.substr(pos, 40) + "\"");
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
    kvd::FileHandle f = kvd::OpenSharedRead(path, FILE_FLAG_SEQUENTIAL_SCAN);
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
        if (!suffix.empty())
            header = "Log file: \"" + Narrow(path) + "\" created at " + suffix + ".";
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

// Elements (XML) that every measured wrapper's configuration gets besides its own, but not
// the earlier one's: the same program with and without optional elements, side by side.
std::wstring MeasuredElements() {
    wchar_t buf[4096] = {};
    const DWORD n = GetEnvironmentVariableW(L"KVD_BENCH_ELEMENTS", buf, 4096);
    return n < 4096 ? std::wstring(buf, n) : std::wstring();
}

// A whole small file such as those under /proc, whose size the directory does not tell.
bool ReadSmall(const std::wstring& path, std::string& bytes) {
    bytes.clear();
    kvd::FileHandle f = kvd::OpenSharedRead(path);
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
    // under a name of this run, so no other prefix's process matches), looked for in up to
    // passes passes over /proc, 10 ms apart. Only the processes made after the one numbered
    // after are read (the machine may run a thousand others), unless the numbers wrapped.
    static LinuxProcess Find(const std::wstring& exe, int passes, unsigned long after) {
        const std::string want = Narrow(exe);
        for (int pass = 0; pass < passes; ++pass) {
            if (pass) Sleep(10);
            WIN32_FIND_DATAW fd{};
            kvd::FindHandle h(FindFirstFileW(L"Z:\\proc\\*", &fd));
            if (!h) return LinuxProcess();
            const bool wrapped = LastPid() < after;
            do {
                if (fd.cFileName[0] < L'0' || fd.cFileName[0] > L'9') continue;
                if (!wrapped && std::wcstoul(fd.cFileName, nullptr, 10) <= after) continue;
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
        }
        return LinuxProcess();
    }

    // The number of the process that Linux made last (the end of /proc/loadavg).
    static unsigned long LastPid() {
        std::string load;
        if (!ReadSmall(L"Z:\\proc\\loadavg", load)) return 0;
        const size_t at = load.rfind(' ');
        return at == std::string::npos ? 0 : std::strtoul(load.c_str() + at + 1, nullptr, 10);
    }

    // User and system CPU time in seconds (fields 14 and 15 of stat, in ticks of 1/100 s,
    // the USER_HZ of every Linux on this hardware; the threads that ended are in it); -1 when
    // the process is gone.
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

    // The CPU time in nanoseconds and the number of times a thread was put on a CPU (its
    // wake-ups), summed over the process's live threads (task\*\schedstat): far finer than
    // the ticks of stat, for a process that does almost nothing.
    bool Scheduled(double& cpuNs, double& runs) const {
        cpuNs = runs = 0;
        WIN32_FIND_DATAW fd{};
        kvd::FindHandle h(FindFirstFileW((proc + L"\\task\\*").c_str(), &fd));
        if (!h) return false;
        bool any = false;
        do {
            if (fd.cFileName[0] < L'0' || fd.cFileName[0] > L'9') continue;
            std::string s;
            if (!ReadSmall(proc + L"\\task\\" + fd.cFileName + L"\\schedstat", s)) continue;
            char* p = nullptr;
            const double ns = std::strtod(s.c_str(), &p);
            std::strtod(p, &p);  // time spent waiting to run
            cpuNs += ns;
            runs += std::strtod(p, nullptr);
            any = true;
        } while (FindNextFileW(h.get(), &fd));
        return any;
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

// This program's own Linux process, the stand-in that the driver looks at when no process
// of the run is known.
LinuxProcess Self() { return LinuxProcess{L"Z:\\proc\\self"}; }

// The prefix's Wine server, which carries every pipe transfer: its pid comes from the
// bench script (KVD_BENCH_WINESERVER_PID); none when not given.
LinuxProcess WineServer() {
    const std::wstring pid = Dir(L"KVD_BENCH_WINESERVER_PID");
    if (pid.empty()) return LinuxProcess();
    LinuxProcess p{L"Z:\\proc\\" + pid};
    return p.CpuSeconds() >= 0 ? p : LinuxProcess();
}

DWORD QueryState(SC_HANDLE svc, DWORD* pid = nullptr) {
    SERVICE_STATUS_PROCESS sp{};
    DWORD needed = 0;
    if (!svc || !QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&sp),
                                      sizeof sp, &needed))
        return 0;
    if (pid) *pid = sp.dwProcessId;
    return sp.dwCurrentState;
}

const char* const StartMark = "Starting Server.";
const char* const EndMark = "Service daemon process terminated.";
// Every run is looked at every LookEveryMs (KVD_BENCH_LOOK_MS sets another period, to see
// what the looking costs).
DWORD LookEveryMs = 2;

// The driver's look at a run, on a thread of its own, the same in every way of capturing:
// every LookEveryMs a log read whole, the size of the run's output, the status of a process
// under /proc and the status of a service. It notes when the log first shows the server's
// start and its end (a wrapper log does), when output was first seen and how much, with the
// CPU of that process and of the Wine server at that moment (the steady flow is measured
// from there), the largest working set of the process while the output flows, and whether
// the service stopped after it ran. The output's size is that of a file, or a count that
// the reader keeps (the file is looked at all the same).
class Observer {
public:
    Observer(const std::wstring& log, const std::wstring& output, SC_HANDLE service,
             const volatile LONG* counted = nullptr)
        : log_(log),
          output_(output),
          service_(service),
          counted_(counted),
          process_(Self()),
          wineServer_(WineServer()),
          done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        InitializeCriticalSection(&lock_);
        thread_.reset(CreateThread(nullptr, 0, &Observer::Loop, this, 0, nullptr));
        if (!thread_ || !done_) Fail("cannot start the observer");
    }
    ~Observer() {
        InterlockedExchange(&quit_, 1);
        WaitForSingleObject(thread_.get(), INFINITE);
        DeleteCriticalSection(&lock_);
    }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    // From now on the status read is that of p (when found).
    void Watch(const LinuxProcess& p) {
        if (!p) return;
        EnterCriticalSection(&lock_);
        process_ = p;
        watching_ = true;
        LeaveCriticalSection(&lock_);
    }
    // Waits until the log has shown the end, or the service stopped after it ran: true for
    // the end.
    bool WaitEnd(DWORD ms) {
        WaitForSingleObject(done_.get(), ms);
        return Get(ended_) > 0;
    }
    // When the look that first found the start mark, the end mark, the output began (0:
    // not seen).
    double Started() { return Get(started_); }
    double Ended() { return Get(ended_); }
    double First() { return Get(first_); }
    double FirstBytes() { return Get(firstBytes_); }
    // CPU seconds of the process watched and of the Wine server when the output was first
    // seen; -1 when not known then.
    double FirstCpu() { return Get(firstCpu_); }
    double FirstServerCpu() { return Get(firstServerCpu_); }
    double PeakKiB() { return Get(peakKiB_); }

private:
    static DWORD WINAPI Loop(void* self) {
        static_cast<Observer*>(self)->Run();
        return 0;
    }
    double Get(const double& v) {
        EnterCriticalSection(&lock_);
        const double copy = v;
        LeaveCriticalSection(&lock_);
        return copy;
    }
    void Run() {
        bool ran = false;
        std::string bytes;
        while (!InterlockedCompareExchange(&quit_, 0, 0)) {
            const double t = Now();
            const bool read = ReadAll(log_, bytes);
            WIN32_FILE_ATTRIBUTE_DATA a{};
            double size = GetFileAttributesExW(output_.c_str(), GetFileExInfoStandard, &a)
                              ? double(a.nFileSizeHigh) * 4294967296.0 + a.nFileSizeLow
                              : 0;
            if (counted_) size = double(*counted_);
            const double seen = Now();
            EnterCriticalSection(&lock_);
            const LinuxProcess p = process_;
            const bool watching = watching_;
            const bool firstNow = !first_ && size > 0;
            if (firstNow) {
                first_ = seen;
                firstBytes_ = size;
            }
            if (read && !started_ && bytes.find(StartMark) != std::string::npos) started_ = t;
            if (read && started_ && !ended_ && bytes.find(EndMark) != std::string::npos) {
                ended_ = t;
                SetEvent(done_.get());
            }
            const bool flowing = first_ > 0 && !ended_;
            LeaveCriticalSection(&lock_);
            if (firstNow) {
                const double cpu = p.CpuSeconds();
                const double server = wineServer_ ? wineServer_.CpuSeconds() : 0;
                EnterCriticalSection(&lock_);
                firstCpu_ = watching ? cpu : -1;
                firstServerCpu_ = server;
                LeaveCriticalSection(&lock_);
            }
            const double rss = p.RssKiB();
            if (watching && flowing) {
                EnterCriticalSection(&lock_);
                peakKiB_ = std::max(peakKiB_, rss);
                LeaveCriticalSection(&lock_);
            }
            const DWORD state = QueryState(service_);
            if (state && state != SERVICE_STOPPED) ran = true;
            if (ran && state == SERVICE_STOPPED) SetEvent(done_.get());
            Sleep(LookEveryMs);
        }
    }

    const std::wstring log_, output_;
    const SC_HANDLE service_;
    const volatile LONG* counted_;
    LinuxProcess process_;
    const LinuxProcess wineServer_;
    bool watching_ = false;
    double started_ = 0, ended_ = 0, first_ = 0, firstBytes_ = 0, firstCpu_ = -1,
           firstServerCpu_ = 0, peakKiB_ = 0;
    volatile LONG quit_ = 0;
    CRITICAL_SECTION lock_;
    kvd::Handle done_, thread_;
};

// What the driver looks at in a run that is not wrapped: a wrapper log of an earlier run
// (never changing, so its marks tell nothing) and a service that is never started.
struct StandIns {
    std::wstring log;
    SC_HANDLE service = nullptr;
};

struct Service {
    std::wstring name, dir;
    kvd::ScHandle scm, svc;

    std::wstring exe;

    // Milliseconds from the start request to RUNNING, once started.
    double startMs = 0;

    // A wrapped service running the test server with start, extra elements of its service
    // configuration besides; with an empty start, the do-nothing service instead.
    Service(const std::wstring& n, const std::wstring& root, const std::wstring& start,
            const std::wstring& wrapper = std::wstring(),
            const std::wstring& extra = std::wstring())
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
                                 L"<logpath>" + dir + L"</logpath>" + extra +
                                 (start.empty() || program == BeforeExe() ? L"" : MeasuredElements()) +
                                 L"</service></configuration>";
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

    DWORD State(DWORD* pid = nullptr) { return QueryState(svc.get(), pid); }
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
        const unsigned long after = LinuxProcess::LastPid();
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
        LinuxProcess p = LinuxProcess::Find(exe, 200, after);
        if (!p) Fail("no Linux process runs " + Narrow(exe));
        return p;
    }
};

// One run, timed from its request (t0) to its end: the flow is measured from the moment its
// output was first seen, with that many bytes there already, to the end, which takes out
// the run's fixed start (process and service starts); the CPU of the wrapper and of the Wine
// server in the same span; for a wrapped run also the start mark's time (the span the
// benchmark timed before its start was taken out), the peak working set of the wrapper
// during the flow and the time from the start request to RUNNING.
struct Timed {
    double t0 = 0, first = 0, end = 0, firstBytes = 0, bytesPerLine = LineBytes;
    double cpuSeconds = -1, serverCpu = 0, peakKiB = 0, startMs = 0, startMark = 0;

    double Flow() const { return std::max(end - first, 1e-3); }
    double FlowLines(unsigned lines) const { return lines - firstBytes / bytesPerLine; }
    double Rate(unsigned lines) const { return FlowLines(lines) / Flow(); }
    double StartMs() const { return 1000 * (first - t0); }
    double StartShare() const { return 100 * (first - t0) / (end - t0); }
    // The whole run as the benchmark timed it before: a wrapped run from its start mark.
    double AsRun() const { return end - (startMark ? startMark : t0); }
    // What the observer saw of the output's start, into this run's figures.
    void Take(Observer& look, const LinuxProcess& wineServer) {
        first = look.First();
        firstBytes = look.FirstBytes();
        if (!first) Fail("no output seen during the run (looked at too seldom?)");
        if (wineServer) serverCpu = wineServer.CpuSeconds() - look.FirstServerCpu();
    }
};

Timed DirectRun(const std::wstring& root, unsigned lines, const StandIns& stand) {
    const LinuxProcess wineServer = WineServer();
    const std::wstring file = root + L"\\direct.txt";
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
    DeleteFileW(file.c_str());
    Timed took;
    {
        Observer look(stand.log, file, stand.service);
        const unsigned long after = LinuxProcess::LastPid();
        took.t0 = Now();
        if (!CreateProcessW(app.c_str(), &cmd[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                            nullptr, nullptr, &si, &pi))
            Fail("cannot run cmd.exe");
        kvd::ProcessHandles p = kvd::ProcessHandles::From(pi);
        // One pass over /proc for the server, as a wrapped run looks for its wrapper.
        look.Watch(LinuxProcess::Find(ServerExe(), 1, after));
        WaitForSingleObject(p.process.get(), INFINITE);
        took.end = Now();
        took.Take(look, wineServer);
    }
    LineCheck check(lines, "\r\n", "direct redirect");
    if (!ReadPieces(file, [&](const char* b, size_t n) { check.Feed(b, n); }))
        Fail("no direct output");
    check.End();
    DeleteFileW(file.c_str());
    return took;
}

// The readers that drain the server's output from a pipe into nothing; the best of them in
// a round is the ceiling of any capture through a pipe.
enum class Drain { Sync1M, Sync64K, SmallPipe, Overlapped2, TwoPipes };
struct DrainDesign {
    Drain kind;
    const char* name;
};
const DrainDesign DrainDesigns[] = {
    {Drain::Sync1M, "1 MiB pipe, 1 MiB reads"},
    {Drain::Sync64K, "64 KiB pipe, 64 KiB reads"},
    {Drain::SmallPipe, "default pipe, 1 MiB reads"},
    {Drain::Overlapped2, "two overlapped reads in flight"},
    {Drain::TwoPipes, "out and err pipes, one thread"},
};
const size_t DrainCount = sizeof DrainDesigns / sizeof DrainDesigns[0];

// An overlapped inbound pipe of size bytes (the reader's end) and its synchronous,
// inheritable write end.
void OverlappedPipe(kvd::FileHandle& read, kvd::Handle& write, DWORD size) {
    static LONG serial = 0;
    const std::wstring name = L"\\\\.\\pipe\\KvdBenchDrain." +
                              std::to_wstring(GetCurrentProcessId()) + L"." +
                              std::to_wstring(InterlockedIncrement(&serial));
    read.reset(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, size, 0, nullptr));
    if (!read) Fail("cannot make a named pipe");
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE w = CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &sa,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (w == INVALID_HANDLE_VALUE) Fail("cannot open the named pipe");
    write.reset(w);
}

// An overlapped read of one pipe into a buffer of its own.
struct Pending {
    HANDLE pipe = nullptr;
    std::vector<char> buffer;
    kvd::Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED ov{};
    bool busy = false;

    // Starts the next read; false at the end of data.
    bool Start() {
        ov = OVERLAPPED{};
        ov.hEvent = event.get();
        busy = ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &ov) ||
               GetLastError() == ERROR_IO_PENDING;
        return busy;
    }
    // The bytes of the read once it completed (waiting for it); 0 at the end of data.
    DWORD Finish() {
        DWORD got = 0;
        busy = false;
        return GetOverlappedResult(pipe, &ov, &got, TRUE) ? got : 0;
    }
};

Timed DrainRun(unsigned lines, Drain kind, const StandIns& stand) {
    const LinuxProcess wineServer = WineServer();
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    kvd::Handle read, write, errWrite;
    kvd::FileHandle oRead, oErr;
    switch (kind) {
        case Drain::Sync1M:
        case Drain::Sync64K:
        case Drain::SmallPipe: {
            const DWORD size = kind == Drain::Sync1M    ? 1 << 20
                               : kind == Drain::Sync64K ? 64 << 10
                                                        : 0;
            if (!CreatePipe(read.put(), write.put(), &sa, size)) Fail("cannot make a pipe");
            SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0);
            break;
        }
        case Drain::Overlapped2:
            OverlappedPipe(oRead, write, 1 << 20);
            break;
        case Drain::TwoPipes:
            OverlappedPipe(oRead, write, 1 << 20);
            OverlappedPipe(oErr, errWrite, 1 << 20);
            break;
    }
    std::wstring cmd = L"\"" + ServerExe() + L"\" lines:" + std::to_wstring(lines) + L":" +
                       std::to_wstring(LineBytes);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    si.hStdOutput = write.get();
    si.hStdError = errWrite ? errWrite.get() : write.get();
    PROCESS_INFORMATION pi{};
    // The bytes drained so far, for the observer (which looks at the stand-in log's size
    // too, as it looks at the output file of the other ways).
    volatile LONG counted = 0;
    unsigned long long total = 0;
    const auto add = [&](DWORD got) {
        total += got;
        InterlockedExchange(&counted, LONG(std::min<unsigned long long>(total, 0x7fffffff)));
    };
    Timed took;
    Observer look(stand.log, stand.log, stand.service, &counted);
    const unsigned long after = LinuxProcess::LastPid();
    took.t0 = Now();
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr,
                        nullptr, &si, &pi))
        Fail("cannot run the server");
    kvd::ProcessHandles p = kvd::ProcessHandles::From(pi);
    write.reset();
    errWrite.reset();
    look.Watch(LinuxProcess::Find(ServerExe(), 1, after));
    switch (kind) {
        case Drain::Sync1M:
        case Drain::Sync64K:
        case Drain::SmallPipe: {
            std::vector<char> buffer(kind == Drain::Sync64K ? 64 << 10 : 1 << 20);
            DWORD got = 0;
            while (ReadFile(read.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                            nullptr) &&
                   got > 0)
                add(got);
            break;
        }
        case Drain::Overlapped2: {
            // Two reads queued, taken in turn: the pipe always has a reader while the other
            // buffer is handed on.
            Pending reads[2];
            for (Pending& r : reads) {
                r.pipe = oRead.get();
                r.buffer.resize(1 << 20);
            }
            reads[0].Start();
            reads[1].Start();
            for (size_t i = 0;; i ^= 1) {
                if (!reads[i].busy) break;
                const DWORD got = reads[i].Finish();
                if (!got) break;
                add(got);
                reads[i].Start();
            }
            for (Pending& r : reads)
                if (r.busy) {
                    CancelIoEx(r.pipe, &r.ov);
                    add(r.Finish());
                }
            break;
        }
        case Drain::TwoPipes: {
            // The wrapper's shape: one read in flight on each pipe, one thread waiting for
            // either.
            Pending reads[2];
            reads[0].pipe = oErr.get();
            reads[1].pipe = oRead.get();
            for (Pending& r : reads) {
                r.buffer.resize(1 << 20);
                r.Start();
            }
            for (;;) {
                HANDLE events[2];
                Pending* which[2];
                DWORD count = 0;
                for (Pending& r : reads)
                    if (r.busy) {
                        events[count] = r.event.get();
                        which[count++] = &r;
                    }
                if (!count) break;
                const DWORD w = WaitForMultipleObjects(count, events, FALSE, INFINITE);
                if (w >= WAIT_OBJECT_0 + count) Fail("waiting for the pipes failed");
                Pending& r = *which[w - WAIT_OBJECT_0];
                const DWORD got = r.Finish();
                if (got) {
                    add(got);
                    r.Start();
                }
            }
            break;
        }
    }
    WaitForSingleObject(p.process.get(), INFINITE);
    took.end = Now();
    took.Take(look, wineServer);
    if (total != static_cast<unsigned long long>(lines) * LineBytes)
        Fail("drain: " + std::to_string(total) + " bytes");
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
    if (v.empty()) return "-";
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    char text[160];
    std::snprintf(text, sizeof text,
                  (std::string(format) + " / " + format + " / " + format).c_str(), s.front(),
                  s[s.size() / 2], s.back());
    return text;
}

// A service, measured for seconds from the Linux side while its server (if any) waits.
class IdleService {
public:
    IdleService(const std::wstring& name, const std::wstring& root, const std::wstring& wrapper,
                const std::wstring& extra = std::wstring())
        : name_(name),
          wrapped_(!wrapper.empty()),
          svc_(name, root, wrapped_ ? L"serve " + name : L"", wrapper, extra) {}
    ~IdleService() {
        if (wrapped_) RunServerCommand(L"signal " + name_);
        svc_.WaitFor(SERVICE_STOPPED, 20000);
    }
    IdleService(const IdleService&) = delete;
    IdleService& operator=(const IdleService&) = delete;

    const std::wstring& Dir() const { return svc_.dir; }
    void Start() {
        process_ = svc_.Start();
        for (int i = 0; wrapped_ && i < 2000 && !svc_.LogHas(L".out.log", "serving"); ++i)
            Sleep(10);
    }
    double StartMs() const { return svc_.startMs; }
    void BeginCpu() {
        t0_ = Now();
        if (!process_.Scheduled(ns0_, runs0_)) Fail("cannot read the threads of " + Narrow(name_));
    }
    void Sample() { rss_.push_back(process_.RssKiB()); }
    // The working set (median of the samples), and since BeginCpu the CPU in milliseconds
    // and the wake-ups per second.
    void Figures(double& kiB, double& cpuMs, double& wakeups) {
        double ns1 = 0, runs1 = 0;
        if (!process_.Scheduled(ns1, runs1)) Fail("cannot read the threads of " + Narrow(name_));
        const double seconds = Now() - t0_;
        cpuMs = ns1 > ns0_ ? (ns1 - ns0_) / 1e6 : 0;
        wakeups = runs1 > runs0_ && seconds > 0 ? (runs1 - runs0_) / seconds : 0;
        kiB = rss_.empty() ? process_.RssKiB() : Median(rss_);
    }

private:
    std::wstring name_;
    bool wrapped_;
    Service svc_;
    LinuxProcess process_;
    double t0_ = 0, ns0_ = 0, runs0_ = 0;
    std::vector<double> rss_;
};

// A wrapper program measured, under service names of its own (its Linux process is found
// by them), with the figures of its rounds.
struct Wrapper {
    Wrapper(const char* l, const std::wstring& e, const std::wstring& n)
        : label(l), exe(e), name(n) {}
    const char* label;
    std::wstring exe, name;
    std::vector<double> rates, rawRates, ratios, rawRatios, toCeiling, startCost, startShare,
        cpuShare, cpuPerMb, peaks, peakAbove, serverPerMb, floodStart, floodStartRatio, idleKiB,
        idleAbove, idleCpu, idleWakeups, idleStart, idleStartRatio, logsKiB, logsCpu, logsWakeups,
        logsStart, logsStartRatio;
    size_t files = 0;
};

Timed WrappedRun(const std::wstring& root, unsigned lines, Wrapper& w) {
    Service svc(w.name, root,
                L"lines:" + std::to_wstring(lines) + L":" + std::to_wstring(LineBytes), w.exe);
    const LinuxProcess wineServer = WineServer();
    Timed c;
    c.bytesPerLine = LineBytes + 1;  // the log's line end is CR CR LF
    {
        Observer look(svc.Log(L".wrapper.log"), svc.Log(L".out.log"), svc.svc.get());
        c.t0 = Now();
        const LinuxProcess wrapper = svc.Start();
        look.Watch(wrapper);
        if (!look.WaitEnd(600000)) Fail("the service stopped before its server ended");
        c.end = look.Ended();
        const double cpu = wrapper.CpuSeconds();
        c.Take(look, wineServer);
        if (look.FirstCpu() >= 0) c.cpuSeconds = cpu - look.FirstCpu();
        c.startMark = look.Started();
        c.peakKiB = look.PeakKiB();
        c.startMs = svc.startMs;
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
    const std::wstring lookMs = Dir(L"KVD_BENCH_LOOK_MS");
    if (!lookMs.empty()) LookEveryMs = std::max(1ul, std::wcstoul(lookMs.c_str(), nullptr, 10));
    if (lines < 100000) Fail("LINES must be 100000 or more, for a flow to be seen");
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
    std::printf("log-capture: %u lines of %u bytes, %d rounds; every run looked at every %lu ms\n",
                lines, LineBytes, rounds, static_cast<unsigned long>(LookEveryMs));
    for (const Wrapper& w : wrappers) std::printf("  %-8s %s\n", w.label, Narrow(w.exe).c_str());
    if (!MeasuredElements().empty())
        std::printf("  the wrapper's services also with %s\n", Narrow(MeasuredElements()).c_str());
    std::fflush(stdout);
    const bool withWineServer = bool(WineServer());
    if (Self().RssKiB() <= 0) Fail("cannot read Z:\\proc\\self\\status");

    // The stand-ins looked at beside the runs that are not wrapped: a service that is never
    // started, and the wrapper log of a first wrapped run of one line (which also takes the
    // first runs' costs in a fresh prefix, as does a first direct run).
    Service observed(L"KvdBenchObserved", root, L"");
    StandIns stand;
    stand.service = observed.svc.get();
    stand.log = root + L"\\observed.wrapper.log";
    {
        Service first(wrappers[0].name, root, L"lines:1:" + std::to_wstring(LineBytes),
                      wrappers[0].exe);
        first.Start();
        if (!first.WaitFor(SERVICE_STOPPED, 30000)) Fail("the first service did not stop");
        std::string log;
        if (!ReadAll(first.Log(L".wrapper.log"), log) || log.find(EndMark) == std::string::npos)
            Fail("the first wrapped run wrote no wrapper log");
        WriteAll(stand.log, log);
        for (const std::wstring& n : Find(first.dir + L"\\" + first.name + L".*.log"))
            DeleteFileW((first.dir + L"\\" + n).c_str());
    }
    DirectRun(root, lines, stand);

    // Rounds alternate the ways, so that all meet the same machine load. Each round ends
    // with the idle figures: every wrapper with a server that only waits, with and without
    // two extra logs, beside a service that does nothing, all started in the same round.
    std::vector<double> directRates, directRawRates, directStart, directShare, directServerPerMb;
    std::vector<double> ceilingRatios, againstEarlier;
    std::vector<std::vector<double>> drainRatios(DrainCount), drainStart(DrainCount);
    std::vector<int> drainBest(DrainCount, 0);
    std::vector<double> nothingKiB, nothingStart, nothingCpu, nothingWakeups;
    int cpuUnknown = 0;
    for (int round = 1; round <= rounds; ++round) {
        const Timed direct = DirectRun(root, lines, stand);
        const double directRate = direct.Rate(lines);
        directRates.push_back(directRate);
        directRawRates.push_back(lines / direct.AsRun());
        directStart.push_back(direct.StartMs());
        directShare.push_back(direct.StartShare());
        directServerPerMb.push_back(1000 * direct.serverCpu /
                                    (direct.FlowLines(lines) * LineBytes / 1e6));
        std::printf(
            "round %d: direct %.3f s as run, start %.0f ms (%.1f %%), flow %.3f s, %.0f "
            "lines/s, Wine server CPU %.2f s\n",
            round, direct.AsRun(), direct.StartMs(), direct.StartShare(), direct.Flow(), directRate,
            direct.serverCpu);
        // The drains, in an order that changes from round to round.
        std::vector<double> drains(DrainCount);
        std::printf("  drains, flow against direct:");
        for (size_t k = 0; k < DrainCount; ++k) {
            const size_t i = (k + size_t(round)) % DrainCount;
            const Timed d = DrainRun(lines, DrainDesigns[i].kind, stand);
            drains[i] = d.Rate(lines);
            drainRatios[i].push_back(drains[i] / directRate);
            drainStart[i].push_back(d.StartMs());
        }
        for (size_t i = 0; i < DrainCount; ++i)
            std::printf("%s %.3f", i ? "," : "", drains[i] / directRate);
        const size_t best = size_t(std::max_element(drains.begin(), drains.end()) - drains.begin());
        const double ceiling = drains[best];
        ++drainBest[best];
        ceilingRatios.push_back(ceiling / directRate);
        std::printf(" (ceiling: %s)\n", DrainDesigns[best].name);
        // The order of the wrappers changes from round to round.
        for (size_t k = 0; k < wrappers.size(); ++k) {
            const size_t i = (k + size_t(round)) % wrappers.size();
            Wrapper& w = wrappers[i];
            const Timed c = WrappedRun(root, lines, w);
            const double rate = c.Rate(lines);
            const double flowMb = c.FlowLines(lines) * LineBytes / 1e6;
            w.rates.push_back(rate);
            w.rawRates.push_back(lines / c.AsRun());
            w.ratios.push_back(rate / directRate);
            w.rawRatios.push_back(direct.AsRun() / c.AsRun());
            w.toCeiling.push_back(rate / ceiling);
            w.startCost.push_back(c.StartMs());
            w.startShare.push_back(c.StartShare());
            if (c.cpuSeconds >= 0) {
                w.cpuShare.push_back(100 * c.cpuSeconds / c.Flow());
                w.cpuPerMb.push_back(1000 * c.cpuSeconds / flowMb);
            } else {
                ++cpuUnknown;
            }
            w.peaks.push_back(c.peakKiB);
            w.serverPerMb.push_back(1000 * c.serverCpu / flowMb);
            w.floodStart.push_back(c.startMs);
            std::printf(
                "  %s: %.3f s as run (from its start mark), start %.0f ms (%.1f %%), flow "
                "%.3f s, ratio to direct %.3f (as run %.3f), to the ceiling %.3f, CPU "
                "%.2f s, Wine server CPU %.2f s, peak %.0f KiB\n",
                w.label, c.AsRun(), c.StartMs(), c.StartShare(), c.Flow(), rate / directRate,
                direct.AsRun() / c.AsRun(), rate / ceiling, c.cpuSeconds, c.serverCpu, c.peakKiB);
        }
        if (wrappers.size() > 1)
            againstEarlier.push_back(wrappers[0].rates.back() / wrappers[1].rates.back());
        std::fflush(stdout);

        // Idle: the do-nothing service, then every wrapper plain and with two extra logs
        // (files that its server would write, far below their cutoff); in even rounds the
        // do-nothing service starts last.
        std::vector<std::unique_ptr<IdleService>> idle;
        idle.emplace_back(new IdleService(L"KvdBenchNothing", root, L""));
        for (const Wrapper& w : wrappers) {
            idle.emplace_back(new IdleService(w.name + L"Idle", root, w.exe));
            const std::wstring dir = root + L"\\" + w.name + L"Logs";
            std::wstring extra;
            for (int n = 1; n <= 2; ++n) {
                const std::wstring file = dir + L"\\extra" + std::to_wstring(n) + L".log";
                extra += L"<logfile" + std::to_wstring(n) + L"path>" + file + L"</logfile" +
                         std::to_wstring(n) + L"path><logfile" + std::to_wstring(n) +
                         L"sizecutoff>10485760</logfile" + std::to_wstring(n) + L"sizecutoff>";
            }
            idle.emplace_back(new IdleService(w.name + L"Logs", root, w.exe, extra));
            for (int n = 1; n <= 2; ++n)
                WriteAll(dir + L"\\extra" + std::to_wstring(n) + L".log", "a line\r\n");
        }
        for (size_t k = 0; k < idle.size(); ++k) {
            const size_t i = round % 2 ? k : (k + 1) % idle.size();
            idle[i]->Start();
        }
        Sleep(2000);
        for (auto& s : idle) s->BeginCpu();
        for (DWORD s = 0; s < idleSeconds; ++s) {
            Sleep(1000);
            for (auto& one : idle) one->Sample();
        }
        double kiB = 0, cpuMs = 0, wakeups = 0;
        idle[0]->Figures(kiB, cpuMs, wakeups);
        const double nothing = kiB, nothingMs = idle[0]->StartMs();
        nothingKiB.push_back(kiB);
        nothingStart.push_back(nothingMs);
        nothingCpu.push_back(cpuMs);
        nothingWakeups.push_back(wakeups);
        std::printf(
            "  idle %lu s: do-nothing %.0f KiB, CPU %.1f ms, %.1f wake-ups/s, start %.0f ms",
            static_cast<unsigned long>(idleSeconds), kiB, cpuMs, wakeups, nothingMs);
        for (size_t i = 0; i < wrappers.size(); ++i) {
            Wrapper& w = wrappers[i];
            IdleService& plain = *idle[1 + 2 * i];
            IdleService& logs = *idle[2 + 2 * i];
            plain.Figures(kiB, cpuMs, wakeups);
            w.idleKiB.push_back(kiB);
            w.idleAbove.push_back(kiB - nothing);
            w.idleCpu.push_back(cpuMs);
            w.idleWakeups.push_back(wakeups);
            w.idleStart.push_back(plain.StartMs());
            w.idleStartRatio.push_back(plain.StartMs() / nothingMs);
            w.peakAbove.push_back(w.peaks.back() - nothing);
            w.floodStartRatio.push_back(w.floodStart.back() / nothingMs);
            std::printf("; %s %.0f KiB, CPU %.1f ms, %.1f wake-ups/s, start %.0f ms (x%.2f)",
                        w.label, kiB, cpuMs, wakeups, plain.StartMs(), plain.StartMs() / nothingMs);
            logs.Figures(kiB, cpuMs, wakeups);
            w.logsKiB.push_back(kiB);
            w.logsCpu.push_back(cpuMs);
            w.logsWakeups.push_back(wakeups);
            w.logsStart.push_back(logs.StartMs());
            w.logsStartRatio.push_back(logs.StartMs() / nothingMs);
            std::printf(
                "; with two extra logs %.0f KiB, CPU %.1f ms, %.1f wake-ups/s, start %.0f "
                "ms (x%.2f)",
                kiB, cpuMs, wakeups, logs.StartMs(), logs.StartMs() / nothingMs);
        }
        idle.clear();
        std::printf("\n");
        std::fflush(stdout);
    }

    const double idleScale = idleSeconds ? 100.0 / (1000.0 * idleSeconds) : 0;  // ms to % of a core
    std::printf(
        "flow: from the output first seen to the run's end (the start before it is "
        "taken out)\n");
    std::printf("direct redirect by cmd.exe:    %s lines/s (as run, start included: %s)\n",
                Spread(directRates, "%.0f").c_str(), Spread(directRawRates, "%.0f").c_str());
    std::printf("  start taken out:             %s ms, %s %% of a run\n",
                Spread(directStart, "%.0f").c_str(), Spread(directShare, "%.1f").c_str());
    if (withWineServer)
        std::printf("  Wine server CPU per MB:      %s ms\n",
                    Spread(directServerPerMb, "%.1f").c_str());
    std::printf("drains of a pipe into nothing, flow against direct:\n");
    for (size_t i = 0; i < DrainCount; ++i)
        std::printf("  %-31s %s, the best in %d of %d rounds (start %s ms)\n", DrainDesigns[i].name,
                    Spread(drainRatios[i], "%.3f").c_str(), drainBest[i], rounds,
                    Spread(drainStart[i], "%.0f").c_str());
    std::printf("  ceiling, best of each round:   %s\n", Spread(ceilingRatios, "%.3f").c_str());
    std::printf("do-nothing service:            %s KiB working set, start %s ms\n",
                Spread(nothingKiB, "%.0f").c_str(), Spread(nothingStart, "%.0f").c_str());
    std::printf("  CPU while idle:              %s ms in %lu s, %s wake-ups/s\n",
                Spread(nothingCpu, "%.1f").c_str(), static_cast<unsigned long>(idleSeconds),
                Spread(nothingWakeups, "%.1f").c_str());
    for (const Wrapper& w : wrappers) {
        std::printf("%s:\n", w.label);
        std::printf("  lines/s:                     %s (as run: %s), %zu output log files\n",
                    Spread(w.rates, "%.0f").c_str(), Spread(w.rawRates, "%.0f").c_str(), w.files);
        std::printf("  ratio to direct:             %s (as run, start included: %s)\n",
                    Spread(w.ratios, "%.3f").c_str(), Spread(w.rawRatios, "%.3f").c_str());
        std::printf("  ratio to the ceiling:        %s\n", Spread(w.toCeiling, "%.3f").c_str());
        std::printf("  start taken out:             %s ms, %s %% of a run\n",
                    Spread(w.startCost, "%.0f").c_str(), Spread(w.startShare, "%.1f").c_str());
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
        std::printf(
            "  CPU while idle:              %s ms in %lu s (median %.3f %% of a core), "
            "%s wake-ups/s\n",
            Spread(w.idleCpu, "%.1f").c_str(), static_cast<unsigned long>(idleSeconds),
            idleScale * Median(w.idleCpu), Spread(w.idleWakeups, "%.1f").c_str());
        std::printf(
            "  with two extra logs:         %s ms in %lu s (median %.3f %% of a core), "
            "%s wake-ups/s, %s KiB\n",
            Spread(w.logsCpu, "%.1f").c_str(), static_cast<unsigned long>(idleSeconds),
            idleScale * Median(w.logsCpu), Spread(w.logsWakeups, "%.1f").c_str(),
            Spread(w.logsKiB, "%.0f").c_str());
        std::printf("  start to RUNNING, idle:      %s ms, to do-nothing of the round x%s\n",
                    Spread(w.idleStart, "%.0f").c_str(), Spread(w.idleStartRatio, "%.2f").c_str());
        std::printf("    with two extra logs:       %s ms, to do-nothing of the round x%s\n",
                    Spread(w.logsStart, "%.0f").c_str(), Spread(w.logsStartRatio, "%.2f").c_str());
        std::printf("    flooding server:           %s ms, to do-nothing of the round x%s\n",
                    Spread(w.floodStart, "%.0f").c_str(),
                    Spread(w.floodStartRatio, "%.2f").c_str());
    }
    if (cpuUnknown)
        std::printf(
            "(%d captures without CPU figures: the wrapper was found after its output "
            "began)\n",
            cpuUnknown);
    if (!againstEarlier.empty())
        std::printf("wrapper/earlier lines/s:       %s\n", Spread(againstEarlier, "%.3f").c_str());
    std::printf("every line arrived once and in order\n");
    // The output is checked: leave no tens of megabytes behind.
    std::vector<std::wstring> dirs = {root, root + L"\\KvdBenchNothing",
                                      root + L"\\KvdBenchObserved"};
    for (const Wrapper& w : wrappers) {
        dirs.push_back(root + L"\\" + w.name);
        dirs.push_back(root + L"\\" + w.name + L"Idle");
        dirs.push_back(root + L"\\" + w.name + L"Logs");
    }
    for (const std::wstring& dir : dirs) {
        for (const std::wstring& n : Find(dir + L"\\*.*")) DeleteFileW((dir + L"\\" + n).c_str());
        if (dir != root) RemoveDirectoryW(dir.c_str());
    }
    RemoveDirectoryW(root.c_str());
    return 0;
}
