/*
 * Gives tests their tools for files, programs, the registry, windows and services, and mostly
 * reports failure through return values instead of exceptions. Programs either go through Run,
 * which captures their output and waits for the end, or through Start, which hands the live
 * process to the caller. Waits for windows and service states poll through WaitFor. The list of
 * wait notes is shared by all threads under one lock, so that another thread can ask through
 * CurrentWaits what is being waited for.
 */
#include "testkit.h"

#include <shellapi.h>

#include <cstdlib>
#include <mutex>

#include "win/shared_read.h"
#include "win/system_path.h"

namespace testkit {

// Unset, empty and too long all come back as an empty string. For a buffer that is too small,
// GetEnvironmentVariableW returns the size it needs, which the upper bound on n rejects.
std::wstring Env(const wchar_t* name) {
    wchar_t buf[32768];
    const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return (n > 0 && n < 32768) ? std::wstring(buf, n) : std::wstring();
}

std::wstring BinDir() {
    std::wstring d = Env(L"KVD_BIN_DIR");
    if (d.empty()) {  // run by hand: the folder above this test program
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        d = path;
        d = d.substr(0, d.rfind(L'\\'));  // ...\bin\tests
        d = d.substr(0, d.rfind(L'\\'));  // ...\bin
    }
    return d;
}
std::wstring SourceDir() { return Env(L"KVD_SOURCE_DIR"); }
std::wstring TestBinDir() { return BinDir() + L"\\tests"; }

// The first call measures, the second converts. Empty input returns early because the API fails on
// a length of 0. The length is passed explicitly, so no terminator is counted and zeros inside the
// text survive.
std::wstring Widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}
std::string Narrow(const std::wstring& w) {
    if (w.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

// Only a name clash tries again; any other error ends the loop too, since a new name would not
// cure it.
std::wstring MakeTempDir(const std::wstring& hint) {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    static LONG counter = 0;
    // Process ids repeat between Wine sessions: the tick count and a new name on a clash
    // keep a folder of an earlier run from being reused.
    for (;;) {
        const std::wstring dir = std::wstring(tmp) + L"kvdtest_" + hint + L"_" +
                                 std::to_wstring(GetCurrentProcessId()) + L"_" +
                                 std::to_wstring(GetTickCount64()) + L"_" +
                                 std::to_wstring(InterlockedIncrement(&counter));
        if (CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS)
            return dir;
    }
}

// Adds the system time, in 100 ns units joined from its two 32-bit halves, to the name. Unlike the
// tick count, it does not begin again with a new session.
std::wstring FreshDir(const std::wstring& hint) {
    static LONG counter = 0;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG stamp = (ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return MakeTempDir(hint + L"_" + std::to_wstring(stamp) + L"_" +
                       std::to_wstring(InterlockedIncrement(&counter)));
}

// Works on UTF-8 bytes, which is sound because no byte of a multi-byte character equals one of the
// three escaped signs. Quotes pass unchanged, so the result suits element text, not attribute
// values.
std::string XmlEscaped(const std::wstring& text) {
    std::string out;
    for (char c : Narrow(text)) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// The XML file gets the same base name as the program. An empty xml writes no file, so a caller
// can place the wrapper alone.
std::wstring PlaceWrapper(const std::wstring& dir, const std::wstring& name,
                          const std::string& xml) {
    const std::wstring exe = dir + L"\\" + name + L".exe";
    CopyFileW((BinDir() + L"\\VelmoraServiceWrapper.exe").c_str(), exe.c_str(), FALSE);
    if (!xml.empty()) WriteFileBytes(dir + L"\\" + name + L".xml", xml);
    return exe;
}

// Replaces an existing file. Others may read it meanwhile but not write, and a short write counts
// as failure.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    kvd::FileHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    DWORD written = 0;
    return WriteFile(f.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// An unreadable file and an empty one look the same here; use ReadFileBytes where the difference
// matters.
std::string FileText(const std::wstring& path) {
    std::string bytes;
    ReadFileBytes(path, bytes);
    return bytes;
}

bool ReadFileBytes(const std::wstring& path, std::string& bytes) {
    kvd::FileHandle f = kvd::OpenSharedRead(path);
    if (!f) return false;
    bytes.clear();
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
    return true;
}

// True for folders as well, since only the attributes are asked for.
bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CopyTo(const std::wstring& from, const std::wstring& to) {
    return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

// Reads the leading digits and stops at the first other character, so a file holding 123 and a
// line end gives 123. An unreadable file gives 0, as does one without a number.
unsigned long long ReadNumber(const std::wstring& path) {
    std::string bytes;
    if (!ReadFileBytes(path, bytes)) return 0;
    return std::strtoull(bytes.c_str(), nullptr, 10);
}

// --- Programs --------------------------------------------------------------

namespace {
// Lives on Run's stack and points into its result, so a Drain thread must not outlast Run.
struct DrainJob {
    HANDLE pipe;
    std::string* into;
};
// Ends when the last write end of the pipe is closed, which may be later than the end of the
// program if a child of it still holds one.
DWORD WINAPI Drain(LPVOID p) {
    auto* job = static_cast<DrainJob*>(p);
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(job->pipe, buf, sizeof buf, &got, nullptr) && got > 0)
        job->into->append(buf, got);
    return 0;
}
}  // namespace

namespace {
// application: the program's full path, or null to take it from the command line.
RunResult Run(const wchar_t* application, const std::wstring& commandLine, DWORD timeoutMs,
              const std::wstring& workingDir) {
    RunResult r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    kvd::Handle outR, outW, errR, errW, inR, inW;
    CreatePipe(outR.put(), outW.put(), &sa, 0);
    CreatePipe(errR.put(), errW.put(), &sa, 0);
    CreatePipe(inR.put(), inW.put(), &sa, 0);
    // The ends kept here lose their inherit flag. inW stays open and unwritten until Run returns,
    // so a program that reads its standard input waits instead of seeing the end of file.
    SetHandleInformation(outR.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errR.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(inW.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdOutput = outW.get();
    si.StartupInfo.hStdError = errW.get();
    si.StartupInfo.hStdInput = inR.get();
    // Only these three are inherited: programs run at once from several threads must not
    // hold each other's pipes (a reader would then wait for the other program too).
    HANDLE inherited[3] = {outW.get(), errW.get(), inR.get()};
    SIZE_T size = 0;
    // This call is meant to fail: it only tells how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        r.createError = GetLastError();
        r.exitCode = r.createError;
        return r;
    }
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::wstring cmd = commandLine;
    PROCESS_INFORMATION pi{};
    const BOOL created =
        CreateProcessW(application, &cmd[0], nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                       workingDir.empty() ? nullptr : workingDir.c_str(), &si.StartupInfo, &pi);
    DeleteProcThreadAttributeList(list);
    if (!created) {
        r.createError = GetLastError();
        r.exitCode = r.createError;
        return r;
    }
    kvd::ProcessHandles p = kvd::ProcessHandles::From(pi);
    const WaitNote note("the program " + Narrow(commandLine) + " to end, at most " +
                        std::to_string(timeoutMs / 1000) + " s");
    // Our copies of the child's ends must go before the pipes are drained: with outW or errW still
    // open here, ReadFile would never report the end.
    outW.reset();
    errW.reset();
    inR.reset();
    // One thread per stream, both running before the wait. A program that fills one pipe while
    // nobody reads it would block and never end.
    DrainJob jobs[2] = {{outR.get(), &r.out}, {errR.get(), &r.err}};
    kvd::Handle readers[2] = {kvd::Handle(CreateThread(nullptr, 0, Drain, &jobs[0], 0, nullptr)),
                              kvd::Handle(CreateThread(nullptr, 0, Drain, &jobs[1], 0, nullptr))};
    if (WaitForSingleObject(p.process.get(), timeoutMs) == WAIT_TIMEOUT) {
        r.timedOut = true;
        TerminateProcess(p.process.get(), 259);
        // TerminateProcess returns before the process is gone; waiting lets GetExitCodeProcess see
        // the final code.
        WaitForSingleObject(p.process.get(), 5000);
    }
    GetExitCodeProcess(p.process.get(), &r.exitCode);
    // Grandchildren may still hold the pipes: wait for them only within the limit.
    HANDLE hs[2] = {readers[0].get(), readers[1].get()};
    // The limit applies anew to the pipes: with 30000 ms, a program may take 30 s and its children
    // another 30 s. After a timeout only 5 s more are granted. A grandchild that holds on too long
    // also sets timedOut, though the program's own exit code is already stored.
    if (WaitForMultipleObjects(2, hs, TRUE, r.timedOut ? 5000 : timeoutMs) == WAIT_TIMEOUT) {
        r.timedOut = true;
        // The readers write into jobs and r, which belong to this call, so they may not go on
        // after the return.
        TerminateThread(hs[0], 1);
        TerminateThread(hs[1], 1);
    }
    return r;
}
}  // namespace

// With no application given, Windows takes the program from the first word of the command line, so
// a path with spaces must be quoted.
RunResult RunProgram(const std::wstring& commandLine, DWORD timeoutMs,
                     const std::wstring& workingDir) {
    return Run(nullptr, commandLine, timeoutMs, workingDir);
}

RunResult RunSystemTool(const wchar_t* tool, const std::wstring& arguments, DWORD timeoutMs,
                        const std::wstring& workingDir) {
    const std::wstring path = kvd::SystemProgramPath(tool);
    if (path.empty()) {
        RunResult r;
        r.createError = r.exitCode = GetLastError();
        return r;
    }
    // The full path decides what runs. The tool's name is repeated in front because programs
    // expect their own name as the first argument.
    return Run(path.c_str(), std::wstring(tool) + L" " + arguments, timeoutMs, workingDir);
}

// Returns without waiting and redirects nothing. The caller gets the handles; they are empty if
// the process could not be created.
kvd::ProcessHandles Start(const std::wstring& commandLine, bool hidden) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = WORD(hidden ? SW_HIDE : SW_SHOWNORMAL);
    std::wstring cmd = commandLine;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return {};
    return kvd::ProcessHandles::From(pi);
}

// --- Registry --------------------------------------------------------------

namespace {
// The view goes in as an access flag, so the same path can lead to different keys. Missing parent
// keys are created too; on failure the returned key is empty.
kvd::RegKey CreateKey(HKEY root, const std::wstring& key, View view) {
    kvd::RegKey k;
    RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | REGSAM(view), nullptr,
                    k.put(), nullptr);
    return k;
}
kvd::RegKey OpenKey(HKEY root, const std::wstring& key, View view) {
    kvd::RegKey k;
    RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | REGSAM(view), k.put());
    return k;
}
}  // namespace

bool RegSetRaw(HKEY root, const std::wstring& key, const std::wstring& name, DWORD type,
               const void* data, DWORD size, View view) {
    kvd::RegKey k = CreateKey(root, key, view);
    return k && RegSetValueExW(k.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data),
                               size) == ERROR_SUCCESS;
}
bool RegSetString(HKEY root, const std::wstring& key, const std::wstring& name,
                  const std::wstring& value, View view) {
    // The registry counts bytes and stores the terminator: 3.2.1 has 5 characters, so 6 * 2 = 12
    // bytes are written.
    return RegSetRaw(root, key, name, REG_SZ, value.c_str(),
                     DWORD((value.size() + 1) * sizeof(wchar_t)), view);
}
bool RegSetDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD value,
                 View view) {
    return RegSetRaw(root, key, name, REG_DWORD, &value, sizeof value, view);
}
bool RegGetString(HKEY root, const std::wstring& key, const std::wstring& name, std::wstring& value,
                  View view) {
    kvd::RegKey k = OpenKey(root, key, view);
    if (!k) return false;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(k.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    // size is in bytes. The extra character leaves room for a value of odd length and keeps the
    // buffer terminated. For 3.2.1 stored in 12 bytes the buffer has 7 characters, is cut to 6,
    // and loses its terminator to end at 5. Values stored without a terminator work as well.
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(k.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&buf[0]),
                         &size) != ERROR_SUCCESS)
        return false;
    buf.resize(size / sizeof(wchar_t));
    while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
    value = buf;
    return true;
}
bool RegGetDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD& value,
                 View view) {
    kvd::RegKey k = OpenKey(root, key, view);
    // Tells the API how much room there is: a value longer than four bytes fails instead of
    // overrunning.
    DWORD size = sizeof value;
    return k && RegQueryValueExW(k.get(), name.c_str(), nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS;
}
bool RegKeyExists(HKEY root, const std::wstring& key, View view) {
    return bool(OpenKey(root, key, view));
}
// The goal is that the key is gone, so a key that was never there counts as success.
bool RegDeleteTreeIn(HKEY root, const std::wstring& key, View view) {
    const LONG r = RegDeleteKeyExW(root, key.c_str(), REGSAM(view), 0);
    if (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) return true;
    // Has sub-keys: empty it first.
    kvd::RegKey k;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_ALL_ACCESS | REGSAM(view), k.put()) !=
        ERROR_SUCCESS)
        return false;
    // With a null sub-key this empties the open key but leaves the key itself, which the last call
    // removes.
    RegDeleteTreeW(k.get(), nullptr);
    // Closed first, because a deleted key lingers until its last handle is closed.
    k.reset();
    return RegDeleteKeyExW(root, key.c_str(), REGSAM(view), 0) == ERROR_SUCCESS;
}
namespace {
std::vector<std::wstring> RegNames(HKEY root, const std::wstring& key, View view, bool subkeys) {
    std::vector<std::wstring> names;
    kvd::RegKey k = OpenKey(root, key, view);
    if (!k) return names;
    for (DWORD i = 0;; ++i) {
        // Large enough for the longest value name (16383 characters) and so for key names too. len
        // is both input and output and must be set again for each entry.
        wchar_t name[16384];
        DWORD len = 16384;
        const LONG result =
            subkeys ? RegEnumKeyExW(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr)
                    : RegEnumValueW(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS) break;
        names.emplace_back(name, len);
    }
    return names;
}
}  // namespace

