// The event source that install registers for the service in the Application log, and that
// uninstall and refresh look after.
#pragma once

#include <windows.h>

#include <string>

// The source's key below HKEY_LOCAL_MACHINE.
std::wstring EventSourceKey(const std::wstring& serviceName);

// Registers the source serviceName with the program at programPath as its message file,
// for errors, warnings and information; 0 or the registry's error.
LSTATUS RegisterServiceEventSource(const std::wstring& serviceName,
                                   const std::wstring& programPath);

// Whether the source is registered with programPath as its message file (in any letter
// case): the wrapper's own, not another program's source of the same name.
bool IsOwnEventSource(const std::wstring& serviceName, const std::wstring& programPath);

// Removes the source when it is the wrapper's own; 0 also when there is none to remove.
LSTATUS RemoveServiceEventSource(const std::wstring& serviceName, const std::wstring& programPath);
