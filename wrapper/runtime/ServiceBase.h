// A Windows service of its own process: status record, dispatcher, control handler.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "runtime/ServiceLimits.h"

// Reference-counted owner of a heap array; the service table lives in one until exit.
template <typename T>
class sref_a {
public:
    sref_a() = default;
    sref_a(const sref_a&) = delete;
    sref_a& operator=(const sref_a&) = delete;
    virtual ~sref_a() { Release(); }

    // Takes ownership of a new[] array of count elements (a held array is released first).
    void Attach(T* items, unsigned short count) {
        if (Items) {
            RefCount = 1;
            Release();
        }
        Items = items;
        ItemCount = items ? count : 0;
        RefCount = items ? 1 : 0;
    }
    // Drops one reference; frees the array when none is left.
    virtual void Release() {
        if (!Items || RefCount == 0) return;
        if (--RefCount == 0) {
            delete[] Items;
            Items = nullptr;
            ItemCount = 0;
        }
    }
    T* Get() const { return Items; }
    unsigned short Count() const { return ItemCount; }

private:
    T* Items = nullptr;
    unsigned short RefCount = 0;
    unsigned short ItemCount = 0;
};

// The wait hint of PAUSE_PENDING and CONTINUE_PENDING; the service advances their
// checkpoint about once a second while the command runs.
constexpr DWORD ControlPendingHintMs = 3000;

class CI_ServiceBase {
public:
    CI_ServiceBase();
    CI_ServiceBase(const CI_ServiceBase&) = delete;
    CI_ServiceBase& operator=(const CI_ServiceBase&) = delete;
    virtual ~CI_ServiceBase();

    // OnPause and OnContinue run in the control handler after it has reported the pending
    // state; the service reports PAUSED or RUNNING itself (ReportControlDone) once done.
    virtual void OnContinue() {}
    virtual void OnCustomCommand(DWORD /*control*/) {}
    virtual void OnPause() {}
    virtual bool OnPowerEvent(DWORD /*eventType*/) { return true; }
    virtual void OnShutdown() {}
    virtual void OnStart(DWORD /*argc*/, LPWSTR* /*argv*/) {}
    // OnStop and OnShutdown run in the control handler, which the service manager gives
    // only seconds (10 under Wine, 30 on Windows): a stop that takes longer is carried out
    // on the service's own thread, which reports its progress with ReportStopProgress.
    virtual void OnStop() {}
    // The wait hint of the STOP_PENDING report that answers a stop or shutdown: false keeps
    // the hint last reported (none, at first).
    virtual bool StopPendingHint(DWORD& /*hint*/) const { return false; }
    // Code that Windows calls (the service thread, the control handler, a thread of the
    // service) has thrown: the service is to end as a failure. This one sets the exit code
    // STOPPED is reported with; an override also ends what the service runs.
    virtual void OnUnexpectedError(const wchar_t* where) noexcept;

    // Connects the process to the SCM; returns when the service has stopped. False when
    // the dispatcher could not start or a table was already installed in this process.
    bool StartDispatcher();

    static void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
    static DWORD WINAPI ControlHandler(DWORD control, DWORD eventType, LPVOID eventData,
                                       LPVOID context);

    wchar_t ServiceName[kvd::MaxServiceNameLength + 1] = {};

    // The accepted-controls bits; the run command adjusts them before the dispatcher starts.
    DWORD ControlsAccepted() const { return Status.dwControlsAccepted; }
    void SetControlsAccepted(DWORD bits) { Status.dwControlsAccepted = bits; }
    // The state last set (reported or not); for tests and diagnostics.
    DWORD CurrentState();
    // Reports STOP_PENDING with this wait hint and the next checkpoint, for a stop that
    // shows its progress; the record keeps its own hint and checkpoint for other reports.
    bool ReportStopProgress(DWORD waitHint);
    // The same for PAUSE_PENDING or CONTINUE_PENDING, and the state a pause or continue
    // ends in; neither is reported over a stop (false once STOP_PENDING is set).
    bool ReportControlProgress(DWORD pendingState, DWORD waitHint);
    bool ReportControlDone(DWORD state);

protected:
    // The Win32 exit code that STOPPED is reported with (0 at first: a clean stop).
    void SetExitCode(DWORD win32ExitCode);
    // Sets the state and reports the record; false (with GetLastError) when the report
    // failed. Once STOPPED has been reported nothing more is reported or changed.
    bool ReportState(DWORD state);
    // Reports the record unchanged (INTERROGATE).
    bool ReportCurrent();
    // Reports STOP_PENDING for a stop or shutdown just asked for (see StopPendingHint).
    bool ReportStopPending();

    SERVICE_TABLE_ENTRYW TableEntry;
    SERVICE_STATUS_HANDLE StatusHandle = nullptr;
    SERVICE_STATUS Status;
    std::mutex StatusLock;  // guards Status and the two below; nothing is reported after STOPPED
    std::condition_variable ReportsDone;
    unsigned ReportsUnderWay = 0;
    bool Stopped = false;

private:
    // One control as the handler carries it out.
    DWORD Control(DWORD control, DWORD eventType, LPVOID eventData);
    // Reports the record, with the state changed first when one is given; a progress
    // report carries the next checkpoint and its own wait hint.
    // unlessStopping: nothing is reported (ERROR_SERVICE_CANNOT_ACCEPT_CTRL) once a stop is
    // pending.
    bool Report(const DWORD* state, const DWORD* progressHint, bool unlessStopping = false);
    DWORD CheckPoint = 0;
};
