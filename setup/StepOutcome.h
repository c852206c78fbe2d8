// What a setup step reports back to the frame, and the rules that turn the outcomes of a
// run into the process exit code and the lines of the setup log. No Windows header, so
// the rules can be checked and fuzzed without a window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "exit_code.h"

// Windows result codes the rules know by number.
constexpr unsigned long kCodeTimeout = 1460;          // ERROR_TIMEOUT: a service did not stop
constexpr unsigned long kCodeRestartRequired = 3010;  // ERROR_SUCCESS_REBOOT_REQUIRED
constexpr unsigned long kCodeRestartInitiated = 1641; // ERROR_SUCCESS_REBOOT_INITIATED
constexpr unsigned long kCodeNewerVersionThere = 1638;  // ERROR_PRODUCT_VERSION
// ERROR_INSTALL_LOG_FAILURE: the /LOG file or its folder cannot be made or written.
constexpr unsigned long kCodeLogUnwritable = 1622;
// ERROR_INSTALL_TEMP_UNWRITABLE: a folder of ours under TEMP cannot be prepared.
constexpr unsigned long kCodeTempUnwritable = 1632;
// ERROR_INSTALL_ALREADY_RUNNING: another installation is in progress.
constexpr unsigned long kCodeInstallerBusy = 1618;
// ERROR_FILENAME_EXCED_RANGE: a path longer than msiexec opens.
constexpr unsigned long kCodePathTooLong = 206;
// The record of a failure that belongs to no step (the packages, the secret, the log).
constexpr int kNoStep = -1;

enum class StepKind {
    Done,           // the step did its job (or there was nothing to do)
    RestartNeeded,  // done, and Windows Installer asks for a restart (code 3010 or 1641)
    Failed,         // the step did not do its job; code says why
};

struct StepResult {
    unsigned long code = 0;
    StepKind kind = StepKind::Done;
    bool packageNotWritten = false;  // failed before msiexec had its package
    bool stopsRun = false;           // no run may go on, interactive or unattended
    // Lines for the setup log after the step's own (what remained of a folder, and why).
    std::vector<std::wstring> notes;
};

inline StepResult StepDone() { return StepResult{}; }
inline StepResult StepOutcome(unsigned long code, StepKind kind) {
    StepResult r;
    r.code = code;
    r.kind = kind;
    return r;
}
inline StepResult StepFailed(unsigned long code) { return StepOutcome(code, StepKind::Failed); }

// An msiexec exit code: 0 done, 3010 and 1641 done with a restart, anything else failed.
StepResult MsiexecResult(unsigned long exitCode);
// A code of the service operations: 0 done, a poll that ran out (kvd::NoExitCode) is
// ERROR_TIMEOUT, any other code is the failing call's.
StepResult ServiceResult(unsigned long code);
// A plain Windows result code: 0 done, anything else failed.
StepResult CallResult(unsigned long code);
// Runs a step's task; an exception that leaves it (out of memory, a lock that cannot be
// taken) ends the step as a failure with a note for the setup log, never the process.
StepResult GuardedStep(const std::function<StepResult()>& task);
// The earlier failure wins; otherwise a restart request is kept.
StepResult Combine(const StepResult& first, const StepResult& then);

struct LogTime {
    int year, month, day, hour, minute, second;
};

struct StepRecord {
    int step = 0;
    StepResult result;
};

// The process exit code of a run: the code of the first step that failed; else the first
// restart code (3010 or 1641) that msiexec gave; else 0.
unsigned long SetupExitCode(const std::vector<StepRecord>& records);

// Whether a step (or a check before the steps) failed.
bool AnyFailed(const std::vector<StepRecord>& records);
// Whether an msiexec run asked for a restart that has not been made.
bool RestartNeeded(const std::vector<StepRecord>& records);
// The setup log's last line when a restart is needed.
extern const wchar_t kRestartNote[];

// An unattended run ends after a failure that makes going on unsafe: a service that did
// not stop (its files would be removed under it), an old package whose uninstall failed
// (the next steps take the rest of it apart), a package that could not be written.
// A result marked stopsRun ends any run.
bool StopsUnattendedRun(int step, const StepResult& result);
// The setup log's note on where an unattended run stopped and what it left undone.
std::wstring UnattendedStopNote(int step, const std::vector<int>& notRun);
// The same note for an interactive run ended with Cancel after a failure that did not
// make going on unsafe.
std::wstring CancelledNote(int step, const std::vector<int>& notRun);

// The text of the box that shows an interactive run's failure: what failed, the code with
// its system message (systemText, possibly empty), what the run did about it (outcome,
// possibly empty) and where the setup log is (logPath; empty: none is written).
std::wstring FailureBoxText(const std::wstring& what, unsigned long code,
                            const std::wstring& systemText, const std::wstring& outcome,
                            const std::wstring& logPath);
// What an interactive run offers after a failed step: a failure that stops an unattended
// run (stops) offers Retry and Cancel, where Cancel ends the run as the unattended one
// ends; any other offers to try the step again or go on (or, with no step after it
// (stepsAfter false), Retry and Cancel, which ends the run there).
enum class FailureChoice { Retry, GoOn, End };
// The box's paragraph that says what its buttons do.
std::wstring FailureChoiceText(bool stops, bool stepsAfter);
// The setup log's line of a failed attempt that was tried again: it does not count
// towards the exit code.
std::wstring SetupLogRetriedLine(const LogTime& t, const StepRecord& record);

// "step 14 (Uninstalling Korvath Velmora Darvello...)"
std::wstring StepName(int step);

// "2026-12-21 13:05:07  step 14 (Uninstalling Korvath Velmora Darvello...): failed, code 1603"
std::wstring SetupLogStepLine(const LogTime& t, const StepRecord& record);
// "2026-12-21 13:05:07  " + text
std::wstring SetupLogLine(const LogTime& t, const std::wstring& text);