std::vector<std::wstring> RegValueNames(HKEY root, const std::wstring& key, View view) {
    return RegNames(root, key, view, false);
}
std::vector<std::wstring> RegSubkeyNames(HKEY root, const std::wstring& key, View view) {
    return RegNames(root, key, view, true);
}

// --- Windows ---------------------------------------------------------------

namespace {
// A null class or title, or a process id of 0, matches anything.
struct FindCtx {
    const wchar_t* cls;
    const wchar_t* title;
    DWORD pid;
    HWND found;
};
// TRUE goes on to the next window, FALSE stops the enumeration, so the first match wins. Hidden
// windows never match, and class and title must agree in full.
BOOL CALLBACK FindProc(HWND hwnd, LPARAM lp) {
    auto* c = reinterpret_cast<FindCtx*>(lp);
    if (c->pid) {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid != c->pid) return TRUE;
    }
    if (!IsWindowVisible(hwnd)) return TRUE;
    wchar_t buf[512];
    if (c->cls) {
        GetClassNameW(hwnd, buf, 512);
        if (lstrcmpW(buf, c->cls) != 0) return TRUE;
    }
    if (c->title) {
        GetWindowTextW(hwnd, buf, 512);
        if (lstrcmpW(buf, c->title) != 0) return TRUE;
    }
    c->found = hwnd;
    return FALSE;
}
}  // namespace

