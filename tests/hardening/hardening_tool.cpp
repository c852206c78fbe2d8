// A helper for the hardening tests, and an impostor of system tools.
//
// Copied under the name msiexec.exe, sc.exe or cmd.exe it is an impostor: it appends its
// command line to "<its own path>.ran" and exits 77, so a test can tell whether it ran.
// Under any other name it runs its arguments as actions, in order, then exits 0:
//   flood:N:PERMS:FILE  writes N lines to stdout and N to stderr at the same time (two
//                       threads), PERMS lines per millisecond per stream; stdout line i is
//                       "O" + i in 9 digits, stderr "E" + i; then writes the elapsed
//                       milliseconds to FILE
//   nolf:BYTES          writes BYTES bytes of 'z' to stdout without any line feed
//   rate:PERSEC:NAME:FILE  writes numbered lines to both streams, PERSEC per second per
//                       stream, until the event NAME is set; then writes "out err" counts
//                       to FILE. Lines: "NAME O" + i, "NAME E" + i, padded to 64 bytes
//   ticks:MS:NAME       writes "NAME tick " + i (i from 1) to stdout every MS ms until the
//                       event NAME is set
//   clock:MS:NAME       writes "NAME clock " + GetTickCount64() to stdout every MS ms until
//                       the event NAME is set (when each line was written)
//   signal:NAME         sets the event NAME
//   err:TEXT            writes TEXT and CR LF to stderr
//   abandon:MUTEX       takes the named mutex and ends without releasing it
//   pidfile:PATH        writes the process id to PATH
//   hang                sleeps until terminated
// Events are named Global\KvdHardening.NAME so that a service and a test share them.
#include <windows.h>

#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "win/write_all.h"

namespace {

LONG WINAPI EndOnCrash(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

std::wstring EventName(const std::wstring& name) { return L"Global\\KvdHardening." + name; }

HANDLE OpenEventFor(const std::wstring& name) {
    return CreateEventW(nullptr, TRUE, FALSE, EventName(name).c_str());
}

bool Put(DWORD which, const std::string& bytes) {
    return kvd::WriteAll(GetStdHandle(which), bytes);
}

void WriteTextFile(const std::wstring& path, const std::string& text) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
}

std::vector<std::wstring> Fields(const std::wstring& arg, size_t count) {
    std::vector<std::wstring> out;
    size_t start = 0;
    while (out.size() + 1 < count) {
        const size_t colon = arg.find(L':', start);
        if (colon == std::wstring::npos) break;
        out.push_back(arg.substr(start, colon - start));
        start = colon + 1;
    }
    out.push_back(arg.substr(start));  // the last field may hold colons (a path)
    while (out.size() < count) out.emplace_back();
    return out;
}

unsigned long Number(const std::wstring& s) { return std::wcstoul(s.c_str(), nullptr, 10); }

ULONGLONG NowMs() { return GetTickCount64(); }

struct FloodStream {
    DWORD Which;
    char Tag;
    unsigned long Count;
    unsigned long PerMs;
};

unsigned __stdcall FloodThread(void* param) {
    const FloodStream& s = *static_cast<const FloodStream*>(param);
    const ULONGLONG start = NowMs();
    std::string block;
    char line[32];
    unsigned long i = 1;
    // Batches of 10 ms worth of lines, each sent when its time has come.
    const unsigned long batch = s.PerMs * 10;
    for (unsigned long n = 0; i <= s.Count; ++n) {
        block.clear();
        for (unsigned long k = 0; k < batch && i <= s.Count; ++k, ++i) {
            std::snprintf(line, sizeof line, "%c%09lu\r\n", s.Tag, i);
            block += line;
        }
        if (!Put(s.Which, block)) return 1;
        const ULONGLONG due = start + (n + 1) * 10;
        const ULONGLONG now = NowMs();
        if (now < due) Sleep(static_cast<DWORD>(due - now));
    }
    return 0;
}

void Flood(const std::wstring& arg) {
    const std::vector<std::wstring> f = Fields(arg, 3);
    const unsigned long perMs = Number(f[1]) ? Number(f[1]) : 1;
    FloodStream out{STD_OUTPUT_HANDLE, 'O', Number(f[0]), perMs};
    FloodStream err{STD_ERROR_HANDLE, 'E', Number(f[0]), perMs};
    const ULONGLONG start = NowMs();
    HANDLE threads[2] = {
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, FloodThread, &out, 0, nullptr)),
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, FloodThread, &err, 0, nullptr))};
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    WriteTextFile(f[2], std::to_string(NowMs() - start));
}

void NoLineFeed(unsigned long bytes) {
    const std::string chunk(64 * 1024, 'z');
    while (bytes > 0) {
        const unsigned long n =
            bytes < chunk.size() ? bytes : static_cast<unsigned long>(chunk.size());
        if (!Put(STD_OUTPUT_HANDLE, chunk.substr(0, n))) return;
        bytes -= n;
    }
}

std::string Narrow(const std::wstring& s) {
    std::string out;
    for (wchar_t c : s) out += static_cast<char>(c < 128 ? c : '?');
    return out;
}

