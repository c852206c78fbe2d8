// The old installation's services as the tests need them: upgrade_service.exe under a given
// name, taking as long to stop as it is told.
#pragma once

#include <string>

namespace upgraderun {

// Installs upgrade_service.exe as the service NAME (demand start), stopping stopSeconds after
// a stop request ("never": it stays STOP_PENDING; "block": its handler never answers). A
// service of that name goes first.
void InstallSlowService(const std::wstring& name, const std::wstring& stopSeconds);
// Starts it and waits until it runs (at most 30 s).
void StartSlowService(const std::wstring& name);
// Both: installed and running.
void MakeSlowService(const std::wstring& name, const std::wstring& stopSeconds);

}  // namespace upgraderun
