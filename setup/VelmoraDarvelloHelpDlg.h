// The help dialog shown for "/?".
#pragma once

#include <string>

#include "KvdFramework.h"
#include "resource.h"

class CVelmoraDarvelloHelpDlg : public CDialogEx {
public:
    enum { IDD = IDD_HELP_DIALOG };
    explicit CVelmoraDarvelloHelpDlg(CWnd* pParent = nullptr);

    HICON m_hIcon = nullptr;
    std::wstring m_strHelpText;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    HBRUSH OnCtlColor(HDC hDC, HWND hCtl, UINT nCtlColor) override;
    BOOL OnPaint() override;
    HCURSOR OnQueryDragIcon() override;
};

// Draws the icon centred in a minimised dialog; FALSE when the dialog is not minimised.
BOOL PaintMinimizedIcon(CWnd& dialog, HICON icon);
