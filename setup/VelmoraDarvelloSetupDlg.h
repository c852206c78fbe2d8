// The progress dialog that runs the setup sequence.
#pragma once

#include <string>

#include "KvdFramework.h"
#include "SetupReport.h"
#include "SetupSequence.h"
#include "StepOutcome.h"
#include "resource.h"
#include "upgrade/SetupStepTasks.h"

#define WM_RUN_SETUP (WM_APP + 100)

class CVelmoraDarvelloSetupDlg : public CDialogEx {
public:
    enum { IDD = IDD_VELMORADARVELLOSETUP_DIALOG };
    explicit CVelmoraDarvelloSetupDlg(CWnd* pParent = nullptr);

    // The sequence of an unattended run (/QUIET) without the dialog's window: the same
    // steps for the same findings, each on the calling thread, no animation and no
    // prompt; it ends after a failure that makes going on unsafe.
    void RunUnattended();

    CWinThread* m_pWorkerThread = nullptr;  // non-null only inside RunStep
    CStatic m_ctrlStatus;
    CProgressCtrl m_ctrlProgress;
    HICON m_hIcon = nullptr;

    // Written before the worker starts; the worker reads it.
    int m_nStep = 0;

    // Detection records, written only by the STEP_DETECT worker.
    BOOL m_bDarvello15Found = FALSE;
    BOOL m_bDarvello10Found = FALSE;
    BOOL m_bMySqlFound = FALSE;
    std::wstring m_strMySqlVersion;
    std::wstring m_strDarvello10Version;
    std::wstring m_strMySqlProductCode;
    std::wstring m_strDarvello10ProductCode;
    std::wstring m_strBackupDir;  // no step sets it

    // The running step's outcome: written by its worker, read once the worker has ended.
    StepResult m_stepResult;
    // The packages, written and held before anything changes; steps 18 and 19 take them.
    PackageSet m_packages;
    // What the preparation worker found; read once it has ended.
    Preparation m_preparation;
    // Every step's outcome and the setup log; the exit code of the run.
    CSetupReport m_report;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL OnPaint() override;
    HCURSOR OnQueryDragIcon() override;
    BOOL OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    LRESULT OnRunSetup(WPARAM wParam, LPARAM lParam);
    // Runs one step; its outcome is in m_stepResult.
    void RunStep(int nStep, int nTicks, BOOL bStopWhenDone);
    // Runs proc with the dialog on a worker while the window keeps answering; FALSE when
    // no worker could be made (the Windows code is then in GetLastError).
    BOOL RunOnWorker(AFX_THREADPROC proc, int nTicks, BOOL bStopWhenDone);
    void WaitForStep(int nTicks, BOOL bStopWhenDone);
    // The ticks left once the worker has ended, paced by the clock.
    void AnimateByClock(int nTicks);
    void AdvanceBar(int nTicks);
    void PumpMessages();
    // Wraps a prompt text in place.
    static void WrapPromptText(std::wstring& text);

private:
    void RunSequence();
    // FALSE when an unattended run stops after one of the group's steps.
    BOOL RunGroup(size_t groupIndex);
    DetectionFlags Found() const;
    // TRUE only when the administrator answered Yes.
    BOOL ConfirmUpgrade();
    // Hands a quit message taken while the sequence ran to the next loop that reads it.
    void RepostQuit();
    // Writes and holds the packages (before any change), and, after Yes with 1.0 found,
    // saves its secret; FALSE (recorded and shown) when the run must end unchanged.
    BOOL PreparePackagesFirst();
    BOOL SaveSecretFirst();
    BOOL EndUnchanged(const Preparation& p, const std::wstring& outcome);
    // Shows an interactive run's failure in a box owned by the dialog; nothing unattended.
    // Shows a failed step's box and returns the administrator's choice.
    FailureChoice AskAfterFailure(int step, bool stops, bool stepsAfter);
    void ShowFailure(const std::wstring& what, unsigned long code, const std::wstring& outcome);

    // A quit message taken from the queue while the sequence runs is kept here, not put
    // back at once: back in the queue it would wake every message wait at once again.
    bool m_bQuitPending = false;
    int m_nQuitCode = 0;
    bool m_bUnattended = false;
};
