// Bootstrapper entry: the framework runs the one application object.
#include "VelmoraDarvelloSetup.h"

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, PWSTR lpCmdLine, int nCmdShow) {
    return AfxWinMain(theApp, hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}
