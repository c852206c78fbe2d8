// Wrapper entry: one command word per invocation.
#include "Commands.h"
#include "VelmoraService.h"

int wmain(int argc, wchar_t** argv) { return WrapperMain(TheVelmoraService, argc, argv); }
