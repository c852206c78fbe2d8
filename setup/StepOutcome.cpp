// Step outcomes, the exit code of a run and the setup log's lines.
#include "StepOutcome.h"

#include <cstdio>
#include <new>
#include <system_error>

#include "SetupSequence.h"

StepResult MsiexecResult(unsigned long exitCode) {
    if (exitCode == 0) return StepDone();
    // Both codes mean the install itself succeeded, so they become RestartNeeded and not Failed:
    // the run goes on, and SetupExitCode can still hand the code to the caller.
    if (exitCode == kCodeRestartRequired || exitCode == kCodeRestartInitiated)
        return StepOutcome(exitCode, StepKind::RestartNeeded);
    return StepFailed(exitCode);
}

StepResult ServiceResult(unsigned long code) {
    if (code == 0) return StepDone();
    // The poll's own marker never leaves this function: the log and the exit code show 1460, a
    // code Windows can explain.
    return StepFailed(code == kvd::NoExitCode ? kCodeTimeout : code);
}

StepResult CallResult(unsigned long code) { return code == 0 ? StepDone() : StepFailed(code); }

StepResult GuardedStep(const std::function<StepResult()>& task) {
    constexpr unsigned long kOutOfMemory = 8;           // ERROR_NOT_ENOUGH_MEMORY
    constexpr unsigned long kUnhandledException = 574;  // ERROR_UNHANDLED_EXCEPTION
    StepResult failed;
    try {
        return task();
    } catch (const std::bad_alloc&) {
        failed = StepFailed(kOutOfMemory);
        failed.notes.push_back(L"the step ran out of memory and was ended");
    } catch (const std::system_error& e) {
        // The runtime's code is not a Windows one: it goes to the log only.
        failed = StepFailed(kUnhandledException);
        std::wstring what;
        for (const char* c = e.what(); *c; ++c) what += wchar_t(static_cast<unsigned char>(*c));
        failed.notes.push_back(L"the step was ended by a runtime error: " + what + L" (" +
                               std::to_wstring(e.code().value()) + L")");
    } catch (...) {
        failed = StepFailed(kUnhandledException);
        failed.notes.push_back(L"the step was ended by an unexpected error");
    }
    return failed;
}

// The order of the tests is the rule. With first = restart 3010 and then = failed 1603 the result
// is the 1603; with restarts on both sides the first code stays. The winner is returned whole, so
// the notes and flags of the other result are not merged in.
StepResult Combine(const StepResult& first, const StepResult& then) {
    if (first.kind == StepKind::Failed) return first;
    if (then.kind == StepKind::Failed) return then;
    if (first.kind == StepKind::RestartNeeded) return first;
    return then;
}

// Two passes, so that a failure beats a restart recorded before it: records 3010 then 1603 give
// 1603. An empty list gives 0.
unsigned long SetupExitCode(const std::vector<StepRecord>& records) {
    for (const StepRecord& r : records)
        if (r.result.kind == StepKind::Failed) return r.result.code;
    for (const StepRecord& r : records)
        if (r.result.kind == StepKind::RestartNeeded) return r.result.code;
    return 0;
}

bool AnyFailed(const std::vector<StepRecord>& records) {
    for (const StepRecord& r : records)
        if (r.result.kind == StepKind::Failed) return true;
    return false;
}

bool RestartNeeded(const std::vector<StepRecord>& records) {
    for (const StepRecord& r : records)
        if (r.result.kind == StepKind::RestartNeeded) return true;
    return false;
}

// The extern declaration in the header gives this const array external linkage; without it the
// name would be private to this file.
const wchar_t kRestartNote[] =
    L"a restart is needed to finish the installation: restart the computer (setup has not "
    L"restarted it)";

// Only failures can stop the run. stopsRun is tested before the step number, so it works for steps
// outside the list as well.
bool StopsUnattendedRun(int step, const StepResult& result) {
    if (result.kind != StepKind::Failed) return false;
    if (result.stopsRun) return true;
    switch (step) {
        case STEP_STOP_DELAYED_JOB:
        case STEP_STOP_NGINX:
        case STEP_STOP_WEB_13002:
        case STEP_STOP_WEB_13001:
        case STEP_STOP_WEB_13000:
        case STEP_STOP_MYSQL:
        case STEP_UNINSTALL_DARVELLO10:
        case STEP_UNINSTALL_MYSQL:
            return true;
        default:
            return result.packageNotWritten;
    }
}

namespace {
std::wstring StopNote(int step, const wchar_t* why, const std::vector<int>& notRun) {
    std::wstring text =
        L"stopped after step " + std::to_wstring(step) + L" failed: " + why + L"; not run:";
    if (notRun.empty()) text += L" none";
    for (size_t i = 0; i < notRun.size(); ++i)
        text += (i ? L", " : L" ") + std::wstring(L"step ") + std::to_wstring(notRun[i]);
    return text;
}
}  // namespace

std::wstring UnattendedStopNote(int step, const std::vector<int>& notRun) {
    return StopNote(step, L"going on would not be safe", notRun);
}

std::wstring CancelledNote(int step, const std::vector<int>& notRun) {
    return StopNote(step, L"ended with Cancel", notRun);
}

std::wstring SetupLogLine(const LogTime& t, const std::wstring& text) {
    wchar_t stamp[32];
    // swprintf takes the size in characters, not bytes. A normal stamp is 21 characters plus the
    // NUL.
    std::swprintf(stamp, sizeof stamp / sizeof stamp[0], L"%04d-%02d-%02d %02d:%02d:%02d  ",
                  t.year, t.month, t.day, t.hour, t.minute, t.second);
    return stamp + text;
}

std::wstring StepName(int step) {
    std::wstring text = L"step " + std::to_wstring(step);
    const std::wstring status = StepStatusText(step);
    if (!status.empty()) text += L" (" + status + L")";
    return text;
}

std::wstring FailureBoxText(const std::wstring& what, unsigned long code,
                            const std::wstring& systemText, const std::wstring& outcome,
                            const std::wstring& logPath) {
    std::wstring text = what + L" failed with code " + std::to_wstring(code);
    // The period is added here, so systemText should come without one.
    text += systemText.empty() ? std::wstring(L".") : L": " + systemText + L".";
    if (!outcome.empty()) text += L"\n\n" + outcome;
    text += logPath.empty() ? std::wstring(L"\n\nNo setup log is written for this run.")
                            : L"\n\nThe setup log is " + logPath;
    return text;
}

std::wstring SetupLogStepLine(const LogTime& t, const StepRecord& record) {
    std::wstring text = StepName(record.step);
    switch (record.result.kind) {
        case StepKind::Done:
            text += L": done";
            break;
        case StepKind::RestartNeeded:
            text += L": done, restart needed, code " + std::to_wstring(record.result.code);
            break;
        case StepKind::Failed:
            text += L": failed, code " + std::to_wstring(record.result.code);
            break;
    }
    return SetupLogLine(t, text);
}

std::wstring FailureChoiceText(bool stops, bool stepsAfter) {
    if (stops)
        return L"Going on with the next steps would not be safe. Retry runs the step again; "
               L"Cancel ends setup here, without the steps after it.";
    if (!stepsAfter) return L"Retry runs the step again; Cancel ends setup.";
    return L"Try Again runs the step again; Continue goes on with the next steps; Cancel ends "
           L"setup here, without the steps after it.";
}

std::wstring SetupLogRetriedLine(const LogTime& t, const StepRecord& record) {
    return SetupLogStepLine(t, record) + L"; tried again";
}
