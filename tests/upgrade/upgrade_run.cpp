#include "upgrade_run.h"

#include "upgrade_old_install.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace testkit;

namespace upgraderun {

// The braces belong to the value: PackageInstalled appends a code as it stands to the Uninstall
// key path.
const wchar_t kD10Code[] = L"{A1D10000-0000-4000-8000-000000000104}";
const wchar_t kMySqlCode[] = L"{B2C30000-0000-4000-8000-000000005173}";
const wchar_t kD15Code[] = L"{C3D15000-0000-4000-8000-000000000153}";
const wchar_t kWizardCode[] = L"{5B2D7C43-91E8-4F06-A3B5-0C4E6D8F1A27}";
const wchar_t kStandInKey[] = L"Software\\KorvathVelmoraDarvelloStandIn";
const wchar_t kMsxmlStandInKey[] = L"Software\\KvdMsxml6StandIn";
const wchar_t kSecretFile[] = L"C:\\Darvello\\www\\config\\velmora\\secret.rb";

namespace {
// Separates the progress dialog from message boxes, which share its window class, and identifies
// boxes owned by it.
const wchar_t kDialogTitle[] = L"Korvath Velmora Darvello Setup";

// Creates each parent in turn, since CreateDirectoryW makes one level only. Starting at index 3
// skips the drive root: for C:\Darvello\www the calls are C:\Darvello (i = 11) and then the whole
// path. Folders that already exist just make the call fail, which is ignored, so the path must be
// absolute with a drive letter.
void MakeFolders(const std::wstring& path) {
    for (size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'\\')
            CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
    }
}

struct WindowSearch {
    DWORD pid;
    std::wstring found;
};
BOOL CALLBACK FindAnyWindow(HWND w, LPARAM lp) {
    WindowSearch* s = reinterpret_cast<WindowSearch*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != s->pid) return TRUE;
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    // A dialog counts even while hidden, other windows only when visible. Returning FALSE ends the
    // enumeration, so the first match is the one reported.
    if (IsWindowVisible(w) || lstrcmpW(cls, L"#32770") == 0) {
        s->found = std::wstring(cls) + L" \"" + WindowText(w) + L"\"";
        return FALSE;
    }
    return TRUE;
}

struct Search {
    DWORD pid;
    HWND box;
};
BOOL CALLBACK FindBox(HWND w, LPARAM lp) {
    Search* s = reinterpret_cast<Search*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    wchar_t cls[32];
    GetClassNameW(w, cls, 32);
    // The title test keeps the progress dialog from being taken for a message box and having a
    // button pressed.
    if (pid == s->pid && IsWindowVisible(w) && lstrcmpW(cls, L"#32770") == 0 &&
        WindowText(w) != kDialogTitle) {
        s->box = w;
        return FALSE;
    }
    return TRUE;
}
}  // namespace

void InstallPackage(const wchar_t* fixture) {
    const std::wstring msi = BinDir() + L"\\..\\fixtures\\upgrade\\" + fixture + L".msi";
    const RunResult r = RunSystemTool(L"msiexec.exe", L"/i \"" + msi + L"\" /qn", 120000);
    ASSERT_EQ(r.exitCode, 0u) << Narrow(msi);
}

bool PackageInstalled(const std::wstring& productCode, View view) {
    return RegKeyExists(HKEY_LOCAL_MACHINE,
                        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + productCode,
                        view);
}

