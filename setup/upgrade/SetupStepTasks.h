// Pieces of the setup steps that the tests call directly.
#pragma once

#include <windows.h>

#include <string>

// The temporary folder, always ending in a backslash; the log folder, the saved secret file
// and the extracted packages all lie under it, also when it is longer than 260 characters.
std::wstring GetTempDirectory();
// Copies the old installation's secret file to TEMP\velmora_config_backup\secret.rb.
void SaveSecretFile();
// The logging and quiet part of a quiet msiexec command line, from theApp's options.
std::wstring MakeMsiLogOption(const wchar_t* suffix);
// Writes RCDATA resourceId of this module to TEMP\VelmoraDarvelloSetup + fileName
// (fileName starts with a backslash) and returns that path; empty when the file could not
// be written. A missing resource gives an empty file.
std::wstring ExtractEmbeddedPackage(int resourceId, const wchar_t* fileName);
