#include "Console.h"

#include "runtime/ConsoleOutput.h"
#include "win/system_message.h"

void Write(const std::wstring& text) { WriteConsoleText(STD_OUTPUT_HANDLE, text); }

void WriteError(const std::wstring& text) { WriteConsoleText(STD_ERROR_HANDLE, text); }

void PrintSystemMessage(DWORD code) { Write(kvd::SystemMessage(code, kvd::MessageEnd::AsGiven)); }

DWORD PrintAndReturn(DWORD code) {
    PrintSystemMessage(code);
    return code;
}
