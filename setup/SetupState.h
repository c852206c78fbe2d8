// What a run knows and holds between its steps: the step to perform, what detection found,
// the packages written before the first change, and the outcome of the last piece of work.
// The dialog owns it and hands it to each worker; the steps see nothing of the dialog.
#pragma once

#include <windows.h>

#include <string>

#include "StepOutcome.h"
#include "upgrade/ProtectedFiles.h"

// Both packages, written and checked in the package folder and held, with the folder,
// from before the first step that changes the machine until steps 18 and 19 take them.
struct PackageSet {
    HeldFolder folder;
    HeldFile msxml;
    HeldFile product;
};

// What stops a run before it changes anything: its code (0: nothing), what failed, and
// the Windows code behind it.
struct Preparation {
    DWORD code = 0;
    std::wstring what;
    DWORD cause = 0;
};

struct SetupState {
    // Written before the worker starts; the worker reads it.
    int m_nStep = 0;

    // Detection records, written only by the STEP_DETECT worker.
    BOOL m_bDarvello15Found = FALSE;
    BOOL m_bDarvello10Found = FALSE;
    BOOL m_bMySqlFound = FALSE;
    std::wstring m_strMySqlVersion;
    std::wstring m_strDarvello10Version;
    std::wstring m_strMySqlProductCode;
    std::wstring m_strDarvello10ProductCode;
    std::wstring m_strBackupDir;  // no step sets it

    // The running step's outcome: written by its worker, read once the worker has ended.
    StepResult m_stepResult;
    // The packages, written and held before anything changes; steps 18 and 19 take them.
    PackageSet m_packages;
    // What a preparation before the first change found; read once its worker has ended.
    Preparation m_preparation;
};
