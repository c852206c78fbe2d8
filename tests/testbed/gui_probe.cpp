// A small GUI program for the testbed's own tests.
//   gui_probe.exe [TEXT]   a window "Kvd Probe" (class KvdProbe) with a static control
//                          id 100 holding TEXT; ends with exit code 7 on WM_CLOSE.
//   gui_probe.exe /msgbox  a Yes/No message box; the exit code is the answer.
#include <windows.h>

#include <string>

namespace {
LRESULT CALLBACK ProbeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CLOSE:  // the driver closes us
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(7);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}
}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR cmdLine, int) {
    const std::wstring arg = cmdLine ? cmdLine : L"";
    if (arg == L"/msgbox")
        return MessageBoxW(nullptr, L"Probe question?", L"Kvd Probe Box",
                           MB_YESNO | MB_ICONWARNING);

    WNDCLASSW wc{};
    wc.lpfnWndProc = ProbeProc;
    wc.hInstance = inst;
    wc.lpszClassName = L"KvdProbe";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, L"KvdProbe", L"Kvd Probe", WS_OVERLAPPEDWINDOW, 100, 100, 400, 200,
                             nullptr, nullptr, inst, nullptr);
    CreateWindowExW(0, L"STATIC", arg.empty() ? L"probe text" : arg.c_str(), WS_CHILD | WS_VISIBLE,
                    10, 10, 360, 20, w, reinterpret_cast<HMENU>(100), inst, nullptr);
    ShowWindow(w, SW_SHOWNORMAL);  // only once complete, so a driver never sees it half-built
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return int(m.wParam);
}
