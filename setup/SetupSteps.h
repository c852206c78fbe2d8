// Step numbers of the setup sequence and the worker procedure that performs them.
#pragma once

#include <windows.h>

#include "SetupStepNumbers.h"

// Worker procedure: param is the run's SetupState; performs the step in its m_nStep,
// leaves the outcome in its m_stepResult and always returns 0.
UINT __cdecl SetupStepThreadProc(LPVOID param);
