// A server for the runtime's tests and benchmark: it writes what its arguments say,
// waits, exits, crashes or starts children, so the supervisor can be watched for real.
//
//   kvd_test_server.exe serve NAME      writes "NAME serving" to stdout and "NAME serving
//                                       on stderr" to stderr, then "NAME alive N" every
//                                       second until signalled; writes "NAME stopped"
//                                       and exits 0.
//   kvd_test_server.exe signal NAME     signals a serving (or waiting) NAME to end; exit
//                                       0, or 2 when nothing waits for NAME.
//   kvd_test_server.exe ACTION...       runs the actions in order, then exits 0:
//     out:TEXT    TEXT and CR LF to stdout (TEXT in the ANSI code page)
//     err:TEXT    TEXT and CR LF to stderr
//     outlf:TEXT  TEXT and a bare LF to stdout
//     outraw:TEXT TEXT to stdout with no line end
//     outhex:HEX  the bytes given in hexadecimal to stdout, as they are
//     long:N      one stdout line of N bytes before its CR LF
//     lines:N:B   N lines of B bytes each (CR LF included) to stdout, as fast as it can;
//                 line i (from 1) begins with "L" and i in 9 digits, then 'x' filler
//     errlines:N:B the same to stderr
//     wait:NAME   waits until NAME is signalled
//     sleep:MS    sleeps MS milliseconds
//     hang        sleeps until terminated (ignores every stop)
//     touch:PATH  appends a line to PATH (shows that a command line ran)
//     pidfile:PATH writes the process id to PATH
//     priority:PATH appends the process's priority class (decimal) and CR LF to PATH
//     signal:NAME signals NAME, like the signal command
//     hold:PATH   opens PATH without delete sharing and keeps it open until it exits
//     child:A|B   starts this program with the actions A B ..., handing on its own
//                 standard handles (inherited), and does not wait for it
//     exit:CODE   exits at once with CODE
//     ctrlc:exit:CODE  from now on Ctrl+C writes "ctrl-c" to stdout and exits with CODE
//     ctrlc:ignore     from now on Ctrl+C writes "ctrl-c ignored" to stdout, and it goes on
//                 (without either, Ctrl+C ends it as it ends any console program)
//     noconsole   leaves its console, so that no Ctrl+C can reach it
//     crash       dies of an access violation
// Events are named Global\KvdTestServer.NAME so they work across a service and a console.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "win/write_all.h"

namespace {

// An unhandled exception ends the process with its code, without a debugger.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

std::wstring EventName(const std::wstring& name) { return L"Global\\KvdTestServer." + name; }

std::string Ansi(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n,
                            nullptr, nullptr);
    return out;
}

void Put(DWORD which, const std::string& bytes) { kvd::WriteAll(GetStdHandle(which), bytes); }

HANDLE OpenEventFor(const std::wstring& name) {
    return CreateEventW(nullptr, TRUE, FALSE, EventName(name).c_str());
}

int Serve(const std::wstring& name) {
    HANDLE stop = OpenEventFor(name);
    if (!stop) return 3;
    const std::string n = Ansi(name);
    Put(STD_OUTPUT_HANDLE, n + " serving\r\n");
    Put(STD_ERROR_HANDLE, n + " serving on stderr\r\n");
    for (unsigned tick = 1; WaitForSingleObject(stop, 1000) == WAIT_TIMEOUT; ++tick)
        Put(STD_OUTPUT_HANDLE, n + " alive " + std::to_string(tick) + "\r\n");
    Put(STD_OUTPUT_HANDLE, n + " stopped\r\n");
    CloseHandle(stop);
    return 0;
}

int Signal(const std::wstring& name) {
    HANDLE ev = OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(name).c_str());
    if (!ev) return 2;
    SetEvent(ev);
    CloseHandle(ev);
    return 0;
}

void Lines(unsigned long count, unsigned long bytes, DWORD which) {
    if (bytes < 12) bytes = 12;
    std::string block;
    block.reserve(1 << 16);
    char number[16];
    for (unsigned long i = 1; i <= count; ++i) {
        std::snprintf(number, sizeof number, "L%09lu", i);
        block += number;
        block.append(bytes - 12, 'x');
        block += "\r\n";
        if (block.size() >= (1u << 16) - bytes) {
            Put(which, block);
            block.clear();
        }
    }
    Put(which, block);
}

