// The help dialog: the options text on a white field.
#include "VelmoraDarvelloHelpDlg.h"

#include "HelpText.h"
#include "resource.h"

// The text is put in the member here because DoDataExchange later moves it from there into the
// control.
CVelmoraDarvelloHelpDlg::CVelmoraDarvelloHelpDlg(CWnd* pParent)
    : CDialogEx(IDD, pParent),
      m_hIcon(::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_strHelpText(KVD_HELP_TEXT) {}

void CVelmoraDarvelloHelpDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_HELP_TEXT, m_strHelpText);
}

BOOL CVelmoraDarvelloHelpDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    return TRUE;
}

// The colours set on hDC apply to the text cells and the returned brush to the rest of the
// control, so both must be white. A stock brush must not be deleted.
HBRUSH CVelmoraDarvelloHelpDlg::OnCtlColor(HDC hDC, HWND hCtl, UINT nCtlColor) {
    if (nCtlColor != CTLCOLOR_STATIC) return CDialogEx::OnCtlColor(hDC, hCtl, nCtlColor);
    ::SetTextColor(hDC, RGB(0, 0, 0));
    ::SetBkColor(hDC, RGB(255, 255, 255));
    return static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
}

// The short circuit keeps the normal painting from running once the icon has been drawn.
BOOL CVelmoraDarvelloHelpDlg::OnPaint() {
    return PaintMinimizedIcon(*this, m_hIcon) || CDialogEx::OnPaint();
}

HCURSOR CVelmoraDarvelloHelpDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

BOOL PaintMinimizedIcon(CWnd& dialog, HICON icon) {
    if (!dialog.IsIconic()) return FALSE;
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(dialog.m_hWnd, &ps);
    dialog.SendMessage(WM_ICONERASEBKGND, WPARAM(dc), 0);
    RECT rect;
    dialog.GetClientRect(&rect);
    // The + 1 rounds an odd gap up: a width of 37 with a 32 pixel icon gives (5 + 1) / 2 = 3.
    const int x = (rect.right - rect.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (rect.bottom - rect.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, icon);
    ::EndPaint(dialog.m_hWnd, &ps);
    return TRUE;
}
