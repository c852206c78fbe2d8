// What a run knows and holds between its steps: the step to perform, what detection found,
// the packages written before the first change, and the outcome of the last piece of work.
// The dialog owns it and hands it to each worker; the steps see nothing of the dialog.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "StepOutcome.h"
#include "upgrade/ProtectedFiles.h"
#include "upgrade/UpgradeRecord.h"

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
    // Where this run saved the old installation's secret file; empty while it saved none.
    std::wstring m_strSavedSecret;
    std::vector<BYTE> m_secret;  // the bytes saved, for the record of the upgrade
    // Any release of the product's own line is installed (found by STEP_DETECT).
    bool m_bProductInstalled = false;

    // An upgrade from 1.0 that is under way, on record in the registry: read at the start,
    // written before the first step that takes 1.0 apart, removed once the product is in.
    UpgradeRecord m_record;
    bool m_bRecorded = false;   // the record is there now
    bool m_bFinishing = false;  // this run finishes the upgrade on record (1.0 is gone)

    // The running step's outcome: written by its worker, read once the worker has ended.
    StepResult m_stepResult;
    // The packages, written and held before anything changes; steps 18 and 19 take them.
    PackageSet m_packages;
    // What a preparation before the first change found; read once its worker has ended.
    Preparation m_preparation;
    // A line for the setup log while a step runs (a wait, a retry); may be empty. The UI
    // thread writes no line while a worker runs.
    std::function<void(const std::wstring&)> m_note;
};
