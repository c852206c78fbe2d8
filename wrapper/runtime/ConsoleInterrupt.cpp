// Ctrl+C to another console: attach to it, send the event to all of it, take our own copy
// without ending, and go back to the console we had.
#include "runtime/ConsoleInterrupt.h"

#include <mutex>
#include <vector>

#include "win/unique_handle.h"

namespace {

// A process has one console: one send at a time.
std::mutex SendLock;

// Set by the handler when the sender's own copy of the event has come.
HANDLE OwnCopyEvent() {
    static const kvd::Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return event.get();
}

// Runs on a thread the system starts for the event; the handlers registered before it
// (the default one ends the process) are not asked once it has taken the event.
BOOL WINAPI TakeOwnCopy(DWORD type) {
    if (type != CTRL_C_EVENT) return FALSE;
    if (HANDLE event = OwnCopyEvent()) SetEvent(event);
    return TRUE;
}

// The handler that takes the sender's own copy, for as long as that copy may still come.
// It is not used for the ignore flag (SetConsoleCtrlHandler with no handler): that flag is
// handed on to every process started while it is set, and what it was before cannot be
// read back.
class OwnCopyCatcher {
public:
    OwnCopyCatcher() {
        if (KeptForGood) return;
        if (HANDLE event = OwnCopyEvent()) ResetEvent(event);
        Registered = SetConsoleCtrlHandler(TakeOwnCopy, TRUE) != FALSE;
    }
    ~OwnCopyCatcher() {
        if (Registered && !KeptForGood) SetConsoleCtrlHandler(TakeOwnCopy, FALSE);
    }
    OwnCopyCatcher(const OwnCopyCatcher&) = delete;
    OwnCopyCatcher& operator=(const OwnCopyCatcher&) = delete;

    bool Ready() const { return Registered || KeptForGood; }
    // After the event was sent: waits for the copy; one that does not come in time may
    // still come, so the handler then stays for the life of the process.
    void AwaitCopy() {
        if (KeptForGood) return;
        HANDLE event = OwnCopyEvent();
        if (event && WaitForSingleObject(event, OwnCopyWaitMs) == WAIT_OBJECT_0) return;
        KeptForGood = true;
    }

private:
    static bool KeptForGood;  // under SendLock
    bool Registered = false;
};
bool OwnCopyCatcher::KeptForGood = false;

const DWORD StdIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

bool IsConsoleHandle(HANDLE h) {
    DWORD mode = 0;
    return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != FALSE;
}

// The caller's console state, taken when made and given back when destroyed: the
// console it was attached to (found again through another process attached to it) and
// its standard handles. Attaching elsewhere replaces standard handles with the other
// console's, and leaving closes those again.
class BorrowedConsole {
public:
    BorrowedConsole() {
        for (int i = 0; i < 3; ++i) {
            Std[i] = GetStdHandle(StdIds[i]);
            WasConsole[i] = IsConsoleHandle(Std[i]);
        }
        DWORD list[64] = {};
        const DWORD count = GetConsoleProcessList(list, 64);
        const DWORD self = GetCurrentProcessId();
        for (DWORD i = 0; i < count && i < 64; ++i)
            if (list[i] != self) Peers.push_back(list[i]);
        HadConsole = count > 0 || GetConsoleWindow() != nullptr || WasConsole[0] || WasConsole[1] ||
                     WasConsole[2];
    }
    ~BorrowedConsole() {
        FreeConsole();
        bool back = false;
        if (HadConsole) {
            for (DWORD pid : Peers)
                if ((back = AttachConsole(pid) != FALSE)) break;
            if (!back) back = AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
        }
        for (int i = 0; i < 3; ++i) {
            if (!WasConsole[i]) {
                SetStdHandle(StdIds[i], Std[i]);
                continue;
            }
            // A console handle closed by the leave must not stay: its value may come to
            // name another object.
            if (IsConsoleHandle(GetStdHandle(StdIds[i]))) continue;
            HANDLE fresh = nullptr;
            if (back) {
                fresh = CreateFileW(i == 0 ? L"CONIN$" : L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
                if (fresh == INVALID_HANDLE_VALUE) fresh = nullptr;
            }
            // Kept as the standard handle for the life of the process, like the first one.
            SetStdHandle(StdIds[i], fresh);
        }
    }
    BorrowedConsole(const BorrowedConsole&) = delete;
    BorrowedConsole& operator=(const BorrowedConsole&) = delete;

    // 0, or why the console of pid could not be had.
    DWORD Attach(DWORD pid) {
        FreeConsole();
        return AttachConsole(pid) ? 0 : GetLastError();
    }

private:
    HANDLE Std[3] = {};
    bool WasConsole[3] = {};
    bool HadConsole = false;
    std::vector<DWORD> Peers;
};

}  // namespace

DWORD SendCtrlC(HANDLE process) {
    std::lock_guard<std::mutex> hold(SendLock);
    if (!process || WaitForSingleObject(process, 0) != WAIT_TIMEOUT) return ERROR_PROCESS_ABORTED;
    const DWORD pid = GetProcessId(process);
    if (!pid) return GetLastError();
    OwnCopyCatcher catcher;
    // Without the handler our own copy would end us.
    if (!catcher.Ready()) return GetLastError();
    BorrowedConsole console;
    if (const DWORD error = console.Attach(pid)) return error;
    // Group 0: every process of that console; an id of a process group fails under Wine.
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return GetLastError();
    catcher.AwaitCopy();
    return 0;
}
