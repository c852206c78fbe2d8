// The system's text for a Windows or Windows Installer code, and the forms in which both
// programs show a code to a person.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "win/local_memory.h"

namespace kvd {

// How much of the text's end is kept: the system ends most texts in a full stop and CR LF.
enum class MessageEnd { AsGiven, NoLineBreak, NoFullStop };

// The one call of FormatMessageW: a text from the system's table or a module's.
inline std::wstring FormattedMessage(DWORD flags, const void* source, DWORD code,
                                     va_list* arguments) {
    LocalMemory<wchar_t> text;
    const DWORD length = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, source, code, 0,
                                        reinterpret_cast<wchar_t*>(text.put()), 0, arguments);
    return length != 0 && text ? std::wstring(text.get(), length) : std::wstring();
}

inline std::wstring TrimmedMessage(std::wstring message, MessageEnd end) {
    if (end == MessageEnd::AsGiven) return message;
    while (!message.empty()) {
        const wchar_t last = message.back();
        if (last != L'\r' && last != L'\n' && last != L' ' &&
            (last != L'.' || end != MessageEnd::NoFullStop))
            break;
        message.pop_back();
    }
    return message;
}

// The system's text for the code; empty when the system has none.
inline std::wstring SystemMessage(DWORD code, MessageEnd end = MessageEnd::NoFullStop) {
    // Inserts stay as written: there are no arguments to fill them.
    return TrimmedMessage(
        FormattedMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         nullptr),
        end);
}

// A module's message-table text for the id, its %1, %2 ... filled from inserts.
inline std::wstring ModuleMessage(HMODULE module, DWORD id,
                                  const std::vector<std::wstring>& inserts,
                                  MessageEnd end = MessageEnd::NoLineBreak) {
    std::vector<DWORD_PTR> arguments;
    for (const std::wstring& s : inserts)
        arguments.push_back(reinterpret_cast<DWORD_PTR>(s.c_str()));
    return TrimmedMessage(
        FormattedMessage(
            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id,
            arguments.empty() ? nullptr : reinterpret_cast<va_list*>(arguments.data())),
        end);
}

// Cause first, then the code, for a reason within a sentence: "Access is denied (error 5)",
// or "error 5" when the system has no text.
inline std::wstring ErrorText(DWORD code) {
    const std::wstring message = SystemMessage(code);
    const std::wstring number = L"error " + std::to_wstring(code);
    return message.empty() ? number : message + L" (" + number + L")";
}

// Code first, then the cause, as the setup's report and dialog name a code:
// "code 5 (Access is denied)", or "code 5".
inline std::wstring CodeText(DWORD code) {
    const std::wstring message = SystemMessage(code);
    std::wstring text = L"code " + std::to_wstring(code);
    return message.empty() ? text : text + L" (" + message + L")";
}

}  // namespace kvd
