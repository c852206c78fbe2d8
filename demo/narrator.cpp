// Watches a setup run from inside the prefix and tells what happens, as it happens:
// the dialog's status texts, the prompt, services as they change, msiexec processes.
// Everything printed is read from the running programs and the Service Control Manager.
//
//   narrator.exe run [--answer yes|no] [--services A;B;...] -- SETUP.EXE [ARGS...]
//   narrator.exe report --services A;B;... --products NAME=VIEW;...  --files PATH;...
//                       --values HKLM-SUBKEY\\VALUE=VIEW;...
//   narrator.exe control NAME pause|continue|stop|state|stopped   (stopped: only waits)
//
// "run" prints "@@shot NAME" and pauses 2 s when the progress dialog first shows and
// when the prompt shows, so a script reading the output can take a screenshot.
#include <windows.h>

#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testkit.h"
#include "win/unique_handle.h"

namespace {

using testkit::MessageBoxText;
using testkit::WindowText;

// FindWindows compares this with a window's title exactly. A visible dialog of the setup with any
// other title is taken for the prompt, so the two texts must stay the same.
const wchar_t kDialogTitle[] = L"Korvath Velmora Darvello Setup";

// Tick count that Say subtracts to get its time stamps. Run and Control set it before their first
// Say; Report prints without Say and leaves it alone.
ULONGLONG g_start = 0;

// Prints one event as one line: line breaks inside the text become spaces, so a script can read
// the output line by line. An event 12340 ms after g_start begins with "[  12.3s]".
void Say(const std::wstring& text) {
    const double t = double(GetTickCount64() - g_start) / 1000.0;
    std::wstring line = text;
    for (auto& c : line)
        if (c == L'\n' || c == L'\r') c = L' ';
    std::wprintf(L"[%6.1fs] %ls\n", t, line.c_str());
    // Output to a pipe is buffered, so without the flush a reading script would get the events
    // late and in blocks.
    std::fflush(stdout);
}

// Empty pieces are dropped: "A;;B;" gives A and B, and an empty string gives an empty list.
std::vector<std::wstring> Split(const std::wstring& s, wchar_t sep) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= s.size()) {
        const size_t end = s.find(sep, start);
        // At the last piece end is npos, and substr then takes the rest of the string.
        const std::wstring piece = s.substr(start, end == std::wstring::npos ? end : end - start);
        if (!piece.empty()) parts.push_back(piece);
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return parts;
}

// QueryState's 0 is none of the SERVICE_ states, which begin at 1, so it falls to the default
// text.
std::wstring StateName(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED:
            return L"STOPPED";
        case SERVICE_START_PENDING:
            return L"START_PENDING";
        case SERVICE_STOP_PENDING:
            return L"STOP_PENDING";
        case SERVICE_RUNNING:
            return L"RUNNING";
        case SERVICE_CONTINUE_PENDING:
            return L"CONTINUE_PENDING";
        case SERVICE_PAUSE_PENDING:
            return L"PAUSE_PENDING";
        case SERVICE_PAUSED:
            return L"PAUSED";
        default:
            return L"(not installed)";
    }
}

// 0 when the service does not exist.
DWORD QueryState(SC_HANDLE scm, const std::wstring& name) {
    // Opened anew for each query, so a service that is installed or removed during the run shows
    // up as a change from or to 0. A null scm makes the open fail and gives 0 as well.
    kvd::ScHandle s(OpenServiceW(scm, name.c_str(), SERVICE_QUERY_STATUS));
    SERVICE_STATUS st{};
    if (!s || !QueryServiceStatus(s.get(), &st)) return 0;
    return st.dwCurrentState;
}

// Reads a control's text in another process. GetWindowText does not fetch a control's text across
// processes, so WM_GETTEXT is sent, with a limit of 500 ms so that a busy or hung setup cannot
// stop the watching.
std::wstring ControlText(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return {};
    // Zeroed so that a timeout gives an empty string. Run ignores an empty status and keeps the
    // one it had.
    wchar_t buf[4096] = {};
    SendMessageTimeoutW(c, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 500,
                        nullptr);
    return buf;
}

// Input and result of one EnumWindows pass: the caller fills in pid, and FindWindows sets a handle
// for each kind of window it meets. A null handle means that window was not there in this pass.
struct Found {
    DWORD pid;
    HWND dialog = nullptr;
    HWND box = nullptr;
};

