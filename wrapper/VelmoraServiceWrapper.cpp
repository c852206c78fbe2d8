// Wrapper entry: one command word per invocation.
#include "Commands.h"
#include "VelmoraService.h"

int wmain(int argc, wchar_t** argv) {
    // DLLs that load later come from the system folder only, never from the wrapper's own.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    return WrapperMain(TheVelmoraService, argc, argv);
}
