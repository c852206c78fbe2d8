// The application object, the program's start and the application's message box.
#include "KvdFramework.h"

namespace {
// Runs a program around one application object, which its constructor registers in g_app.
// AfxWinMain calls InitInstance and then ExitInstance, either directly or at the end of Run's
// loop, and returns its value. The message box and the handle functions work without an
// application object too, falling back on the executable's own name and handle.
CWinApp* g_app = nullptr;

// Base name of this executable, without folder and extension.
std::wstring ModuleBaseName() {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A return of MAX_PATH means the path was cut off; the name is then left empty.
    std::wstring name(path, n < MAX_PATH ? n : 0);
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    return name;
}
}  // namespace

CWinApp::CWinApp(const wchar_t* lpszAppName)
    : m_strAppName(lpszAppName ? lpszAppName : ModuleBaseName()) {
    g_app = this;
}

CWinApp::~CWinApp() {
    // A newer object may have registered since, and its entry must stay.
    if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return m_nExitCode; }

int CWinApp::Run() {
    MSG msg;
    BOOL r;
    while ((r = GetMessageW(&msg, nullptr, 0, 0)) != 0 && r != -1) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // WM_QUIT's value replaces the exit code; after a GetMessageW error (-1) the earlier one
    // stands.
    if (r == 0) m_nExitCode = int(msg.wParam);
    return ExitInstance();
}

CWinApp* AfxGetApp() { return g_app; }

HINSTANCE AfxGetInstanceHandle() {
    return g_app && g_app->m_hInstance ? g_app->m_hInstance : GetModuleHandleW(nullptr);
}

HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

int AfxWinMain(CWinApp& app, HINSTANCE hInstance, HINSTANCE, LPWSTR, int) {
    app.m_hInstance = hInstance;
    if (!app.InitInstance()) return app.ExitInstance();
    return app.Run();
}

int AfxMessageBox(const wchar_t* lpszText, UINT nType, UINT) {
    CWinApp* app = AfxGetApp();
    HWND owner = nullptr;
    if (app && app->m_pMainWnd && IsWindow(app->m_pMainWnd->m_hWnd))
        owner = GetLastActivePopup(app->m_pMainWnd->m_hWnd);
    const std::wstring caption = app ? app->m_strAppName : ModuleBaseName();
    return MessageBoxW(owner, lpszText, caption.c_str(), nType);
}
