// The wrapper's one service object: its configuration and its service behaviour.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "Extensions.h"
#include "ServiceBase.h"
#include "StopControl.h"
#include "Supervision.h"
#include "win/unique_handle.h"

// An extra log file that the running service rotates by size.
struct RotateLogEntry {
    std::wstring Path;
    DWORD SizeCutoff = 0;  // signed conversion result, compared as unsigned
};

class VelmoraService : public CI_ServiceBase {
public:
    VelmoraService();
    ~VelmoraService() override;

    // Fills the configuration members from the XML file beside the program.
    void LoadConfiguration();
    // The same for the program file at programPath (the file beside it is read).
    void LoadConfiguration(const std::wstring& programPath);

    // Service behaviour (runtime).
    void OnContinue() override;
    void OnPause() override;
    void OnShutdown() override;
    void OnStart(DWORD argc, LPWSTR* argv) override;
    void OnStop() override;
    static unsigned __stdcall LogArchivingThread(void* service);

    // Configuration members, read-only after loading.
    std::wstring ModuleDir;
    std::wstring ModuleName;
    std::wstring ConfigPath;
    std::wstring LogDir;
    std::wstring ErrLogPath;
    std::wstring OutLogPath;
    std::wstring WrapperLogPath;
    std::wstring Executable;
    std::wstring CommandPrefix;
    std::wstring StartArgument;
    std::wstring StopArgument;
    std::wstring PauseArgument;
    std::wstring ContinueArgument;
    std::wstring DisplayName;
    std::wstring Description;
    std::wstring Dependencies;
    std::wstring WorkingDir;
    std::vector<std::unique_ptr<RotateLogEntry>> RotateLogs;
    kvd::Handle StopEvent;
    bool ConfigLoaded = false;
    // Why loading failed, for one line on standard error; empty when it loaded.
    std::wstring ConfigError;
    // The optional elements; all off when the file has none of them.
    kvd::ServiceExtensions Extensions;

    // The running server's handle slot and the runtime's own state.
    SupervisionState Runtime;
    ExtensionRuntime Extended;
};

// The process's one service object, constructed during static initialisation.
extern VelmoraService TheVelmoraService;
