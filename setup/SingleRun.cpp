// The machine-wide lock of a setup sequence and the way to the run that holds it.
#include "SingleRun.h"

#include <sddl.h>

#include "resource.h"
#include "win/local_memory.h"

namespace {
// Global: runs in other sessions (another administrator's, or session 0) count too. Only
// SYSTEM and Administrators may open it, so no other program can hold it on after the run.
const wchar_t kLockName[] = L"Global\\KorvathVelmoraDarvelloSetup.Sequence";
const wchar_t kLockSddl[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";
const wchar_t kDialogTitle[] = L"Korvath Velmora Darvello Setup";

BOOL CALLBACK FindProgressDialog(HWND w, LPARAM lp) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    wchar_t cls[16] = {}, title[64] = {};
    GetClassNameW(w, cls, 16);
    GetWindowTextW(w, title, 64);
    // Only the progress dialog has the bar.
    if (pid != GetCurrentProcessId() && lstrcmpW(cls, L"#32770") == 0 &&
        lstrcmpW(title, kDialogTitle) == 0 && GetDlgItem(w, IDC_PROGRESS)) {
        *reinterpret_cast<HWND*>(lp) = w;
        return FALSE;
    }
    return TRUE;
}
}  // namespace

DWORD SingleRunLock::Acquire() {
    kvd::LocalMemory<> sd;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockSddl, SDDL_REVISION_1, sd.put(),
                                                              nullptr))
        return GetLastError();
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
    m_mutex.reset(CreateMutexW(&sa, FALSE, kLockName));
    const DWORD error = GetLastError();
    if (!m_mutex) return error == ERROR_ACCESS_DENIED ? DWORD(ERROR_ALREADY_EXISTS) : error;
    if (error == ERROR_ALREADY_EXISTS) {
        m_mutex.reset();
        return ERROR_ALREADY_EXISTS;
    }
    return 0;
}

void BringRunningSetupToFront() {
    HWND dialog = nullptr;
    EnumWindows(FindProgressDialog, LPARAM(&dialog));
    if (!dialog) return;
    if (IsIconic(dialog)) ShowWindowAsync(dialog, SW_RESTORE);
    SetForegroundWindow(GetLastActivePopup(dialog));
}