// Returns TRUE on every path, because FALSE would end the enumeration before both windows had been
// looked for. If several windows match the same kind, the last one enumerated stays.
BOOL CALLBACK FindWindows(HWND w, LPARAM lp) {
    auto* f = reinterpret_cast<Found*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != f->pid || !IsWindowVisible(w)) return TRUE;
    wchar_t cls[64];
    GetClassNameW(w, cls, 64);
    // #32770 is the system's window class for dialogs, message boxes included, so both windows
    // pass this test and only the title tells them apart.
    if (lstrcmpW(cls, L"#32770") != 0) return TRUE;
    if (WindowText(w) == kDialogTitle)
        f->dialog = w;
    else
        f->box = w;  // the owned Yes/No prompt
    return TRUE;
}

// The command line of another 32-bit process, read from its process parameters.
std::wstring CommandLineOf(DWORD pid) {
    // Both rights are needed: the query finds the process's PEB, and the memory right allows the
    // reads that follow. Each failure in this function gives an empty string, for which Run prints
    // the executable's name instead.
    kvd::Handle p(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!p) return {};
    using QueryFn = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION pbi{};
    // Information class 0 is ProcessBasicInformation, which holds the PEB's address. The call
    // returns an NTSTATUS, where 0 is success.
    if (!query || query(p.get(), 0, &pbi, sizeof pbi, nullptr) != 0) return {};
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS params{};
    SIZE_T got = 0;
    // The addresses belong to the other process and cannot be dereferenced here. Each structure is
    // copied over first, and its copy gives the address for the next read: PEB, then parameters,
    // then the text.
    if (!ReadProcessMemory(p.get(), pbi.PebBaseAddress, &peb, sizeof peb, &got) ||
        !ReadProcessMemory(p.get(), peb.ProcessParameters, &params, sizeof params, &got))
        return {};
    // Length counts bytes without a terminator, so a Length of 40 makes a string of 20 characters.
    std::wstring cmd(params.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (cmd.empty() || !ReadProcessMemory(p.get(), params.CommandLine.Buffer, &cmd[0],
                                          params.CommandLine.Length, &got))
        return {};
    return cmd;
}

std::map<DWORD, std::wstring> MsiexecProcesses() {
    std::map<DWORD, std::wstring> found;
    kvd::Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    // A failed snapshot is INVALID_HANDLE_VALUE, which kvd::Handle holds to be valid since only
    // null means none to it. The release keeps its destructor from passing that value to
    // CloseHandle.
    if (!snap || snap.get() == INVALID_HANDLE_VALUE) {
        snap.release();
        return found;
    }
    PROCESSENTRY32W e{};
    // Process32FirstW fails unless dwSize is set beforehand.
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e))
        if (lstrcmpiW(e.szExeFile, L"msiexec.exe") == 0) found[e.th32ProcessID] = e.szExeFile;
    return found;
}

