// The setup sequence table, the status texts, the prompt texts and their wrapping.
#include "SetupSequence.h"

const std::vector<SequenceGroup>& SetupSequenceGroups() {
    using C = GroupCondition;
    static const std::vector<SequenceGroup> groups = {
        {C::Always, {{STEP_DETECT, 300, false}}, false, false},
        {C::Darvello15Found,
         {{STEP_STOP_NGINX, 100, false},
          {STEP_SAVE_MIGRATION_INFO, 100, false},
          {STEP_START_NGINX, 100, false}},
         false, true},
        {C::Darvello10Found,
         {{STEP_STOP_DELAYED_JOB, 150, false}, {STEP_DELETE_DELAYED_JOB, 150, false}},
         true, false},
        {C::Darvello10Found,
         {{STEP_STOP_NGINX, 150, false}, {STEP_DELETE_NGINX, 150, false}},
         false, false},
        {C::Darvello10Found,
         {{STEP_STOP_WEB_13002, 150, false},
          {STEP_DELETE_WEB_13002, 150, false},
          {STEP_STOP_WEB_13001, 150, false},
          {STEP_DELETE_WEB_13001, 150, false},
          {STEP_STOP_WEB_13000, 150, false},
          {STEP_DELETE_WEB_13000, 150, false}},
         false, false},
        {C::Darvello10Found, {{STEP_UNINSTALL_DARVELLO10, 10000, false}}, false, false},
        {C::MySqlFound,
         {{STEP_STOP_MYSQL, 150, false}, {STEP_DELETE_MYSQL, 150, false}},
         false, false},
        {C::MySqlFound, {{STEP_UNINSTALL_MYSQL, 1000, false}}, false, false},
        {C::Always, {{STEP_INSTALL_MSXML6, 1500, false}}, false, false},
        {C::Always, {{STEP_LAUNCH_SETUP_WIZARD, 1000, true}}, false, false},
    };
    return groups;
}

bool GroupRuns(const SequenceGroup& group, const DetectionFlags& found) {
    switch (group.condition) {
        case GroupCondition::Always:
            return true;
        case GroupCondition::Darvello15Found:
            return found.darvello15Found;
        case GroupCondition::Darvello10Found:
            return found.darvello10Found;
        case GroupCondition::MySqlFound:
            return found.mySqlFound;
    }
    // Reached only by a value outside the enumeration; such a group does not run.
    return false;
}

// Finding darvello15Found alone asks nothing: its group stops nginx, saves the migration info and
// starts nginx again, and removes no product.
bool PromptNeeded(const DetectionFlags& found) { return found.mySqlFound || found.darvello10Found; }

// The first group has 300 ticks, which gives 30000 * 300 + 30000 = 9030000. At
// kProgressStepPerTick the bar gets there in the 283rd tick, a little before the animation ends.
// With a 32-bit long, a group may have at most 71581 ticks in total before the result overflows;
// the largest one in the table has 10000.
long ProgressRange(const SequenceGroup& group) {
    long ticks = 0;
    for (const SequenceStep& s : group.steps) ticks += s.ticks;
    return 30000L * ticks + 30000L;
}

int TicksDueAfterWorker(int ticksLeft, unsigned long long msSinceEnd) {
    if (ticksLeft <= 0) return 0;
    const unsigned long long due = msSinceEnd / kTickAfterWorkerMs;
    return due < static_cast<unsigned long long>(ticksLeft) ? int(due) : ticksLeft;
}

const wchar_t* StepStatusText(int step) {
    switch (step) {
        case STEP_DETECT:
            return L"Detecting older software versions...";
        case STEP_STOP_DELAYED_JOB:
            return L"Stopping Korvath Velmora Darvello Delayed Job 1 Service...";
        case STEP_DELETE_DELAYED_JOB:
            return L"Uninstalling Korvath Velmora Darvello Delayed Job 1 Service...";
        case STEP_STOP_NGINX:
            return L"Stopping Korvath Velmora Darvello Nginx Service...";
        case STEP_SAVE_MIGRATION_INFO:
            return L"Saving database migration info file...";
        case STEP_START_NGINX:
            return L"Starting Korvath Velmora Darvello Nginx Service...";
        case STEP_DELETE_NGINX:
            return L"Uninstalling Korvath Velmora Darvello Nginx Service...";
        case STEP_STOP_WEB_13002:
            return L"Stopping Korvath Velmora Darvello Web 13002 Service...";
        case STEP_DELETE_WEB_13002:
            return L"Uninstalling Korvath Velmora Darvello Web 13002 Service...";
        case STEP_STOP_WEB_13001:
            return L"Stopping Korvath Velmora Darvello Web 13001 Service...";
        case STEP_DELETE_WEB_13001:
            return L"Uninstalling Korvath Velmora Darvello Web 13001 Service...";
        case STEP_STOP_WEB_13000:
            return L"Stopping Korvath Velmora Darvello Web 13000 Service...";
        case STEP_DELETE_WEB_13000:
            return L"Uninstalling Korvath Velmora Darvello Web 13000 Service...";
        case STEP_UNINSTALL_DARVELLO10:
            return L"Uninstalling Korvath Velmora Darvello...";
        case STEP_STOP_MYSQL:
            return L"Stopping MySQL Server (Velmora) Service...";
        case STEP_DELETE_MYSQL:
            return L"Uninstalling MySQL Server (Velmora) Service...";
        case STEP_UNINSTALL_MYSQL:
            return L"Uninstalling Velmora MySQL Server...";
        case STEP_INSTALL_MSXML6:
            return L"Extracting and installing MSXML6, if necessary...";
        case STEP_LAUNCH_SETUP_WIZARD:
            return L"Extracting and launching Korvath Velmora Darvello Setup Wizard...";
        default:
            // Also the answer for STEP_BACKUP_DATABASE, which has a number but no place in the
            // table. The empty string spares callers a null check.
            return L"";
    }
}

std::vector<int> PlannedSteps(const DetectionFlags& found, bool answeredYes) {
    std::vector<int> steps;
    for (const SequenceGroup& g : SetupSequenceGroups()) {
        // This test must come before GroupRuns. When only MySQL is found, the group that carries
        // promptBefore is itself skipped, yet a No still has to end the plan there, leaving just
        // STEP_DETECT. When no prompt is needed, answeredYes has no effect.
        if (g.promptBefore && PromptNeeded(found) && !answeredYes) break;
        if (!GroupRuns(g, found)) continue;
        for (const SequenceStep& s : g.steps) steps.push_back(s.step);
    }
    return steps;
}

// Takes a position rather than a step number because STEP_STOP_NGINX stands in two groups, so the
// number alone would be ambiguous. The prompt is not considered here. A groupIndex past the end
// gives an empty list.
std::vector<int> StepsAfter(const DetectionFlags& found, size_t groupIndex, size_t stepIndex) {
    std::vector<int> steps;
    const std::vector<SequenceGroup>& groups = SetupSequenceGroups();
    for (size_t g = groupIndex; g < groups.size(); ++g) {
        if (!GroupRuns(groups[g], found)) continue;
        // Only the starting group is entered part way. For groupIndex 3 and stepIndex 0 with
        // darvello10Found set, the list begins with STEP_DELETE_NGINX and goes on with the web
        // services; later groups start at their step 0.
        for (size_t s = g == groupIndex ? stepIndex + 1 : 0; s < groups[g].steps.size(); ++s)
            steps.push_back(groups[g].steps[s].step);
    }
    return steps;
}
