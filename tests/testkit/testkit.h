// Windows-side helpers for the tests: run programs, registry views, windows, services.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "win/unique_handle.h"

namespace testkit {

// --- Paths -----------------------------------------------------------------
// The build's bin folder and the source tree, as Windows paths (set by the testbed).
std::wstring BinDir();
std::wstring SourceDir();
std::wstring TestBinDir();  // BinDir() + L"\\tests"
std::wstring Env(const wchar_t* name);
// A fresh empty folder under the prefix's temporary folder.
std::wstring MakeTempDir(const std::wstring& hint);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
bool ReadFileBytes(const std::wstring& path, std::string& bytes);
// The file's bytes; empty when it cannot be read.
std::string FileText(const std::wstring& path);
bool FileExists(const std::wstring& path);
// Copies a program (or any file), replacing what is there; false on failure.
bool CopyTo(const std::wstring& from, const std::wstring& to);
// A decimal number that a program wrote into a file (a process id, a count); 0 when missing.
unsigned long long ReadNumber(const std::wstring& path);
// Removes a folder and everything in it (the shell's recursive delete), quietly.
void DeleteTree(const std::wstring& folder);
std::wstring Widen(const std::string& s);   // UTF-8 to UTF-16
std::string Narrow(const std::wstring& s);  // UTF-16 to UTF-8
// A folder no earlier run has used: process ids repeat between Wine sessions, so the
// kit's per-process names alone may meet a folder left by a previous run.
std::wstring FreshDir(const std::wstring& hint);

// --- Wrapper copies ----------------------------------------------------------
// UTF-8 text for an XML element's content or an attribute value: &, < and > escaped.
std::string XmlEscaped(const std::wstring& text);
// Copies the built wrapper to <dir>\<name>.exe and writes <dir>\<name>.xml (unless xml
// is empty); the copy's path.
std::wstring PlaceWrapper(const std::wstring& dir, const std::wstring& name,
                          const std::string& xml);

// --- Programs --------------------------------------------------------------
struct RunResult {
    DWORD exitCode = 0;
    bool timedOut = false;
    DWORD createError = 0;  // non-zero when the program could not be started
    std::string out;        // bytes as the program wrote them
    std::string err;
};
// Runs a command line hidden, captures stdout and stderr, waits at most timeoutMs
// (then terminates the program and sets timedOut).
RunResult RunProgram(const std::wstring& commandLine, DWORD timeoutMs = 60000,
                     const std::wstring& workingDir = L"");
// The same for a program of the system folder (msiexec.exe, sc.exe, cmd.exe), started by
// its full path, never a copy in the current or the test's folder; the command line is
// "tool arguments".
RunResult RunSystemTool(const wchar_t* tool, const std::wstring& arguments,
                        DWORD timeoutMs = 60000, const std::wstring& workingDir = L"");
// Starts a program without waiting; the caller owns the handles.
kvd::ProcessHandles Start(const std::wstring& commandLine, bool hidden = true);

// --- Registry --------------------------------------------------------------
enum class View { Default = 0, Bits32 = KEY_WOW64_32KEY, Bits64 = KEY_WOW64_64KEY };
bool RegSetString(HKEY root, const std::wstring& key, const std::wstring& name,
                  const std::wstring& value, View view);
bool RegSetDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD value,
                 View view);
bool RegSetRaw(HKEY root, const std::wstring& key, const std::wstring& name, DWORD type,
               const void* data, DWORD size, View view);
bool RegGetString(HKEY root, const std::wstring& key, const std::wstring& name, std::wstring& value,
                  View view);
bool RegGetDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD& value,
                 View view);
bool RegKeyExists(HKEY root, const std::wstring& key, View view);
bool RegDeleteTreeIn(HKEY root, const std::wstring& key, View view);
std::vector<std::wstring> RegValueNames(HKEY root, const std::wstring& key, View view);
std::vector<std::wstring> RegSubkeyNames(HKEY root, const std::wstring& key, View view);

// --- Windows ---------------------------------------------------------------
// Waits for a top-level window by class and title (either may be null), optionally
// of one process; 0 when none appeared within timeoutMs.
HWND WaitForWindow(const wchar_t* cls, const wchar_t* title, DWORD timeoutMs, DWORD processId = 0);
std::wstring WindowText(HWND hwnd);
std::wstring ControlText(HWND dialog, int id);
// Answers a message box (or any dialog) with a button id, e.g. IDYES.
bool PressButton(HWND dialog, int id);
// The static text of a message box (its message).
std::wstring MessageBoxText(HWND box);

// --- Services --------------------------------------------------------------
// Current state (SERVICE_RUNNING, ...) or 0 when the service cannot be queried.
DWORD ServiceState(const std::wstring& name);
bool WaitServiceState(const std::wstring& name, DWORD state, DWORD timeoutMs);
bool ServiceExists(const std::wstring& name);
// Sends a control; returns the error code (0 on success).
DWORD ControlServiceCode(const std::wstring& name, DWORD control, SERVICE_STATUS* status = nullptr);
DWORD StartServiceByName(const std::wstring& name);
// Stops (best effort, waits up to timeoutMs) and deletes; for test cleanup.
void RemoveService(const std::wstring& name, DWORD timeoutMs = 20000);
// Wine's dispatcher connects to the control pipe of the service that services.exe started
// last (HKLM\SYSTEM\CurrentControlSet\Control\ServiceCurrent), so a program that is
// no service and starts a dispatcher while a service starts takes that service's place.
// True when no such pipe waits for its service. Tests that start a dispatcher outside the
// SCM run in a prefix of their own and wait for this first.
bool NoServiceStarting();

// --- Misc ------------------------------------------------------------------
// Polls every 50 ms until probe() holds or the time is up.
bool WaitFor(DWORD timeoutMs, const std::function<bool()>& probe);

// Says, for as long as it lives, what the test waits for; a test program that the
// watchdog ends prints every note alive then (test_main.cpp).
class WaitNote {
public:
    explicit WaitNote(std::string what);
    ~WaitNote();
    WaitNote(const WaitNote&) = delete;
    WaitNote& operator=(const WaitNote&) = delete;

private:
    unsigned long long Id;
};
std::vector<std::string> CurrentWaits();

}  // namespace testkit
