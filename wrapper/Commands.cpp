// Console commands: dispatch, start-type changes, sc.exe commands and the run command.
#include "Commands.h"

#include "ConfigSettings.h"
#include "Console.h"
#include "ConsoleTexts.h"
#include "EventSource.h"
#include "Installation.h"
#include "ServiceCommands.h"
#include "VelmoraService.h"
#include "runtime/EnvironmentBlock.h"
#include "runtime/EventReport.h"
#include "runtime/LogFiles.h"
#include "runtime/LogRetention.h"
#include "runtime/ProcessRunner.h"
#include "win/system_message.h"
#include "win/system_path.h"

namespace {
void ReportLogFailure(const std::wstring& path, DWORD error) {
    ReportServiceEvent(KVD_EVENT_LOG_NOT_WRITTEN, {path, kvd::ErrorText(error)});
}

// Called only for the four start-type commands, so the default branch stands for AutomaticDelayed,
// which has no SERVICE_ constant of its own here.
DWORD StartTypeFor(kvd::Command command) {
    switch (command) {
        case kvd::Command::Disabled:
            return SERVICE_DISABLED;
        case kvd::Command::Manual:
            return SERVICE_DEMAND_START;
        case kvd::Command::Automatic:
            return SERVICE_AUTO_START;
        default:
            return AutomaticDelayed;
    }
}

int Run(VelmoraService& service) {
    DWORD accepted = service.ControlsAccepted();
    if (service.PauseArgument.empty() || service.ContinueArgument.empty())
        accepted &= ~DWORD(SERVICE_ACCEPT_PAUSE_CONTINUE);
    service.SetControlsAccepted(accepted | SERVICE_ACCEPT_SHUTDOWN);
    SetErrLogPath(service.ErrLogPath);
    SetOutLogPath(service.OutLogPath);
    SetWrapperLogPath(service.WrapperLogPath);
    SetLogSizeCutoff(service.Extensions.LogSizeCutoff);
    if (service.Extensions.DailyLogs) {
        // The logs of an earlier day are rotated before the service writes its first entry,
        // and kept in number like any rotation.
        SetLogRetention(service.Extensions.LogRetention);
        StartDailyLogs();
    }
    if (service.Extensions.EventLog) {
        OpenEventReports(service.ServiceName);
        SetLogFailureReport(&ReportLogFailure);
    }
    // Made once, before any thread of the service can start a child.
    service.ChildEnvironment = kvd::ChildEnvironmentBlock(service.Environment);
    service.StartDispatcher();
    return 0;
}
}  // namespace

void PrintUsage(const VelmoraService& service) { Write(kvd::UsageText(service.ModuleName)); }

DWORD RunScCommand(const VelmoraService& service, const wchar_t* format,
                   const wchar_t* announcement) {
    const std::wstring commandLine = kvd::FormatWith(format, service.ServiceName);
    Write(announcement);
    Write(commandLine);
    Write(kvd::ScAnnouncementEnd);
    // sc.exe from the system folder only, never one from the current or the program's folder.
    const std::wstring sc = kvd::SystemProgramPath(L"sc.exe");
    if (sc.empty()) {
        const DWORD error = GetLastError();
        WriteError(StartFailureText(commandLine, error) + L"\n");
        return error;
    }
    return RunProcess(sc.c_str(), commandLine, nullptr, nullptr, true, OutputSink::Console);
}

int WrapperMain(VelmoraService& service, int argc, wchar_t** argv) {
    Write(L"\n");
    if (!service.ConfigLoaded) {
        Write(kvd::NoConfigurationMessage);
        if (!service.ConfigError.empty())
            WriteError(service.ConfigError + L"\n");
        return -1;
    }
    if (argc != 2) {
        PrintUsage(service);
        return -1;
    }
    const kvd::Command command = kvd::FindCommand(argv[1]);
    switch (command) {
        case kvd::Command::Install:
            return int(PrintAndReturn(InstallService(service)));
        case kvd::Command::Disabled:
        case kvd::Command::Manual:
        case kvd::Command::Automatic:
        case kvd::Command::AutomaticDelayed: {
            Write(kvd::StartTypeAnnouncement(command));
            return int(PrintAndReturn(SetStartType(StartTypeFor(command), service.ServiceName)));
        }
        case kvd::Command::Start:
        case kvd::Command::Pause:
        case kvd::Command::Continue:
        case kvd::Command::Stop:
        case kvd::Command::Uninstall: {
            const kvd::ScCommandText text = kvd::ScTextFor(command);
            const DWORD result = RunScCommand(service, text.Format, text.Announcement);
            // The service's event source goes with it; one that another program registered
            // under the same name stays.
            if (command == kvd::Command::Uninstall && result == ERROR_SUCCESS)
                RemoveServiceEventSource(service.ServiceName, ProgramPath(service));
            return int(result);
        }
        case kvd::Command::Run:
            return Run(service);
        case kvd::Command::Status:
            return int(ShowStatus(service));
        case kvd::Command::Restart:
            return int(RestartService(service));
        case kvd::Command::Validate:
            return ShowSettings(service);
        case kvd::Command::Refresh:
            return int(PrintAndReturn(RefreshService(service)));
        case kvd::Command::None:
        default:
            PrintUsage(service);
            return -1;
    }
}