// Starts the setup and then polls in one thread: the setup's end, its windows, the services and
// the msiexec processes, in that order. Returns 1 when the setup cannot be started, otherwise 0
// whatever the setup's own exit code was, which is only printed.
int Run(const std::wstring& answer, const std::vector<std::wstring>& services,
        const std::wstring& commandLine) {
    g_start = GetTickCount64();
    kvd::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    std::map<std::wstring, DWORD> lastState;
    // Taken before the setup starts, so that the loop reports only what differs from the state at
    // the outset.
    for (const auto& s : services) lastState[s] = QueryState(scm.get(), s);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    // CreateProcessW may write into the command line it is given, so it gets a copy of its own and
    // not the const string.
    std::wstring cmd = commandLine;
    PROCESS_INFORMATION pi{};
    Say(L"starting " + commandLine);
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        Say(L"could not start the setup: error " + std::to_wstring(GetLastError()));
        return 1;
    }
    kvd::ProcessHandles setup = kvd::ProcessHandles::From(pi);

    std::wstring lastStatus;
    // Each status text with how long it stood (the prompt's wait included, where it came).
    std::vector<std::pair<std::wstring, double>> stepTimes;
    ULONGLONG statusSince = 0;
    // Books the time of the status that is ending, so it must run before statusSince and
    // lastStatus are overwritten. A status set at 1000 ms and replaced at 3500 ms is stored with
    // 2.5 s. Before the first status there is nothing to store.
    auto closeStatus = [&] {
        if (!lastStatus.empty())
            stepTimes.push_back({lastStatus, double(GetTickCount64() - statusSince) / 1000.0});
    };
    bool dialogSeen = false, promptHandled = false;
    // Every pid already announced, kept after the process has left runningMsi, so that a later
    // snapshot that still lists it does not announce it again.
    std::set<DWORD> seenMsi;
    std::map<DWORD, kvd::Handle> runningMsi;
    bool setupEnded = false;
    ULONGLONG endedAt = 0;
    for (;;) {
        // A wait of 0 ms only tests the process. Once the end is noted, setupEnded keeps this
        // block and the window search from running again, while services and installers are still
        // followed.
        if (!setupEnded && WaitForSingleObject(setup.process.get(), 0) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(setup.process.get(), &code);
            Say(L"setup ended, exit code " + std::to_wstring(code));
            // No further status will come to close the last one, so it is closed here, or it would
            // be missing from the table at the end.
            closeStatus();
            setupEnded = true;
            // Start of the 120 s for which installers that are still running are followed. With
            // none running, the loop ends in the same pass.
            endedAt = GetTickCount64();
        }
        if (!setupEnded) {
            Found f{setup.processId};
            EnumWindows(FindWindows, reinterpret_cast<LPARAM>(&f));
            if (f.dialog) {
                if (!dialogSeen) {
                    dialogSeen = true;
                    Say(L"progress dialog \"" + WindowText(f.dialog) + L"\" is shown");
                }
                const std::wstring status = ControlText(f.dialog, 1000);
                if (status != lastStatus && !status.empty()) {
                    closeStatus();
                    statusSince = GetTickCount64();
                    Say(L"status: " + status);
                    // lastStatus never goes back to empty, so this holds for the first status
                    // alone and the progress marker is printed once.
                    if (lastStatus.empty()) {
                        std::wprintf(L"@@shot progress\n");
                        std::fflush(stdout);
                    }
                    lastStatus = status;
                }
            }
            if (f.box && !promptHandled) {
                Sleep(300);  // let the box finish drawing
                Say(L"prompt \"" + WindowText(f.box) + L"\":");
                // Every line as the box shows it, blank ones included.
                const std::wstring text = MessageBoxText(f.box);
                // The condition allows start == size, so a text ending in a line break still gives
                // its last blank line: "a\n" prints "a" and an empty line. The break on npos ends
                // the loop.
                for (size_t start = 0; start <= text.size();) {
                    const size_t lf = text.find(L'\n', start);
                    const std::wstring line =
                        text.substr(start, lf == std::wstring::npos ? lf : lf - start);
                    std::wprintf(L"           | %ls\n", line.c_str());
                    if (lf == std::wstring::npos) break;
                    start = lf + 1;
                }
                std::wprintf(L"@@shot prompt\n");
                std::fflush(stdout);
                // Leaves the box on the screen while the script takes its picture. The loop stands
                // still meanwhile, so service changes in this time are reported after the answer.
                Sleep(2000);
                // Only the exact word "no" answers No; anything else, the default included,
                // answers Yes.
                const int id = answer == L"no" ? IDNO : IDYES;
                Say(std::wstring(L"answering ") + (id == IDYES ? L"Yes" : L"No"));
                // The same message that a click on the button sends to the box. It is posted, not
                // sent, so the narrator does not wait for what the setup does with the answer.
                PostMessageW(f.box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(f.box, id)));
                promptHandled = true;
            }
        }
        // Compares against the state last printed, so a state that comes and goes between two
        // passes is not seen.
        for (auto& [name, last] : lastState) {
            const DWORD now = QueryState(scm.get(), name);
            if (now != last) {
                Say(L"service \"" + name + L"\": " + StateName(last) + L" -> " + StateName(now));
                last = now;
            }
        }
        for (const auto& [pid, exe] : MsiexecProcesses()) {
            if (seenMsi.count(pid)) continue;
            seenMsi.insert(pid);
            const std::wstring line = CommandLineOf(pid);
            Say(L"msiexec started (pid " + std::to_wstring(pid) + L"): " +
                (line.empty() ? exe : line));
            // An open handle with SYNCHRONIZE is enough to wait for the end, and it goes on
            // referring to this process even after the process has ended.
            runningMsi[pid] = kvd::Handle(OpenProcess(SYNCHRONIZE, FALSE, pid));
        }
        for (auto it = runningMsi.begin(); it != runningMsi.end();) {
            // An empty handle, from a process that could not be opened, counts as ended; otherwise
            // it would hold the loop until the time limit.
            if (!it->second || WaitForSingleObject(it->second.get(), 0) == WAIT_OBJECT_0) {
                Say(L"msiexec ended (pid " + std::to_wstring(it->first) + L")");
                // erase returns the next element; the erased iterator must not be advanced.
                it = runningMsi.erase(it);
            } else {
                ++it;
            }
        }
        // After the setup: follow the installers it started for a while.
        if (setupEnded && (runningMsi.empty() || GetTickCount64() - endedAt > 120000)) break;
        Sleep(50);
    }
    Say(L"time per step (as the dialog showed each status):");
    for (const auto& [status, seconds] : stepTimes)
        std::wprintf(L"           %6.1f s  %ls\n", seconds, status.c_str());
    std::fflush(stdout);
    return 0;
}

