// The application object: default log path, command line, and the one path a run takes.
#include "VelmoraDarvelloSetup.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstring>
#include <vector>

#include "EmbeddedPackage.h"
#include "SingleRun.h"
#include "VelmoraDarvelloHelpDlg.h"
#include "VelmoraDarvelloSetupDlg.h"
#include "resource.h"
#include "win/local_memory.h"
#include "win/temp_path.h"

CVelmoraDarvelloSetupApp theApp;

CVelmoraDarvelloSetupApp::CVelmoraDarvelloSetupApp() : CWinApp(nullptr) {
    std::wstring logDir;
    m_strLogFile = DefaultLogPath(kvd::TempDirectory(), logDir);
    CreateDirectoryW(logDir.c_str(), nullptr);  // an existing folder is fine
}

CVelmoraDarvelloSetupApp::~CVelmoraDarvelloSetupApp() = default;

BOOL CVelmoraDarvelloSetupApp::InitInstance() {
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof(icc);
    icc.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&icc);

    CWinApp::InitInstance();

    int argc = 0;
    kvd::LocalMemory<LPWSTR> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    if (argv && argc > 1) {
        if (HasHelpOption(argc, argv.get())) {
            CVelmoraDarvelloHelpDlg dlg;
            m_pMainWnd = &dlg;
            dlg.DoModal();
            m_pMainWnd = nullptr;
            return FALSE;
        }
        if (ParseExtractOption(argc, argv.get(), *this)) {
            // Scripts see whether the package was written: 0 or the failing call's code.
            SetExitCode(int(RunExtractMode()));
            return FALSE;
        }
        m_bLog = ParseLogOptions(argc, argv.get(), *this);
        m_bMsiProperties = ParseMsiPropertyOptions(argc, argv.get(), *this);
        m_bQuiet = HasQuietOption(argc, argv.get());
        ParseInstallerWaitOption(argc, argv.get(), *this);
    }
    argv.reset();

    // One sequence at a time on a machine: a second one would work on the same services
    // and packages. A lock that cannot be made at all stops no run.
    SingleRunLock lock;
    if (lock.Acquire() == ERROR_ALREADY_EXISTS) {
        if (!m_bQuiet) BringRunningSetupToFront();  // unattended: nobody to show it to
        SetExitCode(ERROR_ALREADY_EXISTS);
        return FALSE;
    }

    CVelmoraDarvelloSetupDlg dlg;
    if (m_bQuiet) {
        // No one is at the screen: no system error box either, here or in msiexec.
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
        dlg.RunUnattended();  // the dialog object carries the run; its window never opens
        SetExitCode(int(dlg.m_report.ExitCode()));
        return FALSE;
    }
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    // 0, the code of the first step that failed, or a restart code msiexec asked for.
    SetExitCode(int(dlg.m_report.ExitCode()));
    return FALSE;
}

DWORD CVelmoraDarvelloSetupApp::RunExtractMode() const {
    return WriteEmbeddedPackage(IDR_PRODUCT_MSI, ExtractTargetPath(m_strExtractDir));
}
