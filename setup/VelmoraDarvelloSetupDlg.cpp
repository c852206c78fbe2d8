// The progress dialog: runs the setup sequence step by step on worker threads while the
// UI thread animates the bar and keeps the window answering.
#include "VelmoraDarvelloSetupDlg.h"

#include <commctrl.h>

#include <new>

#include "SetupSteps.h"
#include "VelmoraDarvelloHelpDlg.h"
#include "VelmoraDarvelloSetup.h"
#include "resource.h"
#include "upgrade/MsiCommands.h"
#include "upgrade/SetupStepTasks.h"
#include "upgrade/UpgradeRecord.h"
#include "win/system_message.h"

CVelmoraDarvelloSetupDlg::CVelmoraDarvelloSetupDlg(CWnd* pParent)
    : CDialogEx(IDD, pParent),
      m_hIcon(::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

// Ties the two control members to the window's controls. An unattended run has no window, so its
// path through RunSequence and RunGroup must not touch them.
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
    f.darvello15Found = m_state.m_bDarvello15Found != FALSE;
    f.darvello10Found = m_state.m_bDarvello10Found != FALSE;
    f.mySqlFound = m_state.m_bMySqlFound != FALSE;
    return f;
}

// Runs inside the message posted by OnInitDialog and returns only when the sequence is over. The
// dialog result is IDCANCEL whatever happened; the outcome of the run is read from m_report.
LRESULT CVelmoraDarvelloSetupDlg::OnRunSetup(WPARAM, LPARAM) {
    m_ctrlProgress.ShowWindow(SW_SHOW);
    PumpMessages();
    RunSequence();
    RepostQuit();
    EndDialog(IDCANCEL);
    return 0;
}

void CVelmoraDarvelloSetupDlg::RunUnattended() {
    // Must be set before RunSequence: the choice between worker and calling thread, prompts, boxes
    // and control updates all hang on it.
    m_bUnattended = true;
    RunSequence();
}