// Looks through the uninstall entries of one registry view for a DisplayName equal to name, case
// included. The first match ends the search; version is set only when the result is true.
bool ProductInstalled(const std::wstring& name, REGSAM view, std::wstring& version) {
    kvd::RegKey root;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                      KEY_READ | view, root.put()) != ERROR_SUCCESS)
        return false;
    // The enumeration has no count to go by: the first call that fails, normally for want of more
    // entries, ends it with false.
    for (DWORD i = 0;; ++i) {
        wchar_t sub[256];
        DWORD len = 256;
        if (RegEnumKeyExW(root.get(), i, sub, &len, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            return false;
        kvd::RegKey k;
        if (RegOpenKeyExW(root.get(), sub, 0, KEY_READ | view, k.put()) != ERROR_SUCCESS) continue;
        wchar_t buf[260] = {};
        // One character less than the buffer, which is zeroed: registry text need not be stored
        // with a terminator, and this way buf always ends in one.
        DWORD size = sizeof buf - sizeof(wchar_t);
        if (RegQueryValueExW(k.get(), L"DisplayName", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
            name != buf)
            continue;
        wchar_t ver[260] = {};
        size = sizeof ver - sizeof(wchar_t);
        // The result is not checked: an entry without a version still counts as installed, with an
        // empty version.
        RegQueryValueExW(k.get(), L"DisplayVersion", nullptr, nullptr, reinterpret_cast<BYTE*>(ver),
                         &size);
        version = ver;
        return true;
    }
}

// "NAME=64" is NAME in the 64-bit registry view, anything else the 32-bit one.
std::wstring WithView(const std::wstring& item, REGSAM& view) {
    // The last equals sign counts, so a name may contain others: "A=B=64" is "A=B" in the 64-bit
    // view. Without one, substr(0, npos) gives the whole item.
    const size_t eq = item.rfind(L'=');
    view = (eq != std::wstring::npos && item.substr(eq + 1) == L"64") ? KEY_WOW64_64KEY
                                                                      : KEY_WOW64_32KEY;
    return item.substr(0, eq);
}

// Prints one line per item, its fields parted by "|". What is missing is told in the line's last
// field, and the result is 0 either way.
int Report(const std::vector<std::wstring>& services, const std::vector<std::wstring>& products,
           const std::vector<std::wstring>& files, const std::vector<std::wstring>& values) {
    kvd::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    for (const auto& s : services)
        std::wprintf(L"service|%ls|%ls\n", s.c_str(), StateName(QueryState(scm.get(), s)).c_str());
    for (const auto& p : products) {
        REGSAM view = 0;
        const std::wstring name = WithView(p, view);
        std::wstring version;
        const bool there = ProductInstalled(name, view, version);
        std::wprintf(L"package|%ls|%ls\n", name.c_str(),
                     there ? (L"installed " + version).c_str() : L"not installed");
    }
    for (const auto& f : files) {
        wchar_t path[MAX_PATH] = {};
        ExpandEnvironmentStringsW(f.c_str(), path, MAX_PATH);
        // The path is printed as it was given, with its environment variables unexpanded; only the
        // lookup uses the expanded one. A folder counts as present too.
        std::wprintf(L"file|%ls|%ls\n", f.c_str(),
                     GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES ? L"absent" : L"present");
    }
    for (const auto& v : values) {
        REGSAM view = 0;
        const std::wstring path = WithView(v, view);
        // The last backslash parts key from value name: "SOFTWARE\\X\\Y=64" reads value Y of key
        // SOFTWARE\\X in the 64-bit view.
        const size_t slash = path.rfind(L'\\');
        kvd::RegKey k;
        wchar_t buf[1024] = {};
        DWORD size = sizeof buf - sizeof(wchar_t);
        // The order matters: the key part can be cut out only when there is a backslash, and k can
        // be queried only once it is open.
        const bool there =
            slash != std::wstring::npos &&
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.substr(0, slash).c_str(), 0, KEY_READ | view,
                          k.put()) == ERROR_SUCCESS &&
            RegQueryValueExW(k.get(), path.substr(slash + 1).c_str(), nullptr, nullptr,
                             reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS;
        // Without a backslash, slash + 1 wraps round to 0 and the whole text is printed as the
        // name. The temporary strings behind c_str() live until wprintf has returned.
        std::wprintf(L"value|%ls|%ls\n", path.substr(slash + 1).c_str(),
                     there ? (L"\"" + std::wstring(buf) + L"\"").c_str() : L"(none)");
    }
    return 0;
}

// Sends a control to a service (Wine's sc.exe has no pause or continue) and reports the
// states that follow.
int Control(const std::wstring& name, const std::wstring& verb) {
    g_start = GetTickCount64();
    kvd::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    kvd::ScHandle s(OpenServiceW(scm.get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (!s) {
        Say(L"cannot open service \"" + name + L"\": error " + std::to_wstring(GetLastError()));
        return 1;
    }
    const DWORD control = verb == L"pause"      ? SERVICE_CONTROL_PAUSE
                          : verb == L"continue" ? SERVICE_CONTROL_CONTINUE
                          : verb == L"stop"     ? SERVICE_CONTROL_STOP
                                                : SERVICE_CONTROL_INTERROGATE;
    SERVICE_STATUS st{};
    // These two verbs only watch, so the service gets no control from them.
    const bool send = verb != L"state" && verb != L"stopped";
    if (send && !ControlService(s.get(), control, &st)) {
        Say(L"control " + verb + L" refused: error " + std::to_wstring(GetLastError()));
        return 1;
    }
    // The state at which the polling stops. "continue" waits for RUNNING, and "stopped" waits for
    // the same state as "stop".
    const DWORD target = verb == L"pause"                        ? SERVICE_PAUSED
                         : verb == L"stop" || verb == L"stopped" ? SERVICE_STOPPED
                                                                 : SERVICE_RUNNING;
    // No real state is 0, so the state found first is always printed when the service can be
    // queried.
    DWORD last = 0;
    // 600 polls 100 ms apart make a limit of about 60 s. "state" leaves after the first poll.
    for (int i = 0; i < 600; ++i) {
        const DWORD now = QueryState(scm.get(), name);
        if (now != last) Say(L"service \"" + name + L"\": " + StateName(now));
        last = now;
        if (verb == L"state" || now == target) break;
        Sleep(100);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // 2 is the exit code for a call that fits no mode; 1 comes from Run or Control when they fail.
    if (argc < 2) return 2;
    const std::wstring mode = argv[1];
    std::wstring answer = L"yes", command;
    std::vector<std::wstring> services, products, files, values;
    for (int i = 2; i < argc; ++i) {
        const std::wstring a = argv[i];
        // An option that stands last, without a value, matches none of these branches and is
        // passed over, as is any unknown word. So the name and verb of "control" go through this
        // loop without effect.
        if (a == L"--answer" && i + 1 < argc)
            answer = argv[++i];
        else if (a == L"--services" && i + 1 < argc)
            services = Split(argv[++i], L';');
        else if (a == L"--products" && i + 1 < argc)
            products = Split(argv[++i], L';');
        else if (a == L"--files" && i + 1 < argc)
            files = Split(argv[++i], L';');
        else if (a == L"--values" && i + 1 < argc)
            values = Split(argv[++i], L';');
        else if (a == L"--") {
            // Takes everything that is left, so options after "--" go to the setup and not to the
            // narrator. Parts with a space are quoted again, since argv has lost the quotes: a.exe
            // and C:\\my dir become a.exe "C:\\my dir".
            for (++i; i < argc; ++i) {
                if (!command.empty()) command += L' ';
                const std::wstring part = argv[i];
                command += part.find(L' ') != std::wstring::npos ? L"\"" + part + L"\"" : part;
            }
        }
    }
    if (mode == L"run") return Run(answer, services, command);
    if (mode == L"report") return Report(services, products, files, values);
    if (mode == L"control" && argc == 4) return Control(argv[2], argv[3]);
    return 2;
}
