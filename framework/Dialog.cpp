// Windows by handle, controls, data exchange and modal dialogs.
#include "KvdFramework.h"

#include <commctrl.h>

// Runs modal dialogs on plain Win32 calls. DoModal passes the object's address to DialogBoxParamW,
// DialogProc stores it in the window at WM_INITDIALOG, and from then on Dispatch turns messages
// into virtual calls. UpdateData leads to DoDataExchange, where an override can use the DDX
// functions to bind controls or move text either way. The dialog's controls exist only while it is
// open, so OnOK collects their text before it ends the dialog.
std::wstring CWnd::GetWindowText() const {
    const int n = ::GetWindowTextLengthW(m_hWnd);
    std::wstring text(size_t(n > 0 ? n : 0) + 1, L'\0');
    const int got = ::GetWindowTextW(m_hWnd, &text[0], int(text.size()));
    text.resize(size_t(got > 0 ? got : 0));
    return text;
}

void CWnd::CenterWindow() {
    RECT self{};
    ::GetWindowRect(m_hWnd, &self);
    const HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(owner ? owner : m_hWnd, MONITOR_DEFAULTTONEAREST),
                      &monitor);
    const RECT area = monitor.rcWork;
    RECT around = area;
    // A hidden or minimised owner has no useful position, so around then stays the work area.
    if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) ::GetWindowRect(owner, &around);
    const LONG width = self.right - self.left, height = self.bottom - self.top;
    LONG x = (around.left + around.right) / 2 - width / 2;
    LONG y = (around.top + around.bottom) / 2 - height / 2;
    // Kept inside the work area, its top left corner first.
    if (x + width > area.right) x = area.right - width;
    if (y + height > area.bottom) y = area.bottom - height;
    // Left and top are corrected last so that they win for an oversized window: with an area from
    // 0 to 800 and a width of 1000, x goes from -100 to -200 and ends at 0.
    if (x < area.left) x = area.left;
    if (y < area.top) y = area.top;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CProgressCtrl::SetRange32(int nLower, int nUpper) {
    SendMessage(PBM_SETRANGE32, WPARAM(nLower), LPARAM(nUpper));
}

int CProgressCtrl::GetPos() { return int(SendMessage(PBM_GETPOS)); }

int CProgressCtrl::SetPos(int nPos) { return int(SendMessage(PBM_SETPOS, WPARAM(nPos))); }

void DDX_Text(CDataExchange* pDX, int nIDC, std::wstring& value) {
    CWnd control;
    // The handle is only borrowed; destroying the temporary CWnd leaves the control alone.
    control.m_hWnd = ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC);
    if (pDX->m_bSaveAndValidate)
        value = control.GetWindowText();
    else
        control.SetWindowText(value.c_str());
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // Each UpdateData call comes through here in both directions, so a control that is already
    // bound keeps its handle.
    if (!rControl.m_hWnd) rControl.m_hWnd = ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC);
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

INT_PTR CDialog::DoModal() {
    HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    const INT_PTR r = ::DialogBoxParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_nIDTemplate),
                                        parent, DialogProc, LPARAM(this));
    // The window is destroyed by now, so its handle must not be used again.
    m_hWnd = nullptr;
    return r;
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx{bSaveAndValidate, this};
    DoDataExchange(&dx);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnInitDialog() {
    // An override that does not call this base version has to fill the controls itself.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    UpdateData(TRUE);
    EndDialog(IDOK);
}

// No UpdateData here, so cancelling leaves the members as they were.
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnPaint() { return FALSE; }

HCURSOR CDialog::OnQueryDragIcon() { return nullptr; }

HBRUSH CDialog::OnCtlColor(HDC, HWND, UINT) { return nullptr; }

BOOL CDialog::OnMessage(UINT, WPARAM, LPARAM, LRESULT&) { return FALSE; }

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CDialog* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<CDialog*>(lParam);
        // Set before Dispatch runs, because OnInitDialog and the centring already work through
        // m_hWnd.
        self->m_hWnd = hwnd;
        ::SetWindowLongPtrW(hwnd, DWLP_USER, LONG_PTR(self));
    } else {
        self = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    if (!self) return FALSE;  // messages before WM_INITDIALOG
    return self->Dispatch(message, wParam, lParam);
}

INT_PTR CDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {  // bind the controls, then the dialog's own set-up
            // Centred as the class library does it: only a dialog that was still hidden,
            // did not place itself and whose owner is absent or disabled (modal).
            const bool hidden = !::IsWindowVisible(m_hWnd);
            // Equal rectangles before and after OnInitDialog show that it did not move or resize
            // the window.
            RECT before{}, after{};
            ::GetWindowRect(m_hWnd, &before);
            const BOOL result = OnInitDialog();
            ::GetWindowRect(m_hWnd, &after);
            const HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
            if (hidden && ::EqualRect(&before, &after) && (!owner || !::IsWindowEnabled(owner)))
                CenterWindow();
            return result;
        }
        case WM_COMMAND:  // Enter, Escape, the close box and the buttons
            // Lets through clicks and commands without a control handle; other notifications from
            // a control with one of these ids are not taken for a click.
            if (HIWORD(wParam) == BN_CLICKED || lParam == 0) {
                if (LOWORD(wParam) == IDOK) {
                    OnOK();
                    return TRUE;
                }
                if (LOWORD(wParam) == IDCANCEL) {
                    OnCancel();
                    return TRUE;
                }
            }
            return FALSE;
        case WM_PAINT:  // FALSE lets the system paint
            return OnPaint();
        case WM_QUERYDRAGICON:  // returned directly, not through DWLP_MSGRESULT
            return INT_PTR(OnQueryDragIcon());
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:  // a brush is returned directly
            // The message numbers are consecutive, so the difference is the control type: 0 for a
            // message box up to 6 for a static control.
            return INT_PTR(OnCtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam),
                                      message - WM_CTLCOLORMSGBOX));
        default: {
            LRESULT result = 0;
            // A dialog procedure's return value only says whether the message was handled, so the
            // actual result travels through DWLP_MSGRESULT.
            if (!OnMessage(message, wParam, lParam, result)) return FALSE;
            ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, LONG_PTR(result));
            return TRUE;
        }
    }
}
