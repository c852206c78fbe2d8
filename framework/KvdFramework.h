// Our own small GUI class layer, the subset of the platform's GUI class library interface
// (its class and member names) that the bootstrapper is written against: the application
// object and its entry, windows and controls by handle, modal dialogs from templates with
// data exchange, worker threads and the application's message box. Only what the
// bootstrapper uses. It is never to be linked together with the real library, whose names
// it takes.
#pragma once

#include <windows.h>

#include <string>

#include "win/unique_handle.h"

class CWnd;

// --- Application -----------------------------------------------------------
class CWinApp {
public:
    // Without a name the executable's base file name is used (message box captions).
    explicit CWinApp(const wchar_t* lpszAppName = nullptr);
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;
    virtual ~CWinApp();

    // FALSE ends the program once it returns; TRUE runs the message loop.
    virtual BOOL InitInstance();
    // The process exit code.
    virtual int ExitInstance();
    virtual int Run();

    // The result the process ends with when InitInstance returns FALSE.
    void SetExitCode(int code) { m_nExitCode = code; }

    HINSTANCE m_hInstance = nullptr;
    std::wstring m_strAppName;
    CWnd* m_pMainWnd = nullptr;

private:
    int m_nExitCode = 0;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();

// The program's start after static initialisation: runs app's InitInstance and, when it
// returns TRUE, the message loop; returns the process exit code.
int AfxWinMain(CWinApp& app, HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine,
               int nCmdShow);

// A message box owned by the main window and captioned with the application's name.
int AfxMessageBox(const wchar_t* lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

// --- Windows and controls --------------------------------------------------
// A window known by its handle; the object does not own the window.
class CWnd {
public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    virtual ~CWnd() = default;

    void SetWindowText(const wchar_t* text) { ::SetWindowTextW(m_hWnd, text); }
    std::wstring GetWindowText() const;
    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
    // Centres the window on its owner, or on its monitor's work area when it has none (or
    // the owner is hidden or minimised).
    void CenterWindow();
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
        return ::SendMessageW(m_hWnd, msg, wParam, lParam);
    }
    BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
        return ::PostMessageW(m_hWnd, msg, wParam, lParam);
    }
    HICON SetIcon(HICON icon, BOOL bBigIcon) {
        return reinterpret_cast<HICON>(
            SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, LPARAM(icon)));
    }

    HWND m_hWnd = nullptr;
};

class CStatic : public CWnd {};

class CProgressCtrl : public CWnd {
public:
    void SetRange32(int nLower, int nUpper);
    int GetPos();
    int SetPos(int nPos);
};

// --- Dialogs ---------------------------------------------------------------
// Direction and target of one data exchange between a dialog's members and its controls.
struct CDataExchange {
    BOOL m_bSaveAndValidate;  // TRUE: controls to members
    CWnd* m_pDlgWnd;
};
// Text of control nIDC to and from value.
void DDX_Text(CDataExchange* pDX, int nIDC, std::wstring& value);
// Binds control nIDC to rControl.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

// A modal dialog from a template resource. The dialog procedure finds the object and
// hands each message it knows to an On* handler; handlers that return FALSE (or null)
// leave the message to the system's default dialog handling.
class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

    virtual INT_PTR DoModal();
    void EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    // Transfers the members into the controls; TRUE lets the system set the focus.
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    // FALSE: the system paints.
    virtual BOOL OnPaint();
    // Null: the system's drag icon.
    virtual HCURSOR OnQueryDragIcon();
    // WM_CTLCOLOR*: a brush, or null for the system's colours.
    virtual HBRUSH OnCtlColor(HDC hDC, HWND hCtl, UINT nCtlColor);
    // Any other message (private ones): TRUE when handled, with its result.
    virtual BOOL OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
};

class CDialogEx : public CDialog {
public:
    explicit CDialogEx(UINT nIDTemplate, CWnd* pParentWnd = nullptr)
        : CDialog(nIDTemplate, pParentWnd) {}
};

// --- Worker threads --------------------------------------------------------
typedef UINT(__cdecl* AFX_THREADPROC)(LPVOID);
constexpr UINT kThreadEndedByException = 574;  // ERROR_UNHANDLED_EXCEPTION

// A thread started by AfxBeginThread. With m_bAutoDelete (the default) the object deletes
// itself when the thread ends; cleared, the owner deletes it, which closes the handle. The
// thread's exit code is the procedure's result, or kThreadEndedByException when the
// procedure ended by an exception.
class CWinThread {
public:
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;
    virtual ~CWinThread() = default;

    DWORD ResumeThread() { return ::ResumeThread(m_hThread.get()); }

    kvd::Handle m_hThread;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;

private:
    friend CWinThread* AfxBeginThread(AFX_THREADPROC, LPVOID, int, UINT, DWORD,
                                      LPSECURITY_ATTRIBUTES);
    CWinThread(AFX_THREADPROC pfn, LPVOID param) : m_pfnThreadProc(pfn), m_pThreadParams(param) {}
    static unsigned __stdcall ThreadStart(void* self);

    AFX_THREADPROC m_pfnThreadProc;
    LPVOID m_pThreadParams;
};

// Null when the thread cannot be created.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                           int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                           DWORD dwCreateFlags = 0,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
