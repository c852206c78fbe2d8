// Command words and console texts.
#include "ConsoleTexts.h"

#include "ascii_case.h"

namespace kvd {

namespace {
struct CommandWord {
    const wchar_t* Word;
    Command Selects;
};
// In the order the argument is compared with them.
const CommandWord kCommandWords[] = {
    {L"install", Command::Install},
    {L"disabled", Command::Disabled},
    {L"manual", Command::Manual},
    {L"automatic", Command::Automatic},
    {L"automatic_delayed", Command::AutomaticDelayed},
    {L"start", Command::Start},
    {L"pause", Command::Pause},
    {L"continue", Command::Continue},
    {L"stop", Command::Stop},
    {L"uninstall", Command::Uninstall},
    {L"run", Command::Run},
    {L"status", Command::Status},
    {L"restart", Command::Restart},
    {L"validate", Command::Validate},
    {L"refresh", Command::Refresh},
};

const wchar_t kUsage[] =
    L"\nUsage: \n\n %s.exe command\n\n where command is one of:\n\n"
    L"    install           -- Installs the service\n"
    L"    disabled          -- Sets service start type to \"Disabled\"\n"
    L"    manual            -- Sets service start type to \"Manual\"\n"
    L"    automatic         -- Sets service start type to \"Automatic\"\n"
    L"    automatic_delayed -- Sets service start type to \"Automatic (Delayed Start)\"\n"
    L"    start             -- Starts the service\n"
    L"    pause             -- Pauses the running service\n"
    L"    continue          -- Continues the paused service\n"
    L"    stop              -- Stops the running or paused service\n"
    L"    uninstall         -- Uninstalls the installed service\n"
    L"    ?                 -- Display this help message\n"
    L"    status            -- Shows the state of the service\n"
    L"    restart           -- Stops the service if it runs, then starts it\n"
    L"    validate          -- Checks the configuration and shows the settings it gives\n"
    L"    refresh           -- Applies the configuration to the installed service\n\n";
}  // namespace

// Closes the quotation mark that the announcements from ScTextFor leave open before the command.
const wchar_t* const ScAnnouncementEnd = L"\".\n\n";
const wchar_t* const NoConfigurationMessage =
    L"No configuration file or configuration file error.\n";

// Compares whole words, so automatic does not catch automatic_delayed, and RESTART selects
// Restart. An empty word or "?" is in no entry and gives None.
Command FindCommand(const std::wstring& word) {
    for (const CommandWord& c : kCommandWords)
        if (EqualsAsciiNoCase(word, c.Word)) return c.Selects;
    return Command::None;
}

// Other commands give an empty text, not a null pointer, so the result can be printed unchecked.
const wchar_t* StartTypeAnnouncement(Command command) {
    switch (command) {
        case Command::Disabled:
            return L"Setting service start type to \"Disabled\".\n\n";
        case Command::Manual:
            return L"Setting service start type to \"Manual\".\n\n";
        case Command::Automatic:
            return L"Setting service start type to \"Automatic\".\n\n";
        case Command::AutomaticDelayed:
            return L"Setting service start type to \"Automatic (Delayed Start)\".\n\n";
        default:
            return L"";
    }
}

// The format still holds its %s for the service name, in quotes because such names may contain
// spaces. Commands without an entry here, such as Install or Restart, give two null pointers,
// which a caller must check before using them.
ScCommandText ScTextFor(Command command) {
    switch (command) {
        case Command::Start:
            return {L"sc.exe start \"%s\"", L"Start Command Given. Executing \""};
        case Command::Pause:
            return {L"sc.exe pause \"%s\"", L"Pause Command Given. Executing \""};
        case Command::Continue:
            return {L"sc.exe continue \"%s\"", L"Continue Command Given. Executing \""};
        case Command::Stop:
            return {L"sc.exe stop \"%s\"", L"Stop Command Given. Executing \""};
        case Command::Uninstall:
            return {L"sc.exe delete \"%s\"", L"Uninstall Command Given. Executing \""};
        default:
            return {nullptr, nullptr};
    }
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// Replaces every %s and copies anything else, a lone % included. The inserted value is not
// searched again, so a %s inside a name stays as it is, unlike text passed as a printf format. The
// format must not be null.
std::wstring FormatWith(const wchar_t* format, const std::wstring& value) {
    std::wstring out;
    for (const wchar_t* p = format; *p != L'\0'; ++p) {
        // Reading p[1] stays within the text: after a final % it is the terminator.
        if (p[0] == L'%' && p[1] == L's') {
            out += value;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::wstring UsageText(const std::wstring& moduleName) { return FormatWith(kUsage, moduleName); }

const wchar_t* StateWords(unsigned long state) {
    // The values of SERVICE_STOPPED (1) to SERVICE_PAUSED (7).
    static const wchar_t* const words[] = {L"Stopped",          L"Start pending",
                                           L"Stop pending",     L"Running",
                                           L"Continue pending", L"Pause pending",
                                           L"Paused"};
    // The range check comes first because the index is one less than the state: 4 gives words[3],
    // "Running", while 0 or 8 gives a null pointer the caller has to handle.
    return state >= 1 && state <= 7 ? words[state - 1] : nullptr;
}

}  // namespace kvd