void MakeWrappedService(const std::wstring& folder, const std::wstring& base,
                        const std::wstring& service, const std::wstring& stopArgument) {
    // Making the logs folder also makes the service folder above it, which the copy below needs.
    MakeFolders(folder + L"\\logs");
    const std::wstring exe = folder + L"\\" + base + L".exe";
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\VelmoraServiceWrapper.exe").c_str(), exe.c_str(), FALSE));
    // Folder and names go in unescaped, so they must hold no XML markup characters. With base
    // DarvelloNginx and no stopArgument, the server is started with "serve DarvelloNginx" and
    // stopped with "signal DarvelloNginx".
    const std::wstring xml =
        L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n  <service>\r\n"
        L"    <name>" +
        service +
        L"</name>\r\n"
        L"    <displayname>Korvath " +
        service +
        L"</displayname>\r\n"
        L"    <executable>" +
        TestBinDir() +
        L"\\kvd_test_server.exe</executable>\r\n"
        L"    <startargument>serve " +
        base +
        L"</startargument>\r\n"
        L"    <stopargument>" +
        (stopArgument.empty() ? L"signal " + base : stopArgument) +
        L"</stopargument>\r\n"
        L"    <logpath>" +
        folder +
        L"\\logs</logpath>\r\n"
        L"  </service>\r\n</configuration>\r\n";
    // The configuration shares the wrapper's base name and must be in place before the install
    // command runs. Distinct base names let several services share one folder.
    ASSERT_TRUE(WriteFileBytes(folder + L"\\" + base + L".xml", Narrow(xml)));
    const RunResult r = RunProgram(L"\"" + exe + L"\" install", 60000);
    ASSERT_EQ(r.exitCode, 0u) << r.out << r.err;
    ASSERT_EQ(StartServiceByName(service), 0u);
    ASSERT_TRUE(WaitServiceState(service, SERVICE_RUNNING, 30000)) << Narrow(service);
}

std::string ServerOutput(const std::wstring& folder, const std::wstring& base) {
    std::string s;
    // The result is ignored: a missing log gives an empty string, and the caller's text check then
    // fails.
    ReadFileBytes(folder + L"\\logs\\" + base + L".out.log", s);
    return s;
}

void WriteSecretFile(const std::string& content) {
    // Must name the folder part of kSecretFile, or the write below has nowhere to go.
    MakeFolders(L"C:\\Darvello\\www\\config\\velmora");
    ASSERT_TRUE(WriteFileBytes(kSecretFile, content));
}

std::wstring TempDir() {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, buffer);
    std::wstring dir(buffer, n);
    // The empty test comes first because back() on an empty string is undefined.
    if (dir.empty() || dir.back() != L'\\') dir += L'\\';
    return dir;
}

std::wstring LogFolder() { return TempDir() + L"VelmoraLog\\"; }

bool FolderIsEmpty(const std::wstring& folder) {
    WIN32_FIND_DATAW fd;
    kvd::FindHandle f(FindFirstFileW((folder + L"\\*").c_str(), &fd));
    // A folder that does not exist counts as empty too.
    if (!f) return true;
    do {
        const std::wstring n = fd.cFileName;
        if (n != L"." && n != L"..") return false;
    } while (FindNextFileW(f.get(), &fd));
    return true;
}

namespace {
// Runs the bootstrapper with args, calling watch with its process id every pollMs until it
// ends (true, with its exit code) or timeoutMs have passed (false; it is ended then).
bool WatchSetup(const std::wstring& args, DWORD pollMs, DWORD timeoutMs,
                const std::function<void(DWORD)>& watch, DWORD& exitCode) {
    kvd::ProcessHandles p =
        Start(L"\"" + BinDir() + L"\\KorvathVelmoraDarvelloSetup.exe\" " + args, false);
    if (!p.process) return false;
    const WaitNote note("the bootstrapper (pid " + std::to_string(p.processId) + ", " +
                        Narrow(args) + ") to end, at most " + std::to_string(timeoutMs / 1000) +
                        " s");
    const DWORD start = GetTickCount();
    // The wait doubles as the pause between polls and returns at once when the process ends. The
    // callback runs on this same thread, so time spent in it delays the next poll and the timeout
    // check.
    while (WaitForSingleObject(p.process.get(), pollMs) == WAIT_TIMEOUT) {
        watch(p.processId);
        // Unsigned subtraction stays right when the tick count wraps to zero. On a timeout
        // exitCode is not written, so the caller's STILL_ACTIVE remains.
        if (GetTickCount() - start > timeoutMs) {
            TerminateProcess(p.process.get(), 1);  // our own child, by its handle
            WaitForSingleObject(p.process.get(), 5000);
            return false;
        }
    }
    GetExitCodeProcess(p.process.get(), &exitCode);
    return true;
}
}  // namespace

