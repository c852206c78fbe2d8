// The optional service elements that bound stops, end whole process trees, limit kept
// rotated logs, restart a server that ended by itself, give a server the NUL device as
// its input, set the server's priority, size and rotate the three logs daily, report to
// the Application log and stop a server by Ctrl+C first. Plain rules, no Windows calls.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/ExtensionValues.h"

namespace kvd {

// The element names, in the order they are read.
constexpr const wchar_t* ExtensionElements[] = {
    L"stoptimeout", L"killtree",      L"logretention", L"restartdelay", L"stdin",
    L"priority",    L"logsizecutoff", L"dailylogs",    L"eventlog",
    L"ctrlctimeout"};

// Most seconds a stop timeout, Ctrl+C timeout or restart delay may be: their milliseconds
// fit 32 bits.
constexpr std::uint32_t MaxExtensionSeconds = 4294967;
// The smallest logsizecutoff: a log rotated more often would rotate within the second and
// lose its rename to the name already taken.
constexpr std::uint32_t MinLogSizeCutoff = 65536;

// The word of a priority as the file gives it ("belownormal"); empty for Default.
const wchar_t* PriorityWord(ServerPriority priority);

// Applies the text of one present element. False, with the reason for the administrator,
// when the text is no valid value for it; the extensions are then left unchanged.
bool ApplyExtension(const std::wstring& element, const std::wstring& text,
                    ServiceExtensions& extensions, std::wstring& reason);

}  // namespace kvd