namespace {
struct PreparationWork {
    const std::function<Preparation(SetupState&)>* work;
    SetupState* state;
};

// An exception from the work ends the run before its first change, not the process.
Preparation GuardedPreparation(const std::function<Preparation(SetupState&)>& work,
                               SetupState& state) {
    try {
        return work(state);
    } catch (const std::bad_alloc&) {
        return Preparation{ERROR_NOT_ENOUGH_MEMORY, L"preparing the run", 0};
    } catch (...) {
        return Preparation{kThreadEndedByException, L"preparing the run", 0};
    }
}

UINT __cdecl PreparationThreadProc(LPVOID param) {
    const PreparationWork& w = *static_cast<const PreparationWork*>(param);
    w.state->m_preparation = GuardedPreparation(*w.work, *w.state);
    return 0;
}

// The setup log of the run before is kept under the first free numbered name beside it
// (NAME_SETUP_1.log, ...): what that run removed stays on record. The name, or empty.
std::wstring KeepEarlierLog(const std::wstring& logPath) {
    if (logPath.empty() || GetFileAttributesW(logPath.c_str()) == INVALID_FILE_ATTRIBUTES)
        return std::wstring();
    for (int n = 1; n < 100; ++n) {
        const std::wstring kept = MsiLogFileName(theApp.m_strLogFile, L"_SETUP_" + std::to_wstring(n));
        if (GetFileAttributesW(kept.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        return MoveFileExW(logPath.c_str(), kept.c_str(), 0) ? kept : std::wstring();
    }
    return std::wstring();
}

const wchar_t kOneZeroKept[] =
    L"Korvath Velmora Darvello 1.0 was kept: nothing was stopped, deleted or uninstalled";

std::wstring Capitalized(std::wstring text) {
    // Changes only a to z, which lie 32 above their capitals: "step 14" becomes "Step 14". Other
    // first characters stay as they are.
    if (!text.empty() && text[0] >= L'a' && text[0] <= L'z') text[0] = wchar_t(text[0] - 32);
    return text;
}

const wchar_t kNothingChanged[] = L"nothing on the machine was changed";
const wchar_t kRetryPreparation[] = L"Retry tries it again; Cancel ends setup.";
}  // namespace

void CVelmoraDarvelloSetupDlg::RunSequence() {
    // A log asked for by name must land: its folder is made, and if it cannot be written
    // the run ends before any step. The default log under TEMP is best effort.
    const bool logNamed = theApp.m_bLogGiven != FALSE && LogRequested();
    // An unfinished upgrade on record: the log of the run that made it is kept.
    const DWORD recordError = ReadUpgradeRecord(m_state.m_record);
    m_state.m_bRecorded = recordError == 0;
    const std::wstring logPath = SetupLogPath(LogRequested(), theApp.m_strLogFile);
    const std::wstring keptLog =
        recordError != ERROR_FILE_NOT_FOUND ? KeepEarlierLog(logPath) : std::wstring();
    DWORD logError = logNamed ? PrepareLogFile(theApp.m_strLogFile) : 0;
    if (!logError) logError = m_report.Open(logPath);
    if (logError && logNamed) {
        m_report.RecordFailure(kCodeLogUnwritable, L"the log could not be written");
        ShowFailure(L"Writing the installation log " + theApp.m_strLogFile, kCodeLogUnwritable,
                    L"Cause: " + kvd::CodeText(logError) +
                        L".\n\nSetup has changed nothing. Name a log file in a folder that can "
                        L"be written, or leave out /LOG.");
        return;
    }
    if (m_bUnattended) m_report.Note(L"unattended run (/QUIET)");
    if (recordError && recordError != ERROR_FILE_NOT_FOUND) {
        // A record that cannot be read cannot be finished as it asks: nothing is done, unless
        // it can be read when tried again.
        bool readAgain = false;
        const auto readRecord = [&readAgain, recordError](SetupState& state) {
            const DWORD error = readAgain ? ReadUpgradeRecord(state.m_record) : recordError;
            readAgain = true;
            state.m_bRecorded = error == 0;
            if (!error || error == ERROR_FILE_NOT_FOUND) return Preparation();
            return Preparation{error,
                               std::wstring(L"reading the record of an unfinished upgrade in "
                                            L"HKEY_LOCAL_MACHINE\\") +
                                   kUpgradeRecordKey,
                               error};
        };
        if (!Prepare(readRecord, kNothingChanged)) {
            m_report.Close();
            return;
        }
    }
    if (m_state.m_bRecorded) {
        m_report.Note(L"an upgrade from Korvath Velmora Darvello " +
                      m_state.m_record.priorVersion + L" is on record as unfinished (" +
                      L"HKEY_LOCAL_MACHINE\\" + kUpgradeRecordKey + L"); steps done then: " +
                      m_state.m_record.stepsDone);
        if (!keptLog.empty()) m_report.Note(L"the setup log of the run before is kept as " + keptLog);
    }
    // The waits and retries of a step, written while its worker runs.
    m_state.m_note = [this](const std::wstring& text) { m_report.Note(text); };
    const std::vector<SequenceGroup>& groups = SetupSequenceGroups();
    for (size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].packagesBefore) {
            SettleRecord();  // detection is done: the record is finished, redone or gone
            if (!Prepare(PrepareRun, kNothingChanged)) break;
        }
        // Conditions are read when the group is reached: they see what detection found.
        if (groups[g].promptBefore && m_state.m_bFinishing) {
            if (!ConfirmFinish()) break;
        } else if (groups[g].promptBefore && PromptNeeded(Found())) {
            if (m_bUnattended) {
                // Whoever started an unattended run gave the consent the prompt asks for.
                m_report.Note(L"the upgrade was confirmed by the unattended start");
            } else if (!ConfirmUpgrade()) {
                m_report.Note(L"the upgrade was not confirmed: nothing more was done");
                break;
            }
            if (m_state.m_bDarvello10Found && (!Prepare(SaveSecretBeforeChanges, kOneZeroKept) ||
                                               !Prepare(RecordUpgrade(), kOneZeroKept)))
                break;
        }
        if (GroupRuns(groups[g], Found()) && !RunGroup(g)) break;
    }
    DiscardPackages(m_state.m_packages);  // still held: no step took them
    // Unattended, the product's installation was waited for: it is in.
    if (m_bUnattended && m_state.m_bRecorded && !m_report.Records().empty() &&
        m_report.Records().back().step == STEP_LAUNCH_SETUP_WIZARD &&
        m_report.Records().back().result.kind != StepKind::Failed)
        ForgetRecord(L"Korvath Velmora Darvello is installed: the upgrade is finished");
    if (AnyFailed(m_report.Records())) {
        m_report.Note(L"what the machine is left with:");
        for (const std::wstring& line : EndStateLines(EndState())) m_report.Note(L"  " + line);
    }
    m_report.Close();
}

