// Pieces of the setup steps that the tests call directly.
#pragma once

#include <windows.h>

#include <string>

#include "StepOutcome.h"
#include "upgrade/ProtectedFiles.h"

class CVelmoraDarvelloSetupDlg;

// The task of the dialog's m_nStep, and what came of it.
StepResult PerformSetupStep(CVelmoraDarvelloSetupDlg& dlg);

// Whether msiexec is given a log (and the setup log is written): logging is on and the
// log name holds no double quote.
bool LogRequested();
// Copies the old installation's secret file to TEMP\velmora_config_backup\secret.rb in a
// folder that only SYSTEM and Administrators can change. 0 also when there is no secret
// file (an older copy then stays); else the Windows code of what failed.
DWORD SaveSecretFile();
// The logging and quiet part of a quiet msiexec command line, from theApp's options.
std::wstring MakeMsiLogOption(const wchar_t* suffix);
// Writes RCDATA resourceId of this module to TEMP\VelmoraDarvelloSetup + fileName
// (fileName starts with a backslash) and holds it, checked, in package until package is
// released. 0, or the Windows code of what failed (package then empty); a missing
// resource gives an empty held file and the lookup's code.
DWORD ExtractEmbeddedPackage(int resourceId, const wchar_t* fileName, HeldFile& package);
