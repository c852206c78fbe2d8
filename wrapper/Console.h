// What the console commands write: every character of a text, whatever the console's code
// page (a service name may hold any), and the system's text for a code.
#pragma once

#include <windows.h>

#include <string>

// To standard output.
void Write(const std::wstring& text);
// To standard error.
void WriteError(const std::wstring& text);
// The system's text for the code as it stands, line break included; nothing for a code the
// system has no text for.
void PrintSystemMessage(DWORD code);
// Prints the system's text for the code and returns the code, the command's result.
DWORD PrintAndReturn(DWORD code);
