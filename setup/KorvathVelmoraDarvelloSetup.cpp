// Bootstrapper entry: the framework runs the one application object.
#include "VelmoraDarvelloSetup.h"

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, PWSTR lpCmdLine, int nCmdShow) {
    // DLLs that load later come from the system folder only, never from a downloads folder.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    return AfxWinMain(theApp, hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}
