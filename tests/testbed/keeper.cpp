// Lives until the testbed ends it: while it lives, Wine keeps services running.
//   kvd_keeper.exe [READY-FILE]
// It owns a hidden window, so Wine's desktop process starts from here, with the testbed's
// quiet standard handles, and never inherits (and holds open) the pipes of a test's
// program. Once the window exists it creates READY-FILE, so the testbed can wait for that.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR cmdLine, int) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = L"KvdKeeper";
    RegisterClassW(&wc);
    CreateWindowExW(0, L"KvdKeeper", L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance,
                    nullptr);
    if (cmdLine && *cmdLine) {
        HANDLE ready = CreateFileW(cmdLine, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    }
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
}
