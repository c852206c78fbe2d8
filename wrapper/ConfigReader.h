// The running service reads its configuration through a short-lived copy of itself, so
// that COM and the XML component never load into the service's own process.
#pragma once

#include <windows.h>

class VelmoraService;

// The hidden argument that makes the program a configuration reader; no command word.
constexpr wchar_t ConfigReaderArgument[] = L"--configuration-reader";

// Longest the service waits for the reader's answer (the time the service manager gives
// a service to connect); the reader is then ended.
constexpr DWORD ConfigReaderTimeoutMs = 30000;

// As the reader: when the invocation is the hidden one and standard output is a pipe,
// loads the configuration, writes it there and sets exitCode; false for any other call.
bool ServeConfiguration(VelmoraService& service, int argc, wchar_t** argv, int& exitCode);

// As the service: runs the reader on the program's own file and fills the configuration
// from its answer. Anything that keeps it from an answer leaves ConfigLoaded false with
// the step that failed in ConfigError.
void ReadConfigurationThroughReader(VelmoraService& service);
