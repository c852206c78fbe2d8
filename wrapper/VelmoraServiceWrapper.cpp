// Wrapper entry: one command word per invocation.
#include <vector>

#include "Commands.h"
#include "ConfigReader.h"
#include "ConfigRules.h"
#include "ConsoleTexts.h"
#include "EventSource.h"
#include "VelmoraService.h"
#include "runtime/EventReport.h"
#include "runtime/LogFiles.h"

namespace {

// The size of a file, or -1 when there is none.
LONGLONG SizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (LONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A service's standard error reaches nobody: why its configuration was refused goes to its
// wrapper log as one entry, or, when the file never named that log or the entry did not
// reach it, to the wrapper log beside the program.
void LogRefusal(const VelmoraService& service) {
    std::wstring dir = service.ModuleDir, name = service.ModuleName;
    if (dir.empty()) {
        // The reader gave no answer: the program's own path names the folder.
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        if (length >= MAX_PATH || !kvd::SplitProgramPath(std::wstring(path, length), dir, name))
            dir.clear();
    }
    std::wstring reason = service.ConfigError;
    if (reason.empty()) {
        reason = kvd::NoConfigurationMessage;
        while (!reason.empty() && reason.back() == L'\n') reason.pop_back();
    }
    // The event log is told when install registered the service's source: the file that
    // would say whether to tell it is the one refused.
    const std::wstring serviceName = service.ServiceName;
    if (!dir.empty() && IsOwnEventSource(serviceName, dir + name + L".exe")) {
        OpenEventReports(serviceName);
        ReportServiceEvent(KVD_EVENT_CONFIGURATION_REFUSED, {reason});
    }
    // A reason of several lines (the parser's account after the first) is one entry a line.
    std::vector<std::wstring> lines;
    for (size_t start = 0;;) {
        const size_t end = reason.find(L'\n', start);
        lines.push_back(reason.substr(start, end == std::wstring::npos ? end : end - start));
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    for (const std::wstring& log : kvd::RefusalLogPaths(service.WrapperLogPath, dir, name)) {
        const LONGLONG before = SizeOf(log);
        SetWrapperLogPath(log);
        WriteWrapperLog(L"Service not started: " + lines[0]);
        const LONGLONG after = SizeOf(log);
        if (after >= 0 && after != before) {
            for (size_t i = 1; i < lines.size(); ++i) WriteWrapperLog(lines[i]);
            return;
        }
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // DLLs that load later come from the system folder only, never from the wrapper's own.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    int exitCode = 0;
    if (ServeConfiguration(TheVelmoraService, argc, argv, exitCode)) return exitCode;
    const kvd::Command command = argc == 2 ? kvd::FindCommand(argv[1]) : kvd::Command::None;
    // The service keeps COM and the XML component out of its process for its whole life;
    // validate reads the file the very same way.
    if (command == kvd::Command::Run || command == kvd::Command::Validate) {
        ReadConfigurationThroughReader(TheVelmoraService);
        if (command == kvd::Command::Run && !TheVelmoraService.ConfigLoaded)
            LogRefusal(TheVelmoraService);
    } else {
        // Only install and refresh need the password's text.
        TheVelmoraService.ReadsPassword =
            command == kvd::Command::Install || command == kvd::Command::Refresh;
        TheVelmoraService.LoadConfiguration();
    }
    exitCode = WrapperMain(TheVelmoraService, argc, argv);
    TheVelmoraService.ForgetPassword();
    return exitCode;
}
