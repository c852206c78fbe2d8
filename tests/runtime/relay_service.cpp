// The wrapper's service object as a real service, with one addition: user control 200
// is relayed to the control handler as SERVICE_CONTROL_SHUTDOWN, which the service
// manager here does not send on request. Everything else is the wrapper's own code.
//   kvd_test_relay_service.exe run     (the installed command line)
#include <windows.h>

#include "VelmoraService.h"
#include "runtime/LogFiles.h"

namespace {

class ShutdownRelay : public VelmoraService {
public:
    void OnCustomCommand(DWORD control) override {
        if (control == 200) ControlHandler(SERVICE_CONTROL_SHUTDOWN, 0, nullptr, this);
    }
};

ShutdownRelay TheRelay;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 || lstrcmpiW(argv[1], L"run") != 0 || !TheRelay.ConfigLoaded) return 87;
    DWORD accepted = TheRelay.ControlsAccepted() | SERVICE_ACCEPT_SHUTDOWN;
    if (TheRelay.PauseArgument.empty() || TheRelay.ContinueArgument.empty())
        accepted &= ~DWORD(SERVICE_ACCEPT_PAUSE_CONTINUE);
    TheRelay.SetControlsAccepted(accepted);
    SetErrLogPath(TheRelay.ErrLogPath);
    SetOutLogPath(TheRelay.OutLogPath);
    SetWrapperLogPath(TheRelay.WrapperLogPath);
    TheRelay.StartDispatcher();
    return 0;
}
