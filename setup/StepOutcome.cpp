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
    return StepFailed(code == kCodePollRanOut ? kCodeTimeout : code);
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
