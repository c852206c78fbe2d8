// The progress dialog that runs the setup sequence.
#pragma once

#include <functional>
#include <string>

#include "EndState.h"
#include "KvdFramework.h"
#include "SetupReport.h"
#include "SetupSequence.h"
#include "SetupState.h"
#include "resource.h"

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

    // What the steps read and write; handed to each worker.
    SetupState m_state;

    // What the machine is left with now, from what detection found and what the steps did:
    // for the last lines of a failed run's setup log and the boxes that end a run.
    EndStateFacts EndState() const;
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
    // Runs proc with param on a worker while the window keeps answering; FALSE when no
    // worker could be made (the Windows code is then in GetLastError).
    BOOL RunOnWorker(AFX_THREADPROC proc, LPVOID param, int nTicks, BOOL bStopWhenDone);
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
    // Work done before the first change (writing and holding the packages; after Yes with
    // 1.0 found, saving its secret), on a worker unless unattended. Interactively a failure's
    // box offers Retry (the same work again) and Cancel. FALSE (recorded, with outcome saying
    // what the machine is left with) when the run must end.
    BOOL Prepare(const std::function<Preparation(SetupState&)>& work,
                 const std::wstring& outcome);
    // The box of a failed preparation: true only when the administrator chose Retry.
    bool AskRetryPreparation(const std::wstring& outcome);
    // After detection: an upgrade on record is forgotten when the product is installed,
    // finished by this run when 1.0 is gone, and done again (and recorded anew) otherwise.
    void SettleRecord();
    void ForgetRecord(const std::wstring& why);
    // Writes the record of the upgrade before its first destructive step.
    std::function<Preparation(SetupState&)> RecordUpgrade();
    void KeepRecordCurrent();
    // The question (or, unattended, the note) of a run that finishes an upgrade on record,
    // then the saved secret back in place; FALSE when the run ends there.
    BOOL ConfirmFinish();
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
