// Soak run of many wrapped services at once, driven from inside the prefix.
//
//   kvd_soak_driver.exe SERVICES SECONDS RATE [BASELINE_SECONDS]
//
// First a baseline: one wrapped service alone for BASELINE_SECONDS (default 15). Then
// SERVICES wrapped services started together, each with a server that writes RATE
// numbered lines per second to stdout and to stderr, for SECONDS; then all are stopped.
// Every service writes its own logs, and all share the wrapper's three named mutexes.
// The services are stopped one at a time, each stop timed on its own: the request, then that
// service's state looked at every 10 ms until STOPPED, and only then the next request (the
// others still write meanwhile). Prints per service, in the order of the stops: lines
// accounted for across rotated files, peak working set of the wrapper, time from the stop
// request to its answer and to STOPPED; then the figures against the baseline. Lines per
// second are counted over each service's own run, from its start to its stop request.
// (CPU is read by bench/soak on the Linux side: Wine's times for another process are not
// that process's own.) KVD_BENCH_ELEMENTS: optional elements (XML) every service's
// configuration gets, so that a run with them can be set beside one without. Exit code 1
// when a line is lost or doubled or a service did not stop.
#include <windows.h>
// after windows.h
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testkit.h"

using namespace testkit;

namespace {

double Now() {
    LARGE_INTEGER f{}, c{};
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(f.QuadPart);
}

struct Soaked {
    std::wstring Name;
    std::wstring Dir;
    kvd::Handle Process;  // the wrapper, kept open so its counters stay readable after exit
    SIZE_T PeakWorkingSet = 0;
    bool Counted = false;                    // the server ended and wrote how many lines it wrote
    double StartedAt = 0;                    // when its start request returned
    double RunningAt = 0;                    // when RUNNING was seen
    double RunSeconds = 0;                   // from the start to the stop request
    double AnswerSeconds = -1;               // from the stop request to its answer
    double StopSeconds = -1;                 // -1: did not reach STOPPED
    int OthersRunning = 0;                   // services still running at its stop request
    unsigned long long Written[2] = {0, 0};  // out, err, as the server counted them
    unsigned long long Logged[2] = {0, 0};   // distinct numbered lines found
    unsigned long long Doubled[2] = {0, 0};
    unsigned long long Missing[2] = {0, 0};
    size_t Files[2] = {0, 0};
};

bool Install(Soaked& s, unsigned long rate) {
    RemoveService(s.Name, 5000);
    s.Dir = MakeTempDir(s.Name);
    const std::wstring exe = s.Dir + L"\\" + s.Name + L".exe";
    if (!CopyFileW((BinDir() + L"\\VelmoraServiceWrapper.exe").c_str(), exe.c_str(), FALSE))
        return false;
    const std::wstring tool = TestBinDir() + L"\\kvd_hardening_tool.exe";
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration><service>\r\n";
    xml += "<name>" + XmlEscaped(s.Name) + "</name>\r\n";
    xml += "<displayname>Kvd soak " + XmlEscaped(s.Name) + "</displayname>\r\n";
    xml += "<executable>" + XmlEscaped(tool) + "</executable>\r\n";
    xml += "<logpath>" + XmlEscaped(s.Dir) + "</logpath>\r\n";
    xml += "<startargument>\"rate:" + std::to_string(rate) + ":" + XmlEscaped(s.Name) + ":" +
           XmlEscaped(s.Dir) + "\\counts.txt\"</startargument>\r\n";
    xml += "<stopargument>signal:" + XmlEscaped(s.Name) + "</stopargument>\r\n";
    // Optional elements for every service of the run, the baseline's included.
    xml += Narrow(Env(L"KVD_BENCH_ELEMENTS")) + "\r\n";
    xml += "</service></configuration>\r\n";
    if (!WriteFileBytes(s.Dir + L"\\" + s.Name + L".xml", xml)) return false;
    return RunProgram(L"\"" + exe + L"\" install", 60000).exitCode == 0;
}

DWORD ServicePid(const std::wstring& name) {
    kvd::ScHandle m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    kvd::ScHandle svc(m ? OpenServiceW(m.get(), name.c_str(), SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS_PROCESS st{};
    DWORD needed = 0;
    if (!svc || !QueryServiceStatusEx(svc.get(), SC_STATUS_PROCESS_INFO,
                                      reinterpret_cast<BYTE*>(&st), sizeof st, &needed))
        return 0;
    return st.dwProcessId;
}

void Sample(Soaked& s) {
    if (!s.Process) return;
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    if (GetProcessMemoryInfo(s.Process.get(), &c, sizeof c))
        s.PeakWorkingSet = std::max(s.PeakWorkingSet, c.PeakWorkingSetSize);
}

// Reads the numbered lines "NAME O<n>" / "NAME E<n>" of one log across its rotated files.
void Account(Soaked& s, int stream) {
    const wchar_t* kind = stream == 0 ? L"out" : L"err";
    const std::string marker = Narrow(s.Name) + (stream == 0 ? " O" : " E");
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW found{};
    kvd::FindHandle search(
        FindFirstFileW((s.Dir + L"\\" + s.Name + L"." + kind + L"*.log").c_str(), &found));
    if (search) {
        do {
            files.push_back(s.Dir + L"\\" + found.cFileName);
        } while (FindNextFileW(search.get(), &found));
    }
    s.Files[stream] = files.size();
    std::vector<unsigned long long> numbers;
    for (const std::wstring& f : files) {
        std::string bytes;
        if (!ReadFileBytes(f, bytes)) continue;
        for (size_t at = bytes.find(marker); at != std::string::npos;
             at = bytes.find(marker, at + marker.size()))
            numbers.push_back(std::strtoull(bytes.c_str() + at + marker.size(), nullptr, 10));
    }
    // Without the server's own count, the highest number found stands in for it.
    unsigned long long top = s.Written[stream];
    if (!s.Counted)
        for (unsigned long long n : numbers) top = std::max(top, n);
    std::vector<unsigned char> seen(size_t(top) + 1, 0);
    for (unsigned long long n : numbers) {
        if (n == 0 || n > top || seen[n]++) ++s.Doubled[stream];  // doubled or never written
    }
    for (size_t n = 1; n < seen.size(); ++n) {
        if (seen[n])
            ++s.Logged[stream];
        else
            ++s.Missing[stream];
    }
}

void RemoveFolder(const std::wstring& dir) {
    WIN32_FIND_DATAW found{};
    kvd::FindHandle search(FindFirstFileW((dir + L"\\*").c_str(), &found));
    if (search) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") DeleteFileW((dir + L"\\" + name).c_str());
        } while (FindNextFileW(search.get(), &found));
    }
    search.reset();
    RemoveDirectoryW(dir.c_str());
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Totals {
    double PeakMb = 0, LinesPerSecond = 0, StopSeconds = 0, MaxStopSeconds = 0;
    double MinStopSeconds = 0, MedianStopSeconds = 0, MedianAnswerSeconds = 0;
    unsigned long long Written = 0, Lost = 0, Doubled = 0;
    int Stuck = 0;
    int Uncounted = 0;
};

Totals Run(std::vector<Soaked>& all, unsigned long seconds, unsigned long rate, bool verbose) {
    Totals t;
    for (Soaked& s : all)
        if (!Install(s, rate)) std::printf("  %ls: install failed\n", s.Name.c_str());
    // A start request returns when the service's process is there, so a run is counted from
    // then (the starts of twenty services take seconds in all).
    for (Soaked& s : all) {
        StartServiceByName(s.Name);
        s.StartedAt = Now();
    }
    // Each service's RUNNING seen on its own, all looked at every 10 ms.
    for (const double until = Now() + 60;;) {
        bool starting = false;
        for (Soaked& s : all) {
            if (s.RunningAt) continue;
            if (ServiceState(s.Name) == SERVICE_RUNNING)
                s.RunningAt = Now();
            else
                starting = true;
        }
        if (!starting || Now() > until) break;
        Sleep(10);
    }
    for (Soaked& s : all) {
        if (!s.RunningAt) std::printf("  %ls: not RUNNING\n", s.Name.c_str());
        s.Process.reset(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE,
                                    FALSE, ServicePid(s.Name)));
    }
    const ULONGLONG end = GetTickCount64() + seconds * 1000ull;
    while (GetTickCount64() < end) {
        for (Soaked& s : all) Sample(s);
        Sleep(500);
    }

    // One stop at a time: its request, then its own state until STOPPED, then the next.
    for (size_t i = 0; i < all.size(); ++i) {
        Soaked& s = all[i];
        s.OthersRunning = int(all.size() - i - 1);
        Sample(s);
        const double asked = Now();
        s.RunSeconds = s.RunningAt ? asked - s.StartedAt : 0;
        ControlServiceCode(s.Name, SERVICE_CONTROL_STOP);
        s.AnswerSeconds = Now() - asked;
        for (const double until = asked + 180;;) {
            if (ServiceState(s.Name) == SERVICE_STOPPED) {
                s.StopSeconds = Now() - asked;
                break;
            }
            if (Now() > until) break;
            Sleep(10);
        }
        Sample(s);
    }

    std::vector<double> stops, answers;
    for (Soaked& s : all) {
        Sample(s);
        std::string counts;
        ReadFileBytes(s.Dir + L"\\counts.txt", counts);
        s.Counted = std::sscanf(counts.c_str(), "%llu %llu", &s.Written[0], &s.Written[1]) == 2;
        Account(s, 0);
        Account(s, 1);
        // Lines per second per stream that reached the logs while the server ran.
        const double rateLogged =
            s.RunSeconds > 0 ? double(s.Logged[0] + s.Logged[1]) / 2.0 / s.RunSeconds : 0;
        if (verbose)
            std::printf(
                "  %-11ls out %7llu/%7llu in %2zu files, err %7llu/%7llu in %2zu files, %s"
                "lost %llu, doubled %llu, peak %5.1f MB, ran %.1f s, %2d others running, stop "
                "answered in %.2f s, %s%.2f s to STOPPED\n",
                s.Name.c_str(), s.Logged[0], s.Written[0], s.Files[0], s.Logged[1], s.Written[1],
                s.Files[1], s.Counted ? "" : "NO COUNT (server never ended), ",
                s.Missing[0] + s.Missing[1], s.Doubled[0] + s.Doubled[1],
                s.PeakWorkingSet / 1048576.0, s.RunSeconds, s.OthersRunning, s.AnswerSeconds,
                s.StopSeconds < 0 ? "STUCK " : "", s.StopSeconds < 0 ? 0 : s.StopSeconds);
        t.PeakMb = std::max(t.PeakMb, s.PeakWorkingSet / 1048576.0);
        t.LinesPerSecond += rateLogged / double(all.size());
        t.Written += s.Written[0] + s.Written[1];
        t.Lost += s.Missing[0] + s.Missing[1];
        t.Doubled += s.Doubled[0] + s.Doubled[1];
        if (!s.Counted) ++t.Uncounted;
        if (s.StopSeconds < 0) {
            ++t.Stuck;
        } else {
            stops.push_back(s.StopSeconds);
            answers.push_back(s.AnswerSeconds);
        }
    }
    for (double stop : stops) t.StopSeconds += stop / double(stops.size());
    if (!stops.empty()) {
        t.MinStopSeconds = *std::min_element(stops.begin(), stops.end());
        t.MaxStopSeconds = *std::max_element(stops.begin(), stops.end());
        t.MedianStopSeconds = Median(stops);
        t.MedianAnswerSeconds = Median(answers);
    }
    for (Soaked& s : all) {
        RemoveService(s.Name, 10000);
        RemoveFolder(s.Dir);  // the logs of one run take about 40 MB per service
    }
    return t;
}

void Print(const char* what, const Totals& t) {
    std::printf(
        "%s: lines written %llu, lost %llu, doubled %llu, servers without a count %d, stuck %d, "
        "peak working set %.1f MB, logged %.0f lines/s per stream, stop to STOPPED (each on "
        "its own) min %.2f s, median %.2f s, mean %.2f s, max %.2f s, answered in %.2f s "
        "(median)\n",
        what, t.Written, t.Lost, t.Doubled, t.Uncounted, t.Stuck, t.PeakMb, t.LinesPerSecond,
        t.MinStopSeconds, t.MedianStopSeconds, t.StopSeconds, t.MaxStopSeconds,
        t.MedianAnswerSeconds);
    std::fflush(stdout);
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const unsigned long services = argc > 1 ? std::wcstoul(argv[1], nullptr, 10) : 20;
    const unsigned long seconds = argc > 2 ? std::wcstoul(argv[2], nullptr, 10) : 60;
    const unsigned long rate = argc > 3 ? std::wcstoul(argv[3], nullptr, 10) : 5000;
    const unsigned long baseSeconds = argc > 4 ? std::wcstoul(argv[4], nullptr, 10) : 15;

    // The first COM and service-manager use in a fresh prefix starts Wine's own services,
    // which would hold a captured program's output pipes: start them without pipes.
    {
        kvd::ProcessHandles first = Start(L"\"" + BinDir() + L"\\VelmoraServiceWrapper.exe\"");
        if (first.process) WaitForSingleObject(first.process.get(), 120000);
    }
    if (!Env(L"KVD_BENCH_ELEMENTS").empty())
        std::printf("every service also with %s\n", Narrow(Env(L"KVD_BENCH_ELEMENTS")).c_str());
    std::printf("baseline: 1 service, %lu lines/s per stream, %lu s\n", rate, baseSeconds);
    std::vector<Soaked> one(1);
    one[0].Name = L"KvdSoakBase";
    const Totals base = Run(one, baseSeconds, rate, true);
    Print("baseline", base);

    std::printf("soak: %lu services, %lu lines/s per stream each, %lu s\n", services, rate,
                seconds);
    std::vector<Soaked> many(services);
    for (unsigned long i = 0; i < services; ++i) {
        wchar_t name[32];
        std::swprintf(name, 32, L"KvdSoak%02lu", i + 1);
        many[i].Name = name;
    }
    const Totals soak = Run(many, seconds, rate, true);
    Print("soak", soak);
    std::printf(
        "soak against baseline: peak working set x%.2f, logged lines/s per stream x%.2f, "
        "median stop time x%.2f, mean x%.2f\n",
        Ratio(soak.PeakMb, base.PeakMb), Ratio(soak.LinesPerSecond, base.LinesPerSecond),
        Ratio(soak.MedianStopSeconds, base.MedianStopSeconds),
        Ratio(soak.StopSeconds, base.StopSeconds));
    const bool ok = base.Lost + base.Doubled + soak.Lost + soak.Doubled == 0 &&
                    base.Stuck + soak.Stuck + base.Uncounted + soak.Uncounted == 0;
    std::printf("%s\n", ok ? "every line accounted for, every service stopped"
                           : "LINES LOST OR DOUBLED, OR A SERVICE DID NOT STOP");
    return ok ? 0 : 1;
}
