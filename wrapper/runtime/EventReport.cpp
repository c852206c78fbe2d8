// Reporting the service's events through the system's event log.
#include "runtime/EventReport.h"

#include <atomic>

namespace {

std::wstring SourceName;
std::atomic<HANDLE> Source{nullptr};

}  // namespace

WORD EventTypeOf(DWORD eventId) {
    switch (eventId >> 30) {
        case 3:
            return EVENTLOG_ERROR_TYPE;
        case 2:
            return EVENTLOG_WARNING_TYPE;
        default:
            return EVENTLOG_INFORMATION_TYPE;
    }
}

void OpenEventReports(const std::wstring& serviceName) {
    if (Source) return;
    SourceName = serviceName;
    // Kept for the life of the process: the system closes it at exit.
    Source = RegisterEventSourceW(nullptr, SourceName.c_str());
}

void ReportServiceEvent(DWORD eventId, const std::vector<std::wstring>& strings) {
    const HANDLE source = Source;
    if (!source) return;
    std::vector<const wchar_t*> texts{SourceName.c_str()};
    for (const std::wstring& s : strings) texts.push_back(s.c_str());
    ReportEventW(source, EventTypeOf(eventId), 0, eventId, nullptr, WORD(texts.size()), 0,
                 texts.data(), nullptr);
}