SetupRun RunSetup(const std::wstring& args, int answer, DWORD timeoutMs,
                  const std::vector<int>& boxAnswers,
                  const std::function<void(size_t)>& beforeAnswer) {
    SetupRun run;
    HWND answered = nullptr;
    run.ended = WatchSetup(
        args, 100, timeoutMs,
        [&](DWORD pid) {
            Search s{pid, nullptr};
            EnumWindows(FindBox, LPARAM(&s));
            if (!s.box || s.box == answered) return;
            Sleep(300);  // let the box finish drawing its text
            const std::wstring text = MessageBoxText(s.box);
            answered = s.box;
            if (!run.promptSeen && (text.rfind(L"Before proceeding", 0) == 0 ||
                                    text.rfind(L"An earlier run of this setup", 0) == 0)) {
                run.promptSeen = true;
                run.promptText = text;
                PressButton(s.box, answer);
                return;
            }
            HWND owner = GetWindow(s.box, GW_OWNER);
            const bool byDialog = owner && WindowText(owner) == kDialogTitle;
            std::vector<int> buttons;
            for (int id = IDOK; id <= IDCONTINUE; ++id)
                if (HWND b = GetDlgItem(s.box, id); b && IsWindowVisible(b)) buttons.push_back(id);
            const size_t n = run.otherBoxes.size();
            run.otherBoxes.push_back(ShownBox{text, byDialog, buttons});
            if (beforeAnswer) beforeAnswer(n);
            PressButton(s.box, n < boxAnswers.size() ? boxAnswers[n] : IDOK);
        },
        run.exitCode);
    return run;
}

QuietRun RunQuietSetup(const std::wstring& args, DWORD timeoutMs) {
    QuietRun run;
    run.ended = WatchSetup(
        args, 20, timeoutMs,
        [&](DWORD pid) {
            // Keeps the earliest window seen. Only the bootstrapper's own process id is matched,
            // so windows of programs it starts do not count.
            if (!run.window.empty()) return;
            WindowSearch s{pid, L""};
            EnumWindows(FindAnyWindow, LPARAM(&s));
            run.window = s.found;
        },
        run.exitCode);
    return run;
}

std::string SetupLog() {
    std::string log;
    ReadFileBytes(LogFolder() + L"DarvelloInstall_SETUP.log", log);
    return log;
}

size_t ExpectLogLine(const std::string& log, const std::string& line, size_t from) {
    const size_t at = log.find(line, from);
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    return at == std::string::npos ? from : at;
}

Interferer::Interferer(const std::wstring& args, const std::wstring& cwd) {
    std::wstring cmd = L"\"" + TestBinDir() + L"\\upgrade_interferer.exe\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into its command line, hence the mutable buffer. If the start
    // fails, p_ stays empty, InTheWay() is false and the destructor does nothing.
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &si, &pi))
        return;
    p_ = kvd::ProcessHandles::From(pi);
    const std::wstring name = L"KvdInterfererReady." + std::to_wstring(p_.processId);
    const WaitNote note("the interfering program (" + Narrow(args) + ") to be in the way");
    inTheWay_ = WaitFor(20000, [&] {
        kvd::Handle ready(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()));
        // The program creates its event unset and sets it once in position, so the event's
        // existence alone proves nothing. Its manual reset keeps it set for later polls.
        return ready && WaitForSingleObject(ready.get(), 0) == WAIT_OBJECT_0;
    });
}

Interferer::~Interferer() {
    if (!p_.process) return;
    TerminateProcess(p_.process.get(), 0);  // our own child, by its handle
    // Termination is asynchronous; waiting lets Windows close the program's handles, so the file
    // or folder it held is free again.
    WaitForSingleObject(p_.process.get(), 10000);
}

// Changes this whole process's environment, which children started later inherit. Nested overrides
// must end in reverse order to restore the right values.
TempOverride::TempOverride(const std::wstring& folder) : temp_(Env(L"TEMP")), tmp_(Env(L"TMP")) {
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
    SetEnvironmentVariableW(L"TMP", folder.c_str());
}

