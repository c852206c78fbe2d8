// One setup sequence at a time on a machine.
#pragma once

#include <windows.h>

#include "win/unique_handle.h"

class SingleRunLock {
public:
    // 0 when no other run holds the lock (this one holds it from now on until the object
    // goes); ERROR_ALREADY_EXISTS when another does; else the Windows code of what failed.
    DWORD Acquire();

private:
    kvd::Handle m_mutex;
};

// Brings the progress dialog of the run that holds the lock (or its prompt) to the front.
void BringRunningSetupToFront();
