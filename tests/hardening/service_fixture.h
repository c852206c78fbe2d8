// A copy of the wrapper installed as a real service, with its configuration and logs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace hardening {

struct ServiceConfig {
    std::wstring Executable;
    std::wstring StartArgument;
    std::wstring StopArgument;
    std::wstring WorkingDir;  // empty: not written
    std::wstring LogPath;     // empty: the service's own folder
};

// Brings up what Wine starts on first use, once per process (WrappedService calls it).
void WarmUp();

// XML text of a wrapper configuration (values escaped).
std::string ConfigXml(const std::wstring& name, const ServiceConfig& config);

class WrappedService {
public:
    // Dir is a fresh folder; the wrapper is copied there as NAME.exe beside NAME.xml.
    explicit WrappedService(const std::wstring& name);
    ~WrappedService();
    WrappedService(const WrappedService&) = delete;
    WrappedService& operator=(const WrappedService&) = delete;

    // Writes the configuration and runs "install"; the wrapper's exit code.
    DWORD Install(const ServiceConfig& config);
    DWORD Start();
    // Process id of the running service, 0 when there is none.
    DWORD ProcessId() const;
    DWORD State() const;
    // Stops (when it can) and deletes the service.
    void Remove();

    // Every entry of a log ("err", "out", "wrapper") across its rotated files, oldest
    // first, rotation headers taken off and the CR that a server's CR LF leaves at the end
    // of an entry dropped; files lists the files read.
    std::vector<std::string> LogLines(const std::wstring& kind,
                                      std::vector<std::wstring>* files = nullptr) const;
    std::wstring LogFile(const std::wstring& kind) const;

    std::wstring Name;
    std::wstring Dir;
    std::wstring Exe;
    std::wstring LogDir;  // where the logs go (Dir unless configured otherwise)
};

// The lines of a text, split at CR LF (a last line without one included).
std::vector<std::string> SplitLines(const std::string& text);
// Takes off a rotation header ("Log file: "PATH" created at _YYYYMMDD_HHMMSS.").
std::string WithoutHeader(const std::string& text);
// Copies a program (or any file); false on failure.
bool CopyTo(const std::wstring& from, const std::wstring& to);
// Reads a decimal number from a file (0 when missing).
unsigned long long ReadNumber(const std::wstring& path);

}  // namespace hardening
