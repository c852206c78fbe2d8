// The service as the runtime runs it: what it starts, stops, pauses and continues, the logs
// it rotates and its optional behaviours, filled in from the configuration before the
// service starts; and the runtime's own state. The wrapper's service object is one.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/EnvironmentRules.h"
#include "runtime/ServiceBase.h"
#include "runtime/ExtensionValues.h"
#include "runtime/StopControl.h"
#include "win/unique_handle.h"

// An extra log file that the running service rotates by size.
struct RotateLogEntry {
    std::wstring Path;
    DWORD SizeCutoff = 0;  // signed conversion result, compared as unsigned
};

class SupervisedService : public CI_ServiceBase {
public:
    // Service behaviour (Supervision.cpp).
    void OnContinue() override;
    void OnPause() override;
    void OnShutdown() override;
    void OnStart(DWORD argc, LPWSTR* argv) override;
    void OnStop() override;
    bool StopPendingHint(DWORD& hint) const override;
    static unsigned __stdcall LogArchivingThread(void* service);
    void OnUnexpectedError(const wchar_t* where) noexcept override;

    // What the service runs, read-only once it runs.
    std::wstring Executable;
    std::wstring CommandPrefix;
    std::wstring StartArgument;
    std::wstring StopArgument;
    std::wstring PauseArgument;
    std::wstring ContinueArgument;
    std::wstring WorkingDir;
    std::vector<std::unique_ptr<RotateLogEntry>> RotateLogs;
    // The optional behaviours; all off when the configuration has none of them.
    kvd::ServiceExtensions Extensions;
    // Variables the server and its command lines get besides the wrapper's own, in order.
    std::vector<kvd::EnvironmentVariable> Environment;
    // Their block (EnvironmentBlock.h), made before the service starts; empty without any.
    std::wstring ChildEnvironment;

    // The runtime's own state.
    ServerState Server;
};
