// The validate command: the loaded configuration's settings, one per line.
#include "ConfigSettings.h"

#include <cstdint>
#include <string>

#include "ConfigRules.h"
#include "Console.h"
#include "ConsoleTexts.h"
#include "ExtensionParsing.h"
#include "VelmoraService.h"
#include "runtime/ServiceCommandLine.h"

int ShowSettings(const VelmoraService& s) {
    auto line = [](const std::wstring& what, const std::wstring& value) {
        Write(what + L": " + value + L"\n");
    };
    auto commandLine = [&](const std::wstring& argument) {
        return BuildCommandLine(s.CommandPrefix, s.Executable, argument);
    };
    auto seconds = [](std::uint32_t n) {
        return n ? std::to_wstring(n) + L" seconds" : std::wstring(L"none");
    };

    line(L"Configuration file", kvd::Quoted(s.ConfigPath));
    line(L"Service name", kvd::Quoted(s.ServiceName));
    line(L"Display name", kvd::Quoted(kvd::ShownName(s.DisplayName, s.Description)));
    line(L"Description", kvd::Quoted(s.Description));
    line(L"Dependencies", s.Dependencies.empty() ? L"none" : kvd::Quoted(s.Dependencies));
    line(L"Account", s.ServiceAccount.empty() ? L"LocalSystem" : kvd::Quoted(s.ServiceAccount));
    if (s.PasswordGiven) line(L"Password", L"********");
    line(L"Start command line", commandLine(s.StartArgument));
    line(L"Stop command line", IsKillKeyword(s.StopArgument)
                                   ? std::wstring(L"none, the server is terminated")
                                   : commandLine(s.StopArgument));
    if (s.PauseArgument.empty() || s.ContinueArgument.empty()) {
        line(L"Pause and continue", L"not accepted");
    } else {
        line(L"Pause command line", commandLine(s.PauseArgument));
        line(L"Continue command line", commandLine(s.ContinueArgument));
    }
    line(L"Working folder", s.WorkingDir.empty() ? L"the wrapper's own" : kvd::Quoted(s.WorkingDir));
    line(L"Error log", kvd::Quoted(s.ErrLogPath));
    line(L"Output log", kvd::Quoted(s.OutLogPath));
    line(L"Wrapper log", kvd::Quoted(s.WrapperLogPath));
    for (const auto& entry : s.RotateLogs)
        line(L"Rotated log file", kvd::Quoted(entry->Path) + L", size cutoff " +
                                      std::to_wstring(entry->SizeCutoff) + L" bytes");
    const kvd::ServiceExtensions& x = s.Extensions;
    line(L"Stop timeout", seconds(x.StopTimeout));
    line(L"Kill tree", x.KillTree ? L"true" : L"false");
    line(L"Log retention",
         x.LogRetention ? std::to_wstring(x.LogRetention) + L" rotated files per log"
                        : std::wstring(L"none, every rotated file is kept"));
    line(L"Restart delay", seconds(x.RestartDelay));
    line(L"Standard input", x.StdinNul ? L"the NUL device" : L"a pipe that is never written");
    // Shown only when given, so that a file without them lists what it always did.
    if (x.Priority != kvd::ServerPriority::Default)
        line(L"Priority", kvd::PriorityWord(x.Priority));
    if (x.LogSizeCutoff) line(L"Log size cutoff", std::to_wstring(x.LogSizeCutoff) + L" bytes");
    if (x.DailyLogs) line(L"Daily logs", L"true");
    if (x.EventLog) line(L"Event log", L"Application, source " + kvd::Quoted(s.ServiceName));
    if (x.CtrlCTimeout) line(L"Ctrl+C timeout", seconds(x.CtrlCTimeout));
    for (const kvd::EnvironmentVariable& v : s.Environment) line(L"Environment variable", v.Name);
    Write(L"The configuration is valid.\n");
    return 0;
}
