// Events of the running service in the Application log, under the source named after the
// service; the ids and texts are the wrapper's message table (res/WrapperEvents.mc).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "WrapperEvents.h"

// The event type (EVENTLOG_ERROR_TYPE, ...) that an event id's severity bits name.
WORD EventTypeOf(DWORD eventId);

// From here on the process reports its events under the source serviceName; without this
// call ReportServiceEvent does nothing. Called once, before the service's threads start.
void OpenEventReports(const std::wstring& serviceName);

// Reports one event; the service's name is its first string, those given follow. Never
// given an environment value or a password.
void ReportServiceEvent(DWORD eventId, const std::vector<std::wstring>& strings);