void Rate(const std::wstring& arg) {
    const std::vector<std::wstring> f = Fields(arg, 3);
    const unsigned long perSec = Number(f[0]) ? Number(f[0]) : 1;
    HANDLE stop = OpenEventFor(f[1]);
    const std::string name = Narrow(f[1]);
    unsigned long long outCount = 0, errCount = 0;
    const ULONGLONG start = NowMs();
    std::string outBlock, errBlock;
    char line[128];
    // Every 20 ms, the lines that are due by then.
    for (;;) {
        const bool last = WaitForSingleObject(stop, 20) != WAIT_TIMEOUT;
        const unsigned long long due = (NowMs() - start) * perSec / 1000;
        outBlock.clear();
        errBlock.clear();
        for (; outCount < due; ++outCount) {
            std::snprintf(line, sizeof line, "%s O%010llu %s", name.c_str(), outCount + 1,
                          "................................................................");
            outBlock.append(line, 62);
            outBlock += "\r\n";
        }
        for (; errCount < due; ++errCount) {
            std::snprintf(line, sizeof line, "%s E%010llu %s", name.c_str(), errCount + 1,
                          "................................................................");
            errBlock.append(line, 62);
            errBlock += "\r\n";
        }
        Put(STD_OUTPUT_HANDLE, outBlock);
        Put(STD_ERROR_HANDLE, errBlock);
        if (last) break;
    }
    WriteTextFile(f[2], std::to_string(outCount) + " " + std::to_string(errCount));
}

void Ticks(const std::wstring& arg) {
    const std::vector<std::wstring> f = Fields(arg, 2);
    HANDLE stop = OpenEventFor(f[1]);
    const std::string name = Narrow(f[1]);
    const DWORD ms = Number(f[0]) ? Number(f[0]) : 100;
    for (unsigned long i = 1;; ++i) {
        Put(STD_OUTPUT_HANDLE, name + " tick " + std::to_string(i) + "\r\n");
        if (WaitForSingleObject(stop, ms) != WAIT_TIMEOUT) break;
    }
}

void Clock(const std::wstring& arg) {
    const std::vector<std::wstring> f = Fields(arg, 2);
    HANDLE stop = OpenEventFor(f[1]);
    const std::string name = Narrow(f[1]);
    const DWORD ms = Number(f[0]) ? Number(f[0]) : 100;
    do {
        Put(STD_OUTPUT_HANDLE, name + " clock " + std::to_string(NowMs()) + "\r\n");
    } while (WaitForSingleObject(stop, ms) == WAIT_TIMEOUT);
}

int Action(const std::wstring& a) {
    const size_t colon = a.find(L':');
    const std::wstring verb = a.substr(0, colon);
    const std::wstring arg = colon == std::wstring::npos ? L"" : a.substr(colon + 1);
    if (verb == L"flood") {
        Flood(arg);
    } else if (verb == L"nolf") {
        NoLineFeed(Number(arg));
    } else if (verb == L"rate") {
        Rate(arg);
    } else if (verb == L"ticks") {
        Ticks(arg);
    } else if (verb == L"clock") {
        Clock(arg);
    } else if (verb == L"err") {
        Put(STD_ERROR_HANDLE, Narrow(arg) + "\r\n");
    } else if (verb == L"signal") {
        HANDLE ev = OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(arg).c_str());
        if (!ev) return 2;
        SetEvent(ev);
        CloseHandle(ev);
    } else if (verb == L"abandon") {
        HANDLE m = CreateMutexW(nullptr, FALSE, arg.c_str());
        if (!m) return 3;
        const DWORD wait = WaitForSingleObject(m, 10000);
        // Ends holding it: the system marks the mutex abandoned.
        ExitProcess(wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED ? 0 : 4);
    } else if (verb == L"pidfile") {
        WriteTextFile(arg, std::to_string(GetCurrentProcessId()));
    } else if (verb == L"hang") {
        for (;;) Sleep(INFINITE);
    } else {
        Put(STD_ERROR_HANDLE, "unknown action: " + Narrow(a) + "\r\n");
        return 87;
    }
    return 0;
}

// msiexec, sc or cmd: a program that must never be started in place of the system's.
bool RunAsImpostor() {
    wchar_t self[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    std::wstring path(self, n);
    std::wstring base = path.substr(path.rfind(L'\\') + 1);
    for (wchar_t& c : base) c = static_cast<wchar_t>(towlower(c));
    if (base != L"msiexec.exe" && base != L"sc.exe" && base != L"cmd.exe") return false;
    HANDLE f = CreateFileW((path + L".ran").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        const std::wstring cmd = GetCommandLineW();
        DWORD written = 0;
        WriteFile(f, cmd.data(), static_cast<DWORD>(cmd.size() * sizeof(wchar_t)), &written,
                  nullptr);
        CloseHandle(f);
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(EndOnCrash);
    if (RunAsImpostor()) return 77;
    for (int i = 1; i < argc; ++i) {
        const int r = Action(argv[i]);
        if (r) return r;
    }
    return 0;
}
