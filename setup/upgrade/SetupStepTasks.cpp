// What each setup step does.
#include "SetupSteps.h"

UINT __cdecl SetupStepThreadProc(LPVOID /*param*/) { return 0; }
