// A GUI program that never asks for input, so it never becomes idle. It holds the named
// event KvdUpgradeBusyGuiAlive while it runs and ends when KvdUpgradeBusyGuiEnd is set
// (or after a minute).
#include <windows.h>

#include "win/unique_handle.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    kvd::Handle alive(CreateEventW(nullptr, TRUE, TRUE, L"KvdUpgradeBusyGuiAlive"));
    kvd::Handle end(CreateEventW(nullptr, TRUE, FALSE, L"KvdUpgradeBusyGuiEnd"));
    WaitForSingleObject(end.get(), 60000);
    return 0;
}
