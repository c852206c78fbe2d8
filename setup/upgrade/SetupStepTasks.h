// Pieces of the setup steps that the tests call directly.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "SetupState.h"
#include "StepOutcome.h"

// The task of the state's m_nStep, and what came of it.
StepResult PerformSetupStep(SetupState& state);

// Whether msiexec is given a log (and the setup log is written): logging is on and the
// log name holds no double quote.
bool LogRequested();
// Copies the old installation's secret file to TEMP\velmora_config_backup\secret.rb in a
// folder that only SYSTEM and Administrators can change; saved, when given, receives the
// copy's path. 0 also when there is no secret file (nothing is made then, and an older copy
// stays); 1632 when that folder cannot be prepared (folderCause, when given, receives why);
// else the Windows code of what failed.
DWORD SaveSecretFile(DWORD* folderCause = nullptr, std::wstring* saved = nullptr,
                     std::vector<BYTE>* savedBytes = nullptr);
// The logging and quiet part of a quiet msiexec command line, from theApp's options.
std::wstring MakeMsiLogOption(const wchar_t* suffix);
// Writes, checks and holds both packages; on failure nothing is held or left.
Preparation PreparePackages(PackageSet& out);
// Everything checked before the first change: every path msiexec will open fits, the
// installer is free (another installation in progress is waited out, within the run's
// bound), then PreparePackages.
Preparation PrepareRun(SetupState& state);
// Whether another Windows Installer transaction is in progress (its mutex is held).
bool InstallerBusy();
// Runs an msiexec through run (its exit code) and, while it answers 1618, runs it again
// after a pause, until the run's bound is spent; each wait is noted. The last code.
DWORD RetryWhileBusy(SetupState& state, const std::wstring& what, const std::function<DWORD()>& run);
// Removes packages that no step took (No at the prompt, or a run that ended early), and
// their folder when it is empty then, so that such a run leaves TEMP as it found it.
void DiscardPackages(PackageSet& packages);
// Saves the secret file (when there is one) before anything of 1.0 is stopped.
Preparation SaveSecretBeforeChanges(SetupState& state);
// In a run that finishes an upgrade on record: the secret file that the record keeps goes
// back where the product reads it (when the earlier run saved one).
Preparation RestoreSecretFromRecord(SetupState& state);
// The setup log's line for such a failure, ending in what the run did about it.
std::wstring PreparationLogText(const Preparation& p, const std::wstring& outcome);
