// The setup sequence as data: groups of steps with their conditions, animation ticks and
// progress ranges, the status texts and the confirmation prompt. No Windows header, so the
// sequence can be checked without a window.
#pragma once

#include <string>
#include <vector>

#include "PromptText.h"
#include "SetupStepNumbers.h"

// What decides whether a group runs; read when the group is reached.
enum class GroupCondition { Always, Darvello15Found, Darvello10Found, MySqlFound };

struct SequenceStep {
    int step;
    int ticks;          // length of the animation, not a time-out
    bool stopWhenDone;  // end the animation as soon as the worker has ended
};

struct SequenceGroup {
    GroupCondition condition;
    std::vector<SequenceStep> steps;
    bool promptBefore;  // the confirmation prompt comes before this group
    // The packages are written and held before this group is reached: from it on, the
    // run may change the machine.
    bool packagesBefore;
};

// The ten groups in the order they run.
const std::vector<SequenceGroup>& SetupSequenceGroups();

bool GroupRuns(const SequenceGroup& group, const DetectionFlags& found);
// The prompt comes between groups 2 and 3 when an old product or server will be replaced.
bool PromptNeeded(const DetectionFlags& found);

// Upper bound of a group's progress range: 30000 per tick plus 30000.
long ProgressRange(const SequenceGroup& group);
// The bar advances this much per tick (and is clamped to its range).
constexpr long kProgressStepPerTick = 32000;
// Once a step's worker has ended, each tick left of its animation is this slice of time,
// taken by the clock, so that the animation lasts the same on a slow or loaded machine.
constexpr unsigned long kTickAfterWorkerMs = 1;
// The ticks of ticksLeft that are due msSinceEnd after the worker ended.
int TicksDueAfterWorker(int ticksLeft, unsigned long long msSinceEnd);

// Status text shown while a step runs (empty for numbers outside the sequence).
const wchar_t* StepStatusText(int step);

// The steps a run performs for the given findings, in order, when the prompt (if any) is
// answered with Yes (answeredYes) or No.
std::vector<int> PlannedSteps(const DetectionFlags& found, bool answeredYes);
// The steps that would follow step stepIndex of group groupIndex for the given findings.
std::vector<int> StepsAfter(const DetectionFlags& found, size_t groupIndex, size_t stepIndex);
