// Pieces of the setup steps that the tests call directly.
#pragma once

#include <windows.h>

#include <string>

#include "SetupState.h"
#include "StepOutcome.h"

// The task of the state's m_nStep, and what came of it.
StepResult PerformSetupStep(SetupState& state);

// Whether msiexec is given a log (and the setup log is written): logging is on and the
// log name holds no double quote.
bool LogRequested();
// Copies the old installation's secret file to TEMP\velmora_config_backup\secret.rb in a
// folder that only SYSTEM and Administrators can change. 0 also when there is no secret
// file (an older copy then stays); 1632 when that folder cannot be prepared (folderCause,
// when given, receives why); else the Windows code of what failed.
DWORD SaveSecretFile(DWORD* folderCause = nullptr);
// The logging and quiet part of a quiet msiexec command line, from theApp's options.
std::wstring MakeMsiLogOption(const wchar_t* suffix);
// Writes, checks and holds both packages; on failure nothing is held.
Preparation PreparePackages(PackageSet& out);
// Removes packages that no step took (No at the prompt, or a run that ended early), and
// their folder when it is empty then, so that such a run leaves TEMP as it found it.
void DiscardPackages(PackageSet& packages);
// Saves the secret file (when there is one) before anything of 1.0 is stopped.
Preparation SaveSecretBeforeChanges();
// The setup log's line for such a failure, ending in what the run did about it.
std::wstring PreparationLogText(const Preparation& p, const std::wstring& outcome);
