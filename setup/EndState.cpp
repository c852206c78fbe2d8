// The end state of a run from its records.
#include "EndState.h"

#include "SetupStepNumbers.h"

namespace {
bool DidItsJob(const StepRecord& r) { return r.result.kind != StepKind::Failed; }

// The last record of step, or null.
const StepRecord* Last(const std::vector<StepRecord>& records, int step) {
    const StepRecord* found = nullptr;
    for (const StepRecord& r : records)
        if (r.step == step) found = &r;
    return found;
}

bool Done(const std::vector<StepRecord>& records, int step) {
    const StepRecord* r = Last(records, step);
    return r && DidItsJob(*r);
}

struct OldService {
    const wchar_t* name;
    int stop;
    int remove;
};
const OldService kOneZeroServices[] = {
    {L"Velmora Darvello Delayed Job 1", STEP_STOP_DELAYED_JOB, STEP_DELETE_DELAYED_JOB},
    {L"Velmora Darvello Nginx", STEP_STOP_NGINX, STEP_DELETE_NGINX},
    {L"Velmora Darvello Web 13002", STEP_STOP_WEB_13002, STEP_DELETE_WEB_13002},
    {L"Velmora Darvello Web 13001", STEP_STOP_WEB_13001, STEP_DELETE_WEB_13001},
    {L"Velmora Darvello Web 13000", STEP_STOP_WEB_13000, STEP_DELETE_WEB_13000},
};

std::wstring List(const std::vector<std::wstring>& names) {
    std::wstring text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) text += i + 1 == names.size() ? L" and " : L", ";
        text += names[i];
    }
    return text;
}

std::wstring Named(const wchar_t* what, const std::wstring& version) {
    return version.empty() ? std::wstring(what) : std::wstring(what) + L" (" + version + L")";
}

std::wstring OneZeroLine(const EndStateFacts& f) {
    const std::wstring name = Named(L"Korvath Velmora Darvello 1.0", f.darvello10Version);
    if (const StepRecord* r = Last(f.records, STEP_UNINSTALL_DARVELLO10)) {
        if (DidItsJob(*r))
            return name + L" was uninstalled and its services deleted; " +
                   (r->result.notes.empty()
                        ? std::wstring(L"its folder C:\\Darvello was removed")
                        : std::wstring(L"of its folder C:\\Darvello, what the log names remained"));
    }
    std::vector<std::wstring> gone, stopped;
    for (const OldService& s : kOneZeroServices) {
        if (Done(f.records, s.remove))
            gone.push_back(s.name);
        else if (Done(f.records, s.stop))
            stopped.push_back(s.name);
    }
    std::wstring line = name + L" is still installed";
    if (gone.empty() && stopped.empty()) return line + L", with its services as they were";
    if (gone.size() == sizeof kOneZeroServices / sizeof kOneZeroServices[0])
        line += L", but its services are gone: all five were deleted, so it does not run";
    else if (!gone.empty())
        line += L", but " + List(gone) + (gone.size() == 1 ? L" is" : L" are") +
                L" gone (deleted), so it does not run as it did";
    if (!stopped.empty())
        line += (gone.empty() ? L", but " : L"; ") + List(stopped) +
                (stopped.size() == 1 ? L" was" : L" were") + L" stopped and not started again";
    return line;
}

std::wstring MySqlLine(const EndStateFacts& f) {
    const std::wstring name = Named(L"Velmora MySQL Server", f.mySqlVersion);
    if (Done(f.records, STEP_UNINSTALL_MYSQL)) return name + L" was uninstalled";
    if (Done(f.records, STEP_DELETE_MYSQL))
        return name +
               L" is still installed, but its service MySQL Server (Velmora) is gone "
               L"(deleted)";
    if (Done(f.records, STEP_STOP_MYSQL))
        return name + L" is still installed; its service MySQL Server (Velmora) was stopped";
    return name + L" is still installed, with its service as it was";
}

std::wstring OneFiveLine(const EndStateFacts& f) {
    std::wstring line = L"Korvath Velmora Darvello 1.5 stays installed";
    // Its nginx is stopped to save the secret and started again; with 1.0 found too, the
    // same service is 1.0's and told there.
    if (!f.found.darvello10Found && Done(f.records, STEP_STOP_NGINX) &&
        !Done(f.records, STEP_START_NGINX))
        line += L", but its service Velmora Darvello Nginx was stopped and not started again";
    return line;
}

std::wstring ProductLine(const EndStateFacts& f) {
    if (Done(f.records, STEP_LAUNCH_SETUP_WIZARD))
        return f.unattended ? L"Korvath Velmora Darvello is installed"
                            : L"the setup wizard of Korvath Velmora Darvello was started; "
                              L"whether it installs the product is its own to say";
    return L"Korvath Velmora Darvello (this version) is not installed";
}

std::wstring Capital(std::wstring text) {
    if (!text.empty() && text[0] >= L'a' && text[0] <= L'z') text[0] = wchar_t(text[0] - 32);
    return text;
}
}  // namespace

std::vector<std::wstring> EndStateLines(const EndStateFacts& f) {
    std::vector<std::wstring> lines;
    if (f.found.darvello10Found) lines.push_back(OneZeroLine(f));
    if (f.finishing)
        lines.push_back(Named(L"Korvath Velmora Darvello 1.0", f.darvello10Version) +
                        L" was uninstalled by an earlier run of setup");
    if (f.found.mySqlFound)
        lines.push_back(MySqlLine(f));
    else if (f.finishing && !f.earlierMySqlVersion.empty())
        lines.push_back(Named(L"Velmora MySQL Server", f.earlierMySqlVersion) +
                        L" was uninstalled by an earlier run of setup");
    if (f.found.darvello15Found) lines.push_back(OneFiveLine(f));
    lines.push_back(ProductLine(f));
    if (!f.savedSecret.empty())
        lines.push_back(L"the saved secret file is " + f.savedSecret);
    else if (f.found.darvello10Found || f.found.darvello15Found || f.finishing)
        lines.push_back(L"no secret file was saved");
    if (f.upgradeRecorded)
        lines.push_back(L"next: run setup again to finish the upgrade, once the cause named above "
                        L"is gone; it installs Korvath Velmora Darvello with the saved secret, as "
                        L"this run would have");
    else
        lines.push_back(L"next: remove the cause named above, then run setup again");
    return lines;
}

std::wstring EndStateText(const EndStateFacts& facts) {
    std::wstring text = L"What the machine is left with:";
    for (const std::wstring& line : EndStateLines(facts)) {
        const bool next = line.compare(0, 6, L"next: ") == 0;
        text += (next ? L"\n\n" : L"\n") + Capital(next ? line.substr(6) : line) + L".";
    }
    return text;
}

std::wstring StepsDoneText(const std::vector<StepRecord>& records) {
    std::wstring text;
    for (const StepRecord& r : records) {
        if (r.step == kNoStep || !DidItsJob(r)) continue;
        if (!text.empty()) text += L' ';
        text += std::to_wstring(r.step);
    }
    return text;
}
