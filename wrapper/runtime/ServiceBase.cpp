// Service base and control dispatch.
#include "runtime/ServiceBase.h"

namespace {
CI_ServiceBase* TheService = nullptr;
// The dispatcher table must outlive the dispatcher; it is kept until process exit.
sref_a<SERVICE_TABLE_ENTRYW> ServiceTable;
}  // namespace

CI_ServiceBase::CI_ServiceBase() {
    TableEntry.lpServiceName = ServiceName;
    TableEntry.lpServiceProc = &CI_ServiceBase::ServiceMain;
    Status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    Status.dwCurrentState = SERVICE_START_PENDING;
    Status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
    Status.dwWin32ExitCode = 0;
    Status.dwServiceSpecificExitCode = 0;
    Status.dwCheckPoint = 0;
    Status.dwWaitHint = 0xFFFFFFFFu;
}

// The status handle needs no release.
CI_ServiceBase::~CI_ServiceBase() = default;

bool CI_ServiceBase::StartDispatcher() {
    if (ServiceTable.Get()) return false;
    TheService = this;
    ServiceTable.Attach(new SERVICE_TABLE_ENTRYW[2], 2);
    SERVICE_TABLE_ENTRYW* table = ServiceTable.Get();
    table[0] = TableEntry;
    table[1].lpServiceName = nullptr;
    table[1].lpServiceProc = nullptr;
    return StartServiceCtrlDispatcherW(table) != FALSE;
}

DWORD CI_ServiceBase::CurrentState() {
    std::lock_guard<std::mutex> hold(StatusLock);
    return Status.dwCurrentState;
}

// The lock is never held while SetServiceStatus runs: the service manager's side may
// wait there for a control handler that is itself waiting to report. Reports that are
// under way are counted instead, and STOPPED goes out only after they have finished.
bool CI_ServiceBase::Report(const DWORD* state, const DWORD* progressHint, bool unlessStopping) {
    SERVICE_STATUS copy;
    {
        std::unique_lock<std::mutex> hold(StatusLock);
        if (Stopped) {
            SetLastError(ERROR_SERVICE_NOT_ACTIVE);
            return false;
        }
        if (unlessStopping && Status.dwCurrentState == SERVICE_STOP_PENDING) {
            SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
            return false;
        }
        if (state) Status.dwCurrentState = *state;
        if (state && *state == SERVICE_STOPPED) {
            Stopped = true;
            ReportsDone.wait(hold, [this] { return ReportsUnderWay == 0; });
        } else {
            ++ReportsUnderWay;
        }
        copy = Status;
        if (progressHint) {
            copy.dwCheckPoint = ++CheckPoint;
            copy.dwWaitHint = *progressHint;
        }
    }
    const bool reported = SetServiceStatus(StatusHandle, &copy) != FALSE;
    if (copy.dwCurrentState != SERVICE_STOPPED) {
        const DWORD error = GetLastError();
        {
            std::lock_guard<std::mutex> hold(StatusLock);
            --ReportsUnderWay;
        }
        ReportsDone.notify_all();
        SetLastError(error);
    }
    return reported;
}

bool CI_ServiceBase::ReportState(DWORD state) { return Report(&state, nullptr); }

bool CI_ServiceBase::ReportStopProgress(DWORD waitHint) {
    const DWORD state = SERVICE_STOP_PENDING;
    return Report(&state, &waitHint);
}

bool CI_ServiceBase::ReportControlProgress(DWORD pendingState, DWORD waitHint) {
    return Report(&pendingState, &waitHint, true);
}

bool CI_ServiceBase::ReportControlDone(DWORD state) { return Report(&state, nullptr, true); }

// A bounded stop's first report already carries its hint: a caller that polls before the
// stop's own progress reports must not see the unbounded one.
bool CI_ServiceBase::ReportStopPending() {
    const DWORD state = SERVICE_STOP_PENDING;
    DWORD hint = 0;
    return Report(&state, StopPendingHint(hint) ? &hint : nullptr);
}

