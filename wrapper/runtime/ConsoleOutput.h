// The wrapper's own standard output and error, for every character of the text.
#pragma once

#include <windows.h>

#include <string>

// Writes text to STD_OUTPUT_HANDLE or STD_ERROR_HANDLE as a text-mode stream would (each
// line feed as CR LF): to a console through the wide console API, to a pipe or a file in
// the console's output code page (the OEM code page without a console). Characters that
// code page lacks become its default character; nothing after them is lost.
void WriteConsoleText(DWORD stdHandle, const std::wstring& text);