// Returns null on timeout. All given conditions must hold for the same window, so pass the process
// id when another program may show a similar one.
HWND WaitForWindow(const wchar_t* cls, const wchar_t* title, DWORD timeoutMs, DWORD processId) {
    FindCtx c{cls, title, processId, nullptr};
    WaitFor(timeoutMs, [&] {
        EnumWindows(FindProc, reinterpret_cast<LPARAM>(&c));
        return c.found != nullptr;
    });
    return c.found;
}

std::wstring WindowText(HWND hwnd) {
    const int n = GetWindowTextLengthW(hwnd);
    std::wstring s(size_t(n) + 1, L'\0');
    GetWindowTextW(hwnd, &s[0], n + 1);
    s.resize(size_t(n));
    return s;
}

// A missing control and an empty one both give an empty string.
std::wstring ControlText(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return {};
    // WM_GETTEXT through SendMessage works across processes.
    const LRESULT n = SendMessageW(c, WM_GETTEXTLENGTH, 0, 0);
    std::wstring s(size_t(n) + 1, L'\0');
    SendMessageW(c, WM_GETTEXT, WPARAM(n + 1), reinterpret_cast<LPARAM>(&s[0]));
    s.resize(size_t(n));
    return s;
}

// Sends what a real click would: the id in the low word and BN_CLICKED, which is 0, in the high
// word, so IDYES gives 6. Posting returns at once, even if the click closes the dialog or starts
// long work.
bool PressButton(HWND dialog, int id) {
    return PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                        reinterpret_cast<LPARAM>(GetDlgItem(dialog, id))) != FALSE;
}

