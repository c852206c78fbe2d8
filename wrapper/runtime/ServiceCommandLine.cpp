// The service's command lines.
#include "runtime/ServiceCommandLine.h"

#include "runtime/LogFiles.h"
#include "runtime/SupervisedService.h"
#include "win/system_message.h"
#include "win/system_path.h"

namespace {

const wchar_t KillKeyword[] = L"_KILL_PROCESS_";
const wchar_t CmdPrefix[] = L"cmd.exe /c ";

}  // namespace

std::wstring BuildCommandLine(const std::wstring& commandPrefix, const std::wstring& executable,
                              const std::wstring& argument) {
    return commandPrefix + L"\"" + executable + L"\" " + argument;
}

bool IsKillKeyword(const std::wstring& stopArgument) {
    return _wcsicmp(stopArgument.c_str(), KillKeyword) == 0;
}

DWORD PriorityClassFor(kvd::ServerPriority priority, bool server) {
    if (priority == kvd::ServerPriority::Default) return 0;
    // The stop, pause and continue command lines run at the normal class whatever the
    // server's, so that a server at idle is still stopped promptly.
    if (!server) return NORMAL_PRIORITY_CLASS;
    switch (priority) {
        case kvd::ServerPriority::Idle:
            return IDLE_PRIORITY_CLASS;
        case kvd::ServerPriority::BelowNormal:
            return BELOW_NORMAL_PRIORITY_CLASS;
        case kvd::ServerPriority::AboveNormal:
            return ABOVE_NORMAL_PRIORITY_CLASS;
        case kvd::ServerPriority::High:
            return HIGH_PRIORITY_CLASS;
        default:
            return NORMAL_PRIORITY_CLASS;
    }
}

std::wstring ServiceCommand::ErrorText() const {
    return L"Couldn't find cmd.exe in the system folder for \"" + Line + L"\": " +
           kvd::ErrorText(Error) + L"; it is not run.";
}

ServiceCommand CommandFor(const SupervisedService& s, const std::wstring& argument, bool server) {
    ServiceCommand c;
    c.Line = BuildCommandLine(s.CommandPrefix, s.Executable, argument);
    // A batch file runs through cmd.exe from the system folder, never one found elsewhere.
    if (_wcsicmp(s.CommandPrefix.c_str(), CmdPrefix) == 0) {
        c.Program = kvd::SystemProgramPath(L"cmd.exe");
        if (c.Program.empty()) c.Error = GetLastError();
    }
    c.Folder = s.WorkingDir.empty() ? nullptr : s.WorkingDir.c_str();
    c.Setup.Environment = s.ChildEnvironment.empty() ? nullptr : s.ChildEnvironment.c_str();
    c.Setup.NulInput = server && s.Extensions.StdinNul;
    c.Setup.PriorityClass = PriorityClassFor(s.Extensions.Priority, server);
    return c;
}

DWORD RunServiceCommand(const ServiceCommand& command, ProcessSlot* slot, bool capture) {
    if (command.Error) {
        WriteWrapperLog(command.ErrorText());
        return command.Error;
    }
    return RunProcess(command.ProgramOrNull(), command.Line, command.Folder, slot, capture,
                      OutputSink::Logs, command.Setup);
}

std::wstring Announcement(const wchar_t* what, const std::wstring& commandLine) {
    return std::wstring(what) + L". Commmand Line = \"" + commandLine + L"\".";
}