TempOverride::~TempOverride() {
    // A null value removes the variable, which restores one that was not set before.
    SetEnvironmentVariableW(L"TEMP", temp_.empty() ? nullptr : temp_.c_str());
    SetEnvironmentVariableW(L"TMP", tmp_.empty() ? nullptr : tmp_.c_str());
}

namespace {
const wchar_t kMsiexec32[] = L"C:\\windows\\syswow64\\msiexec.exe";
const wchar_t kMsiexec32Aside[] = L"C:\\windows\\syswow64\\msiexec.exe.kvd-real";
const wchar_t kStandInRules[] = L"C:\\kvd-msiexec-rules.txt";
const wchar_t kStandInCalls[] = L"C:\\kvd-msiexec-calls.txt";
}  // namespace

MsiexecStandIn::MsiexecStandIn(const std::string& rules) {
    DeleteFileW(kStandInCalls);
    if (!WriteFileBytes(kStandInRules, rules)) return;
    if (!MoveFileExW(kMsiexec32, kMsiexec32Aside, 0)) return;
    inPlace_ = CopyFileW((TestBinDir() + L"\\upgrade_msiexec_standin.exe").c_str(), kMsiexec32,
                         TRUE) != FALSE;
    if (!inPlace_) MoveFileExW(kMsiexec32Aside, kMsiexec32, 0);
}

MsiexecStandIn::~MsiexecStandIn() {
    if (inPlace_ && DeleteFileW(kMsiexec32)) MoveFileExW(kMsiexec32Aside, kMsiexec32, 0);
    DeleteFileW(kStandInRules);
}

void MsiexecStandIn::SetRules(const std::string& rules) const {
    ASSERT_TRUE(WriteFileBytes(kStandInRules, rules));
}

std::string MsiexecStandIn::Calls() const {
    std::string calls;
    ReadFileBytes(kStandInCalls, calls);
    return calls;
}

std::vector<std::wstring> EntriesStartingWith(const std::wstring& folder,
                                              const std::wstring& prefix) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    // The wildcard ignores case, and an empty prefix also returns the "." and ".." entries.
    kvd::FindHandle f(FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &fd));
    if (!f) return names;
    do {
        names.push_back(fd.cFileName);
    } while (FindNextFileW(f.get(), &fd));
    return names;
}

bool WaitForWizardInstall(DWORD timeoutMs) {
    return WaitFor(timeoutMs, [] { return PackageInstalled(kWizardCode, View::Bits64); });
}

const wchar_t kUpgradeRecordKey[] = L"SOFTWARE\\KorvathVelmoraDarvello\\Setup\\UnfinishedUpgrade";

bool UpgradeRecorded() { return RegKeyExists(HKEY_LOCAL_MACHINE, kUpgradeRecordKey, View::Bits64); }

std::wstring UpgradeRecordValue(const wchar_t* name) {
    std::wstring v;
    if (!RegGetString(HKEY_LOCAL_MACHINE, kUpgradeRecordKey, name, v, View::Bits64))
        return L"<absent>";
    return v;
}

std::wstring StandInValue(const wchar_t* name) {
    std::wstring v;
    // Lets a test tell a missing value from an empty one.
    if (!RegGetString(HKEY_LOCAL_MACHINE, kStandInKey, name, v, View::Bits64)) return L"<absent>";
    return v;
}

void ExpectOldInstallationUntouched(const std::wstring& stuck) {
    for (const OldService& s : kOldServices) {
        if (s.name == stuck) continue;
        SCOPED_TRACE(Narrow(s.name));
        EXPECT_EQ(ServiceState(s.name), DWORD(SERVICE_RUNNING));
    }
    EXPECT_TRUE(PackageInstalled(kD10Code, View::Bits32));
    EXPECT_TRUE(PackageInstalled(kMySqlCode, View::Bits32));
    EXPECT_TRUE(FileExists(kSecretFile));
    EXPECT_FALSE(PackageInstalled(kWizardCode, View::Bits64));
}

}  // namespace upgraderun
