// Stopping, starting and deleting the old installation's services by name.
// Each returns 0 when the job is done (also for a missing, stopped or already running
// service as stated below), kvd::NoExitCode when polling ran out, else the failing call's
// error.
#pragma once

#include <windows.h>

#include "exit_code.h"

extern const wchar_t kNginxServiceName[];  // "Velmora Darvello Nginx"

// A missing or not running service gives 0 at once; else polls every 2 s, 20 times, also
// when the stop is refused because the service is already stopping or still starting.
DWORD StopServiceAndWait(const wchar_t* serviceName);
// Starts the nginx service; already running gives 0 at once; polls every 2 s, 60 times.
DWORD StartNginxService();
// Marks the service for deletion without waiting; a missing service gives 0.
DWORD DeleteServiceByName(const wchar_t* serviceName);
