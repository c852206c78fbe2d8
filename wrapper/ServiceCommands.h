// The status command (and the other commands about the installed service).
#pragma once

#include <windows.h>

class VelmoraService;

// Prints the service's state in words; 0, or 1060 when it is not installed, or the error
// that kept the state from being read.
DWORD ShowStatus(const VelmoraService& service);