EndStateFacts CVelmoraDarvelloSetupDlg::EndState() const {
    EndStateFacts f;
    f.found = Found();
    f.darvello10Version = m_state.m_strDarvello10Version;
    f.mySqlVersion = m_state.m_strMySqlVersion;
    if (m_state.m_bFinishing) {
        // What the earlier run took apart is told from the record.
        f.finishing = true;
        f.darvello10Version = m_state.m_record.priorVersion;
        f.earlierMySqlVersion = m_state.m_record.mySqlVersion;
    }
    f.records = m_report.Records();
    f.savedSecret = m_state.m_strSavedSecret;
    f.unattended = m_bUnattended;
    f.upgradeRecorded = m_state.m_bRecorded;
    return f;
}

void CVelmoraDarvelloSetupDlg::SettleRecord() {
    if (!m_state.m_bRecorded) return;
    if (m_state.m_bProductInstalled) {
        ForgetRecord(L"Korvath Velmora Darvello is installed: the upgrade on record is finished");
        return;
    }
    // With 1.0 still there this run does the whole upgrade again (and records it anew).
    m_state.m_bFinishing = m_state.m_bDarvello10Found == FALSE;
    if (m_state.m_bFinishing)
        m_report.Note(L"Korvath Velmora Darvello 1.0 is gone: this run finishes the upgrade");
}

void CVelmoraDarvelloSetupDlg::ForgetRecord(const std::wstring& why) {
    const DWORD error = RemoveUpgradeRecord();
    if (error) {
        m_report.Note(why + L"; its record could not be removed: " + kvd::CodeText(error));
        return;
    }
    m_state.m_bRecorded = false;
    m_report.Note(why + L"; its record is removed");
}

std::function<Preparation(SetupState&)> CVelmoraDarvelloSetupDlg::RecordUpgrade() {
    return [this](SetupState& state) {
        UpgradeRecord& r = state.m_record;
        r.priorVersion = state.m_strDarvello10Version;
        r.mySqlVersion = state.m_bMySqlFound ? state.m_strMySqlVersion : std::wstring();
        r.priorProperties = state.m_bMySqlFound != FALSE;
        r.stepsDone = StepsDoneText(m_report.Records());
        r.setupLog = m_report.Path();
        r.secret = state.m_secret;
        Preparation p;
        p.code = WriteUpgradeRecord(r);
        if (p.code) {
            p.cause = p.code;
            p.what = std::wstring(L"recording the upgrade in HKEY_LOCAL_MACHINE\\") +
                     kUpgradeRecordKey;
            return p;
        }
        state.m_bRecorded = true;
        m_report.Note(std::wstring(L"the upgrade is recorded in HKEY_LOCAL_MACHINE\\") +
                      kUpgradeRecordKey + L", until Korvath Velmora Darvello is installed");
        return p;
    };
}

BOOL CVelmoraDarvelloSetupDlg::ConfirmFinish() {
    const bool mySqlLeft = m_state.m_bMySqlFound != FALSE;
    if (m_bUnattended) {
        m_report.Note(L"finishing the upgrade was confirmed by the unattended start");
    } else {
        std::wstring text = FinishPromptText(m_state.m_record.priorVersion,
                                             m_state.m_record.mySqlVersion, mySqlLeft);
        WrapPromptText(text);
        RepostQuit();
        if (AfxMessageBox(text.c_str(), MB_YESNO | MB_ICONWARNING) != IDYES) {
            m_report.Note(L"finishing the upgrade was not confirmed: nothing more was done; the "
                          L"record stays");
            return FALSE;
        }
        m_report.Note(L"finishing the upgrade was confirmed");
    }
    return Prepare(RestoreSecretFromRecord, L"nothing more was changed; the record stays");
}

BOOL CVelmoraDarvelloSetupDlg::Prepare(const std::function<Preparation(SetupState&)>& work,
                                       const std::wstring& outcome) {
    Preparation& p = m_state.m_preparation;
    for (;;) {
        p = Preparation();
        PreparationWork w{&work, &m_state};
        if (m_bUnattended)
            p = GuardedPreparation(work, m_state);
        else if (!RunOnWorker(PreparationThreadProc, &w, 0, TRUE))
            p = Preparation{::GetLastError(), L"starting a worker thread", 0};
        if (!p.code) return TRUE;
        if (m_bUnattended || !AskRetryPreparation(outcome)) break;
        // Nothing was changed yet: the same work again, once its cause may have gone.
        m_report.Note(PreparationLogText(p, L"tried again"));
    }
    m_report.RecordFailure(p.code, PreparationLogText(p, outcome));
    return FALSE;
}

