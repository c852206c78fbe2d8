// The console's command words and texts, without Windows calls.
#pragma once

#include <string>

namespace kvd {

enum class Command {
    None,
    Install,
    Disabled,
    Manual,
    Automatic,
    AutomaticDelayed,
    Start,
    Pause,
    Continue,
    Stop,
    Uninstall,
    Run,
    Status,
    Restart,
    Validate,
    Refresh
};

// The command a word selects, comparing letters A to Z without regard to case; None when
// the word is no command (the usage text's "?" included).
Command FindCommand(const std::wstring& word);

// Texts written before a command's action; empty for commands that announce nothing.
const wchar_t* StartTypeAnnouncement(Command command);
// sc.exe command-line format (%s = service name) and announcement of an sc.exe command.
struct ScCommandText {
    const wchar_t* Format;
    const wchar_t* Announcement;
};
// Null fields for a command that does not run sc.exe.
ScCommandText ScTextFor(Command command);
extern const wchar_t* const ScAnnouncementEnd;

extern const wchar_t* const NoConfigurationMessage;

// The text in double quotes, as the messages show names, paths and command lines.
std::wstring Quoted(const std::wstring& text);

// Replaces every %s of the format with the value, written as it stands (a percent sign in
// the value stays unchanged).
std::wstring FormatWith(const wchar_t* format, const std::wstring& value);
// The usage text for the program's base name.
std::wstring UsageText(const std::wstring& moduleName);

// A service state (SERVICE_STOPPED, ...) in words: "Stopped", "Start pending", ...; null for
// a value that is no state.
const wchar_t* StateWords(unsigned long state);

}  // namespace kvd
