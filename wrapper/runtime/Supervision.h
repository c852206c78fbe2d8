// Runtime state of the supervised server, shared by the service thread and the
// control handler.
#pragma once

#include <windows.h>

#include "ProcessRunner.h"

struct SupervisionState {
    // ServerProcess: published by RunProcess while the server runs.
    ProcessSlot ServerProcess;
};