std::wstring MessageBoxText(HWND box) {
    // The message is the box's static control that is not the icon (id 0xFFFF in Windows).
    std::wstring best;
    // Walks the direct children and keeps the longest static text, so no control id is relied on.
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t cls[64];
        GetClassNameW(c, cls, 64);
        if (lstrcmpiW(cls, L"Static") != 0) continue;
        std::wstring t = WindowText(c);
        if (t.size() > best.size()) best = t;
    }
    return best;
}

// --- Services --------------------------------------------------------------

namespace {
kvd::ScHandle OpenSvc(const std::wstring& name, DWORD access) {
    kvd::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) return {};
    return kvd::ScHandle(OpenServiceW(scm.get(), name.c_str(), access));
}
}  // namespace

// Service states start at 1, so 0 is free to mean that the service is missing or cannot be
// queried.
DWORD ServiceState(const std::wstring& name) {
    kvd::ScHandle s = OpenSvc(name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS st{};
    if (!s || !QueryServiceStatus(s.get(), &st)) return 0;
    return st.dwCurrentState;
}

// Polls, so a state that lasts only briefly can pass unseen; wait for states that stay.
bool WaitServiceState(const std::wstring& name, DWORD state, DWORD timeoutMs) {
    return WaitFor(timeoutMs, [&] { return ServiceState(name) == state; });
}

bool ServiceExists(const std::wstring& name) { return bool(OpenSvc(name, SERVICE_QUERY_STATUS)); }

// Returns 0 or the Windows error. status is written even if the control fails, but not if the
// service cannot be opened.
DWORD ControlServiceCode(const std::wstring& name, DWORD control, SERVICE_STATUS* status) {
    kvd::ScHandle s = OpenSvc(name, SERVICE_ALL_ACCESS);
    if (!s) return GetLastError();
    SERVICE_STATUS st{};
    const BOOL ok = ControlService(s.get(), control, &st);
    if (status) *status = st;
    return ok ? 0 : GetLastError();
}

// 0 means that the start was accepted; the service may still be START_PENDING, so follow with
// WaitServiceState.
DWORD StartServiceByName(const std::wstring& name) {
    kvd::ScHandle s = OpenSvc(name, SERVICE_ALL_ACCESS);
    if (!s) return GetLastError();
    return StartServiceW(s.get(), 0, nullptr) ? 0 : GetLastError();
}

// A missing service is fine. If the stop is refused, as for a service that is not running, there
// is nothing to wait for and deletion follows at once.
void RemoveService(const std::wstring& name, DWORD timeoutMs) {
    kvd::ScHandle s = OpenSvc(name, SERVICE_ALL_ACCESS);
    if (!s) return;
    SERVICE_STATUS st{};
    if (ControlService(s.get(), SERVICE_CONTROL_STOP, &st))
        WaitServiceState(name, SERVICE_STOPPED, timeoutMs);
    DeleteService(s.get());
}

void DeleteTree(const std::wstring& folder) {
    // pFrom is a list of paths closed by an empty one, hence two zeros at the end.
    std::vector<wchar_t> from(folder.begin(), folder.end());
    from.push_back(L'\0');
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.data();
    // No dialog may appear, as nobody would answer it and the test would hang.
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    SHFileOperationW(&op);
}

bool NoServiceStarting() {
    DWORD current = 0;
    if (!RegGetDword(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\ServiceCurrent", L"",
                     current, View::Default))
        return true;
    // The number read names the control pipe: 7 gives NtControlPipe7. The wait succeeds only while
    // an instance of that pipe is listening for a service process to connect, and that counts as a
    // start in progress.
    const std::wstring pipe = L"\\\\.\\pipe\\net\\NtControlPipe" + std::to_wstring(current);
    return !WaitNamedPipeW(pipe.c_str(), 1);
}

namespace {
// Notes are known by number, not text, since two threads may wait for the same thing.
struct WaitNotes {
    std::mutex Lock;
    unsigned long long Next = 0;
    std::vector<std::pair<unsigned long long, std::string>> Notes;
};
// Never destroyed: a watchdog may read it while the program exits.
WaitNotes& Notes() {
    static WaitNotes* notes = new WaitNotes;
    return *notes;
}
}  // namespace

WaitNote::WaitNote(std::string what) {
    WaitNotes& n = Notes();
    std::lock_guard<std::mutex> hold(n.Lock);
    Id = ++n.Next;
    n.Notes.emplace_back(Id, std::move(what));
}

// Searches by Id because waits on different threads can end in any order.
WaitNote::~WaitNote() {
    WaitNotes& n = Notes();
    std::lock_guard<std::mutex> hold(n.Lock);
    for (auto it = n.Notes.begin(); it != n.Notes.end(); ++it)
        if (it->first == Id) {
            n.Notes.erase(it);
            break;
        }
}

// Returns copies, oldest first, so the caller can use them after the lock is released.
std::vector<std::string> CurrentWaits() {
    WaitNotes& n = Notes();
    std::lock_guard<std::mutex> hold(n.Lock);
    std::vector<std::string> out;
    for (const auto& note : n.Notes) out.push_back(note.second);
    return out;
}

// The probe runs at least once, even with a timeout of 0, and once more after the last sleep. With
// 120 ms it runs at about 0, 50, 100 and 150 ms. A probe that blocks is not cut short.
bool WaitFor(DWORD timeoutMs, const std::function<bool()>& probe) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (probe()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(50);
    }
}

}  // namespace testkit
