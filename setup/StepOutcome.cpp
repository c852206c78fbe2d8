// Step outcomes, the exit code of a run and the setup log's lines.
#include "StepOutcome.h"

#include <cstdio>

#include "SetupSequence.h"

StepResult MsiexecResult(unsigned long exitCode) {
    if (exitCode == 0) return StepDone();
    if (exitCode == kCodeRestartRequired || exitCode == kCodeRestartInitiated)
        return StepResult{exitCode, StepKind::RestartNeeded};
    return StepFailed(exitCode);
}

StepResult ServiceResult(unsigned long code) {
    if (code == 0) return StepDone();
    return StepFailed(code == kvd::NoExitCode ? kCodeTimeout : code);
}

StepResult CallResult(unsigned long code) { return code == 0 ? StepDone() : StepFailed(code); }

StepResult Combine(const StepResult& first, const StepResult& then) {
    if (first.kind == StepKind::Failed) return first;
    if (then.kind == StepKind::Failed) return then;
    if (first.kind == StepKind::RestartNeeded) return first;
    return then;
}

unsigned long SetupExitCode(const std::vector<StepRecord>& records) {
    for (const StepRecord& r : records)
        if (r.result.kind == StepKind::Failed) return r.result.code;
    for (const StepRecord& r : records)
        if (r.result.kind == StepKind::RestartNeeded) return r.result.code;
    return 0;
}

bool StopsUnattendedRun(int step, const StepResult& result) {
    if (result.kind != StepKind::Failed) return false;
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

std::wstring UnattendedStopNote(int step, const std::vector<int>& notRun) {
    std::wstring text = L"stopped after step " + std::to_wstring(step) +
                        L" failed: going on would not be safe; not run:";
    if (notRun.empty()) text += L" none";
    for (size_t i = 0; i < notRun.size(); ++i)
        text += (i ? L", " : L" ") + std::wstring(L"step ") + std::to_wstring(notRun[i]);
    return text;
}

std::wstring SetupLogLine(const LogTime& t, const std::wstring& text) {
    wchar_t stamp[32];
    std::swprintf(stamp, sizeof stamp / sizeof stamp[0], L"%04d-%02d-%02d %02d:%02d:%02d  ",
                  t.year, t.month, t.day, t.hour, t.minute, t.second);
    return stamp + text;
}

std::wstring SetupLogStepLine(const LogTime& t, const StepRecord& record) {
    std::wstring text = L"step " + std::to_wstring(record.step);
    const std::wstring status = StepStatusText(record.step);
    if (!status.empty()) text += L" (" + status + L")";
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
