// Bootstrapper entry: start and end; the application object arrives with the frame.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
