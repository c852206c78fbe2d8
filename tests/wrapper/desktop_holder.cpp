// Holds a window open for as long as the test program that started it runs. Wine starts
// its desktop process for the first window and hands it that window owner's standard
// error; started with no standard handles, this holder keeps the desktop process from
// inheriting a wrapper's or the test runner's output pipe and holding it open.
#include <windows.h>

#include <cwchar>
#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    const DWORD parentId = DWORD(std::wcstoul(commandLine, nullptr, 10));
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, parentId);
    if (parent == nullptr) return 1;
    HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    const std::wstring ready = L"KvdWrapperDesktopHeld-" + std::to_wstring(parentId);
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str());
    if (event != nullptr) {
        SetEvent(event);
        CloseHandle(event);
    }
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &parent, FALSE, INFINITE, QS_ALLINPUT);
        if (woke != WAIT_OBJECT_0 + 1) break;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    if (window != nullptr) DestroyWindow(window);
    CloseHandle(parent);
    return 0;
}