bool CVelmoraDarvelloSetupDlg::AskRetryPreparation(const std::wstring& outcome) {
    const Preparation& p = m_state.m_preparation;
    std::wstring detail;
    if (p.cause && p.cause != p.code) detail = L"Cause: " + kvd::CodeText(p.cause) + L".\n\n";
    const std::wstring text = FailureBoxText(
        Capitalized(p.what), p.code, kvd::SystemMessage(p.code),
        detail + L"Setup has stopped; " + outcome + L".\n\n" + kRetryPreparation + L"\n\n" +
            EndStateText(EndState()),
        m_report.Path());
    // Only Retry goes on: Cancel, or a box ended without an answer, ends the run.
    return AfxMessageBox(text.c_str(), MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
}

void CVelmoraDarvelloSetupDlg::ShowFailure(const std::wstring& what, unsigned long code,
                                           const std::wstring& outcome) {
    if (m_bUnattended) return;  // nobody to show it to: the exit code and the log tell
    const std::wstring text =
        FailureBoxText(what, code, kvd::SystemMessage(code), outcome, m_report.Path());
    AfxMessageBox(text.c_str(), MB_OK | MB_ICONERROR);
}

void CVelmoraDarvelloSetupDlg::RepostQuit() {
    if (!m_bQuitPending) return;
    // Cleared before posting, so one quit message taken from the queue is put back once, however
    // often this is called.
    m_bQuitPending = false;
    ::PostQuitMessage(m_nQuitCode);
}

BOOL CVelmoraDarvelloSetupDlg::RunGroup(size_t groupIndex) {
    const SequenceGroup& group = SetupSequenceGroups()[groupIndex];
    if (m_bUnattended) {
        for (size_t i = 0; i < group.steps.size(); ++i) {
            const int step = group.steps[i].step;
            m_state.m_nStep = step;
            m_state.m_stepResult = GuardedStep([this] { return PerformSetupStep(m_state); });
            m_report.Record(step, m_state.m_stepResult);
            KeepRecordCurrent();
            if (StopsUnattendedRun(step, m_state.m_stepResult)) {
                m_report.Note(UnattendedStopNote(step, StepsAfter(Found(), groupIndex, i)));
                return FALSE;
            }
        }
        return TRUE;
    }
    m_ctrlProgress.SetRange32(0, int(ProgressRange(group)));
    m_ctrlProgress.SetPos(0);
    PumpMessages();
    for (size_t i = 0; i < group.steps.size(); ++i) {
        const SequenceStep& step = group.steps[i];
        m_ctrlStatus.SetWindowText(StepStatusText(step.step));
        const int barBefore = m_ctrlProgress.GetPos();
        for (;;) {
            RunStep(step.step, step.ticks, step.stopWhenDone ? TRUE : FALSE);
            if (m_state.m_stepResult.kind != StepKind::Failed) {
                m_report.Record(step.step, m_state.m_stepResult);
                KeepRecordCurrent();
                break;
            }
            const std::vector<int> after = StepsAfter(Found(), groupIndex, i);
            const bool stops = StopsUnattendedRun(step.step, m_state.m_stepResult);
            const FailureChoice choice = AskAfterFailure(step.step, stops, !after.empty());
            if (choice == FailureChoice::Retry) {
                m_report.RecordRetried(step.step, m_state.m_stepResult);
                m_ctrlProgress.SetPos(barBefore);  // the step's animation starts again
                PumpMessages();
                continue;
            }
            m_report.Record(step.step, m_state.m_stepResult);
            KeepRecordCurrent();
            if (choice == FailureChoice::End) {
                // Unsafe to go on: the same lines as an unattended run's.
                m_report.Note(stops ? UnattendedStopNote(step.step, after)
                                    : CancelledNote(step.step, after));
                return FALSE;
            }
            // Where the step's whole animation would have left the bar.
            m_ctrlProgress.SetPos(barBefore);
            AdvanceBar(step.ticks);
            break;
        }
    }
    m_ctrlProgress.SetPos(0);
    PumpMessages();
    return TRUE;
}

FailureChoice CVelmoraDarvelloSetupDlg::AskAfterFailure(int step, bool stops, bool stepsAfter) {
    const unsigned long code = m_state.m_stepResult.code;
    // What Cancel would leave: the failed step counts as it would then.
    EndStateFacts facts = EndState();
    facts.records.push_back(StepRecord{step, m_state.m_stepResult});
    const std::wstring text =
        FailureBoxText(Capitalized(StepName(step)), code, kvd::SystemMessage(code),
                       FailureChoiceText(stops, stepsAfter) + L"\n\n" + EndStateText(facts),
                       m_report.Path());
    const bool tryContinue = !stops && stepsAfter;
    const int answer = AfxMessageBox(
        text.c_str(), (tryContinue ? MB_CANCELTRYCONTINUE : MB_RETRYCANCEL) | MB_ICONERROR);
    switch (answer) {
        case IDRETRY:
        case IDTRYAGAIN:
            return FailureChoice::Retry;
        case IDCONTINUE:
            return FailureChoice::GoOn;
        case IDCANCEL:
            return FailureChoice::End;
        default:
            // A box ended without an answer (a quit message): only what is safe.
            return stops ? FailureChoice::End : FailureChoice::GoOn;
    }
}

BOOL CVelmoraDarvelloSetupDlg::ConfirmUpgrade() {
    std::wstring text =
        PromptText(Found(), m_state.m_strMySqlVersion, m_state.m_strDarvello10Version);
    WrapPromptText(text);
    // Only Yes goes on: a box ended without an answer (a quit message ends its loop and it
    // gives 0) must not remove the old installation. A quit taken earlier ends it so.
    RepostQuit();
    return AfxMessageBox(text.c_str(), MB_YESNO | MB_ICONWARNING) == IDYES;
}

void CVelmoraDarvelloSetupDlg::RunStep(int nStep, int nTicks, BOOL bStopWhenDone) {
    m_state.m_nStep = nStep;
    m_state.m_stepResult = StepResult();
    if (!RunOnWorker(SetupStepThreadProc, &m_state, nTicks, bStopWhenDone))  // the step failed
        m_state.m_stepResult = StepFailed(::GetLastError());
}

void CVelmoraDarvelloSetupDlg::KeepRecordCurrent() {
    // Only the run that made the record keeps it current: a finishing run leaves the steps
    // of the run it finishes.
    if (m_state.m_bRecorded && !m_state.m_bFinishing)
        UpdateUpgradeRecordSteps(StepsDoneText(m_report.Records()));
}

BOOL CVelmoraDarvelloSetupDlg::RunOnWorker(AFX_THREADPROC proc, LPVOID param, int nTicks,
                                           BOOL bStopWhenDone) {
    m_pWorkerThread =
        AfxBeginThread(proc, param, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, nullptr);
    if (!m_pWorkerThread) {
        if (::GetLastError() == 0) ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    m_pWorkerThread->m_bAutoDelete = FALSE;
    m_pWorkerThread->ResumeThread();
    WaitForStep(nTicks, bStopWhenDone);
    return TRUE;
}

void CVelmoraDarvelloSetupDlg::WaitForStep(int nTicks, BOOL bStopWhenDone) {
    HANDLE worker = m_pWorkerThread->m_hThread.get();
    // While the worker runs, a tick is a wait on it of at most 19 ms.
    int tick = 0;
    for (; tick < nTicks; ++tick) {
        if (::WaitForSingleObject(worker, 19) == WAIT_OBJECT_0) break;
        ::Sleep(1);
        AdvanceBar(1);
        PumpMessages();
    }
    // A failure is shown as soon as it is known, not after the animation.
    const bool animationGoesOn =
        tick < nTicks && !bStopWhenDone && m_state.m_stepResult.kind != StepKind::Failed;
    if (animationGoesOn) AnimateByClock(nTicks - tick);
    for (;;) {
        const DWORD w = ::MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_ALLINPUT);
        if (w != WAIT_OBJECT_0 + 1) break;
        PumpMessages();
    }
    delete m_pWorkerThread;
    m_pWorkerThread = nullptr;
}

void CVelmoraDarvelloSetupDlg::AnimateByClock(int nTicks) {
    const ULONGLONG start = ::GetTickCount64();
    int done = 0;
    while (done < nTicks) {
        const int due = TicksDueAfterWorker(nTicks, ::GetTickCount64() - start);
        if (due > done) {
            AdvanceBar(due - done);
            done = due;
        }
        PumpMessages();
        if (done == nTicks) break;
        // About a frame at a time; any input wakes the wait at once.
        const DWORD left = DWORD(nTicks - done) * kTickAfterWorkerMs;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, left < 16 ? left : 16, QS_ALLINPUT);
    }
}

void CVelmoraDarvelloSetupDlg::AdvanceBar(int nTicks) {
    // The control clamps the position to its range.
    m_ctrlProgress.SetPos(m_ctrlProgress.GetPos() + nTicks * int(kProgressStepPerTick));
}

void CVelmoraDarvelloSetupDlg::PumpMessages() {
    MSG msg;
    // The peek leaves the message in the queue, and GetMessageW is called only when there is one,
    // so this never blocks on an empty queue. GetMessageW gives 0 for a quit message, which is
    // kept and not dispatched.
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

// The :: is needed: inside the class the plain name finds this member, not the free function.
void CVelmoraDarvelloSetupDlg::WrapPromptText(std::wstring& text) { text = ::WrapPromptText(text); }