std::string FromHex(const std::wstring& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::wcstoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

void StartChild(const std::wstring& actions) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\"";
    size_t start = 0;
    for (;;) {
        const size_t bar = actions.find(L'|', start);
        cmd += L" \"" + actions.substr(start, bar - start) + L"\"";
        if (bar == std::wstring::npos) break;
        start = bar + 1;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

UINT CtrlCExitCode = 0;
bool CtrlCIgnored = false;

BOOL WINAPI OnCtrlC(DWORD type) {
    if (type != CTRL_C_EVENT) return FALSE;
    if (CtrlCIgnored) {
        Put(STD_OUTPUT_HANDLE, "ctrl-c ignored\r\n");
        return TRUE;
    }
    Put(STD_OUTPUT_HANDLE, "ctrl-c\r\n");
    ExitProcess(CtrlCExitCode);
}

void AppendLine(const std::wstring& path, const std::string& line) {
    HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(f);
}

int Action(const std::wstring& a) {
    const size_t colon = a.find(L':');
    const std::wstring verb = a.substr(0, colon);
    const std::wstring arg = colon == std::wstring::npos ? L"" : a.substr(colon + 1);
    if (verb == L"out")
        Put(STD_OUTPUT_HANDLE, Ansi(arg) + "\r\n");
    else if (verb == L"err")
        Put(STD_ERROR_HANDLE, Ansi(arg) + "\r\n");
    else if (verb == L"outlf")
        Put(STD_OUTPUT_HANDLE, Ansi(arg) + "\n");
    else if (verb == L"outraw")
        Put(STD_OUTPUT_HANDLE, Ansi(arg));
    else if (verb == L"outhex")
        Put(STD_OUTPUT_HANDLE, FromHex(arg));
    else if (verb == L"long") {
        std::string line;
        const unsigned long n = std::wcstoul(arg.c_str(), nullptr, 10);
        for (unsigned long i = 0; i < n; ++i) line += static_cast<char>('0' + i % 10);
        Put(STD_OUTPUT_HANDLE, line + "\r\n");
    } else if (verb == L"lines" || verb == L"errlines") {
        const size_t sep = arg.find(L':');
        Lines(std::wcstoul(arg.substr(0, sep).c_str(), nullptr, 10),
              sep == std::wstring::npos ? 100
                                        : std::wcstoul(arg.substr(sep + 1).c_str(), nullptr, 10),
              verb == L"lines" ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    } else if (verb == L"wait") {
        HANDLE ev = OpenEventFor(arg);
        if (ev) {
            WaitForSingleObject(ev, INFINITE);
            CloseHandle(ev);
        }
    } else if (verb == L"sleep")
        Sleep(std::wcstoul(arg.c_str(), nullptr, 10));
    else if (verb == L"hang")
        for (;;) Sleep(INFINITE);
    else if (verb == L"touch")
        AppendLine(arg, "touched\r\n");
    else if (verb == L"pidfile")
        AppendLine(arg, std::to_string(GetCurrentProcessId()));
    else if (verb == L"priority")
        AppendLine(arg, std::to_string(GetPriorityClass(GetCurrentProcess())) + "\r\n");
    else if (verb == L"child")
        StartChild(arg);
    else if (verb == L"signal")
        Signal(arg);
    else if (verb == L"hold")
        CreateFileW(arg.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    else if (verb == L"ctrlc") {
        CtrlCIgnored = arg == L"ignore";
        if (!CtrlCIgnored)
            CtrlCExitCode = std::wcstoul(arg.substr(arg.find(L':') + 1).c_str(), nullptr, 10);
        SetConsoleCtrlHandler(OnCtrlC, TRUE);
    } else if (verb == L"noconsole")
        FreeConsole();
    else if (verb == L"exit")
        ExitProcess(std::wcstoul(arg.c_str(), nullptr, 10));
    else if (verb == L"crash") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else {
        Put(STD_ERROR_HANDLE, "unknown action: " + Ansi(a) + "\r\n");
        return 87;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // A crash must end the process, not wait for a debugger or a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(EndOnCrash);
    if (argc == 3 && std::wstring(argv[1]) == L"serve") return Serve(argv[2]);
    if (argc == 3 && std::wstring(argv[1]) == L"signal") return Signal(argv[2]);
    for (int i = 1; i < argc; ++i) {
        const int r = Action(argv[i]);
        if (r) return r;
    }
    return 0;
}
