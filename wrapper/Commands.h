// The wrapper's console commands.
#pragma once

#include <windows.h>

#include <string>

class VelmoraService;

// Handles one invocation; returns the process exit code.
int WrapperMain(VelmoraService& service, int argc, wchar_t** argv);

void PrintUsage(const VelmoraService& service);
// Announces and runs one sc.exe command for the service; returns sc.exe's exit code or the
// error that kept it from starting.
DWORD RunScCommand(const VelmoraService& service, const wchar_t* format,
                   const wchar_t* announcement);