bool CI_ServiceBase::ReportCurrent() { return Report(nullptr, nullptr); }

void CI_ServiceBase::SetExitCode(DWORD win32ExitCode) {
    std::lock_guard<std::mutex> hold(StatusLock);
    Status.dwWin32ExitCode = win32ExitCode;
}

void CI_ServiceBase::OnUnexpectedError(const wchar_t* /*where*/) noexcept {
    try {
        SetExitCode(ERROR_EXCEPTION_IN_SERVICE);
    } catch (...) {
        // The lock itself failed: the process ends without the code.
    }
}

void WINAPI CI_ServiceBase::ServiceMain(DWORD argc, LPWSTR* argv) {
    CI_ServiceBase* self = TheService;
    if (!self) return;
    self->StatusHandle =
        RegisterServiceCtrlHandlerExW(self->ServiceName, &CI_ServiceBase::ControlHandler, self);
    if (!self->StatusHandle) return;
    try {
        // No START_PENDING: the service counts as running before the server is started.
        self->ReportState(SERVICE_RUNNING);
        self->OnStart(argc, argv);
    } catch (...) {
        self->OnUnexpectedError(L"the service thread");
    }
    try {
        self->ReportState(SERVICE_STOPPED);
    } catch (...) {
        // Nothing is left to report with; the service manager sees the process end.
    }
}

DWORD WINAPI CI_ServiceBase::ControlHandler(DWORD control, DWORD eventType, LPVOID eventData,
                                            LPVOID context) {
    CI_ServiceBase* self = static_cast<CI_ServiceBase*>(context);
    if (!self) return ERROR_INVALID_PARAMETER;
    try {
        return self->Control(control, eventType, eventData);
    } catch (...) {
        self->OnUnexpectedError(L"the control handler");
        return ERROR_EXCEPTION_IN_SERVICE;
    }
}

DWORD CI_ServiceBase::Control(DWORD control, DWORD eventType, LPVOID /*eventData*/) {
    const DWORD accepted = ControlsAccepted();
    switch (control) {
        case SERVICE_CONTROL_STOP:
            if (!(accepted & SERVICE_ACCEPT_STOP)) return ERROR_CALL_NOT_IMPLEMENTED;
            if (!ReportStopPending()) return GetLastError();
            OnStop();
            return NO_ERROR;
        // Answered at once: the service carries the request out and reports its end.
        case SERVICE_CONTROL_PAUSE:
            if (!(accepted & SERVICE_ACCEPT_PAUSE_CONTINUE)) return ERROR_CALL_NOT_IMPLEMENTED;
            if (!ReportControlProgress(SERVICE_PAUSE_PENDING, ControlPendingHintMs))
                return GetLastError();
            OnPause();
            return NO_ERROR;
        case SERVICE_CONTROL_CONTINUE:
            if (!(accepted & SERVICE_ACCEPT_PAUSE_CONTINUE)) return ERROR_CALL_NOT_IMPLEMENTED;
            if (!ReportControlProgress(SERVICE_CONTINUE_PENDING, ControlPendingHintMs))
                return GetLastError();
            OnContinue();
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return ReportCurrent() ? NO_ERROR : GetLastError();
        case SERVICE_CONTROL_SHUTDOWN:
            if (!(accepted & SERVICE_ACCEPT_SHUTDOWN)) return ERROR_CALL_NOT_IMPLEMENTED;
            if (!ReportStopPending()) return GetLastError();
            OnShutdown();
            return NO_ERROR;
        case SERVICE_CONTROL_POWEREVENT:
            if (!(accepted & SERVICE_ACCEPT_POWEREVENT)) return ERROR_CALL_NOT_IMPLEMENTED;
            return OnPowerEvent(eventType) ? NO_ERROR : BROADCAST_QUERY_DENY;
        default:
            OnCustomCommand(control);
            return NO_ERROR;
    }
}
