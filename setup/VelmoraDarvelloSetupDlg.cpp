// The progress dialog: runs the setup sequence step by step on worker threads while the
// UI thread animates the bar and keeps the window answering.
#include "VelmoraDarvelloSetupDlg.h"

#include <commctrl.h>

#include "SetupSteps.h"
#include "VelmoraDarvelloHelpDlg.h"
#include "VelmoraDarvelloSetup.h"
#include "resource.h"
#include "upgrade/SetupStepTasks.h"

CVelmoraDarvelloSetupDlg::CVelmoraDarvelloSetupDlg(CWnd* pParent)
    : CDialogEx(IDD, pParent),
      m_hIcon(::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

void CVelmoraDarvelloSetupDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_STATUS, m_ctrlStatus);
    DDX_Control(pDX, IDC_PROGRESS, m_ctrlProgress);
}

BOOL CVelmoraDarvelloSetupDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    PostMessage(WM_RUN_SETUP, 0, 0);  // the sequence starts from the modal loop
    return TRUE;
}

// Enter, Escape and Alt+F4 must not end the sequence.
void CVelmoraDarvelloSetupDlg::OnOK() {}

void CVelmoraDarvelloSetupDlg::OnCancel() {}

BOOL CVelmoraDarvelloSetupDlg::OnPaint() {
    return PaintMinimizedIcon(*this, m_hIcon) || CDialogEx::OnPaint();
}

HCURSOR CVelmoraDarvelloSetupDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

BOOL CVelmoraDarvelloSetupDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                         LRESULT& result) {
    switch (message) {
        case WM_RUN_SETUP:  // the whole sequence, posted by OnInitDialog
            result = OnRunSetup(wParam, lParam);
            return TRUE;
        default:
            return CDialogEx::OnMessage(message, wParam, lParam, result);
    }
}

DetectionFlags CVelmoraDarvelloSetupDlg::Found() const {
    DetectionFlags f;
    f.darvello15Found = m_bDarvello15Found != FALSE;
    f.darvello10Found = m_bDarvello10Found != FALSE;
    f.mySqlFound = m_bMySqlFound != FALSE;
    return f;
}

LRESULT CVelmoraDarvelloSetupDlg::OnRunSetup(WPARAM, LPARAM) {
    m_ctrlProgress.ShowWindow(SW_SHOW);
    PumpMessages();
    RunSequence();
    RepostQuit();
    EndDialog(IDCANCEL);
    return 0;
}

void CVelmoraDarvelloSetupDlg::RunUnattended() {
    m_bUnattended = true;
    RunSequence();
}

void CVelmoraDarvelloSetupDlg::RunSequence() {
    m_report.Open(SetupLogPath(LogRequested(), theApp.m_strLogFile));
    if (m_bUnattended) m_report.Note(L"unattended run (/QUIET)");
    const std::vector<SequenceGroup>& groups = SetupSequenceGroups();
    for (size_t g = 0; g < groups.size(); ++g) {
        // Conditions are read when the group is reached: they see what detection found.
        if (groups[g].promptBefore && PromptNeeded(Found())) {
            if (m_bUnattended) {
                // Whoever started an unattended run gave the consent the prompt asks for.
                m_report.Note(L"the upgrade was confirmed by the unattended start");
            } else if (!ConfirmUpgrade()) {
                m_report.Note(L"the upgrade was not confirmed: nothing more was done");
                break;
            }
        }
        if (GroupRuns(groups[g], Found()) && !RunGroup(g)) break;
    }
    m_report.Note(L"exit code " + std::to_wstring(m_report.ExitCode()));
}

void CVelmoraDarvelloSetupDlg::RepostQuit() {
    if (!m_bQuitPending) return;
    m_bQuitPending = false;
    ::PostQuitMessage(m_nQuitCode);
}

BOOL CVelmoraDarvelloSetupDlg::RunGroup(size_t groupIndex) {
    const SequenceGroup& group = SetupSequenceGroups()[groupIndex];
    if (m_bUnattended) {
        for (size_t i = 0; i < group.steps.size(); ++i) {
            const int step = group.steps[i].step;
            m_nStep = step;
            m_stepResult = PerformSetupStep(*this);
            m_report.Record(step, m_stepResult);
            if (StopsUnattendedRun(step, m_stepResult)) {
                m_report.Note(UnattendedStopNote(step, StepsAfter(Found(), groupIndex, i)));
                return FALSE;
            }
        }
        return TRUE;
    }
    m_ctrlProgress.SetRange32(0, int(ProgressRange(group)));
    m_ctrlProgress.SetPos(0);
    PumpMessages();
    for (const SequenceStep& step : group.steps) {
        m_ctrlStatus.SetWindowText(StepStatusText(step.step));
        RunStep(step.step, step.ticks, step.stopWhenDone ? TRUE : FALSE);
    }
    m_ctrlProgress.SetPos(0);
    PumpMessages();
    return TRUE;
}

BOOL CVelmoraDarvelloSetupDlg::ConfirmUpgrade() {
    std::wstring text = PromptText(Found(), m_strMySqlVersion, m_strDarvello10Version);
    WrapPromptText(text);
    // Only Yes goes on: a box ended without an answer (a quit message ends its loop and it
    // gives 0) must not remove the old installation. A quit taken earlier ends it so.
    RepostQuit();
    return AfxMessageBox(text.c_str(), MB_YESNO | MB_ICONWARNING) == IDYES;
}

void CVelmoraDarvelloSetupDlg::RunStep(int nStep, int nTicks, BOOL bStopWhenDone) {
    m_nStep = nStep;
    m_pWorkerThread = AfxBeginThread(SetupStepThreadProc, this, THREAD_PRIORITY_NORMAL, 0,
                                     CREATE_SUSPENDED, nullptr);
    if (!m_pWorkerThread) {  // no worker: the step failed, and the sequence goes on
        const DWORD error = ::GetLastError();
        m_report.Record(nStep, StepFailed(error ? error : ERROR_NOT_ENOUGH_MEMORY));
        return;
    }
    m_stepResult = StepResult();
    m_pWorkerThread->m_bAutoDelete = FALSE;
    m_pWorkerThread->ResumeThread();
    WaitForStep(nTicks, bStopWhenDone);
    m_report.Record(nStep, m_stepResult);
}

void CVelmoraDarvelloSetupDlg::WaitForStep(int nTicks, BOOL bStopWhenDone) {
    HANDLE worker = m_pWorkerThread->m_hThread.get();
    for (int i = 0; i < nTicks; ++i) {
        const DWORD w = ::WaitForSingleObject(worker, 19);
        if (w == WAIT_OBJECT_0 && bStopWhenDone) break;
        ::Sleep(1);
        m_ctrlProgress.SetPos(m_ctrlProgress.GetPos() + int(kProgressStepPerTick));
        PumpMessages();
    }
    for (;;) {
        const DWORD w = ::MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_ALLINPUT);
        if (w != WAIT_OBJECT_0 + 1) break;
        PumpMessages();
    }
    delete m_pWorkerThread;
    m_pWorkerThread = nullptr;
}

void CVelmoraDarvelloSetupDlg::PumpMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (!::GetMessageW(&msg, nullptr, 0, 0)) {
            m_bQuitPending = true;  // for the modal loop, once the sequence is done
            m_nQuitCode = int(msg.wParam);
            return;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

void CVelmoraDarvelloSetupDlg::WrapPromptText(std::wstring& text) { text = ::WrapPromptText(text); }
