/*
 * Installs a copy of the wrapper as a real Windows service in its own temporary folder and reads
 * its logs back. The constructor warms the system up, fixes the paths and clears a service of the
 * same name, so a test begins without one. Install has to come before Start, because it copies the
 * program, writes the XML beside it and registers the service. It also settles LogDir, which
 * LogFile and LogLines read from. The destructor removes the service again.
 */
#include "service_fixture.h"

#include <algorithm>

#include "testkit.h"

using namespace testkit;

namespace hardening {

namespace {
std::string Element(const char* name, const std::wstring& value) {
    return std::string("    <") + name + ">" + XmlEscaped(value) + "</" + name + ">\r\n";
}
}  // namespace

std::string ConfigXml(const std::wstring& name, const ServiceConfig& c) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n"
        "  <service>\r\n";
    xml += Element("name", name);
    xml += Element("displayname", L"Kvd hardening " + name);
    xml += Element("executable", c.Executable);
    xml += Element("logpath", c.LogPath);
    xml += Element("startargument", c.StartArgument);
    xml += Element("stopargument", c.StopArgument);
    // Only the working folder is left out when empty; the other elements are written even without
    // a value.
    if (!c.WorkingDir.empty()) xml += Element("workingdir", c.WorkingDir);
    xml += "  </service>\r\n</configuration>\r\n";
    return xml;
}

void WarmUp() {
    static bool done = false;
    if (done) return;
    // Set before the start is tried, so a failed first start is not repeated by the next fixture.
    done = true;
    // The first COM and service-manager use in a fresh prefix starts Wine's own services,
    // which would inherit and hold a captured program's output pipes: start them here,
    // from a program without pipes.
    kvd::ProcessHandles first = Start(L"\"" + BinDir() + L"\\VelmoraServiceWrapper.exe\"");
    if (first.process) WaitForSingleObject(first.process.get(), 120000);
}

WrappedService::WrappedService(const std::wstring& name) : Name(name) {
    WarmUp();
    Dir = MakeTempDir(name);
    Exe = Dir + L"\\" + name + L".exe";
    LogDir = Dir;
    RemoveService(Name, 5000);
}

WrappedService::~WrappedService() { Remove(); }

DWORD WrappedService::Install(const ServiceConfig& config) {
    if (!CopyTo(BinDir() + L"\\VelmoraServiceWrapper.exe", Exe)) return ERROR_FILE_NOT_FOUND;
    // Works on a copy so that the default log path does not show up in the caller's configuration.
    ServiceConfig c = config;
    if (c.LogPath.empty()) c.LogPath = Dir;
    LogDir = c.LogPath;
    if (!WriteFileBytes(Dir + L"\\" + Name + L".xml", ConfigXml(Name, c))) return ERROR_WRITE_FAULT;
    // The two failures above return non-zero Win32 codes through the same value, so a test that
    // expects 0 notices them too.
    return RunProgram(L"\"" + Exe + L"\" install", 60000).exitCode;
}

DWORD WrappedService::Start() { return StartServiceByName(Name); }

// A failure at any step gives 0, the same answer as for a stopped service.
DWORD WrappedService::ProcessId() const {
    kvd::ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return 0;
    kvd::ScHandle service(OpenServiceW(manager.get(), Name.c_str(), SERVICE_QUERY_STATUS));
    if (!service) return 0;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
        return 0;
    return status.dwProcessId;
}

DWORD WrappedService::State() const { return ServiceState(Name); }

void WrappedService::Remove() { RemoveService(Name, 20000); }

std::wstring WrappedService::LogFile(const std::wstring& kind) const {
    return LogDir + L"\\" + Name + L"." + kind + L".log";
}

std::vector<std::string> WrappedService::LogLines(const std::wstring& kind,
                                                  std::vector<std::wstring>* files) const {
    // Rotated files carry the time in their names, so name order is age order.
    std::vector<std::wstring> rotated;
    WIN32_FIND_DATAW found{};
    // The pattern needs an underscore after the kind, so the current log, which has none, is not
    // matched here. It is added after the sorted files because it is the newest.
    kvd::FindHandle search(
        FindFirstFileW((LogDir + L"\\" + Name + L"." + kind + L"_*.log").c_str(), &found));
    if (search) {
        do {
            rotated.push_back(found.cFileName);
        } while (FindNextFileW(search.get(), &found));
    }
    std::sort(rotated.begin(), rotated.end());
    std::vector<std::wstring> paths;
    for (const std::wstring& f : rotated) paths.push_back(LogDir + L"\\" + f);
    if (FileExists(LogFile(kind))) paths.push_back(LogFile(kind));
    if (files) *files = paths;

    std::vector<std::string> lines;
    for (const std::wstring& p : paths) {
        std::string bytes;
        if (!ReadFileBytes(p, bytes)) continue;
        for (std::string& line : SplitLines(WithoutHeader(bytes))) {
            // A server line that ended in CR LF keeps its CR in the entry.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// A CR LF at the very end adds no empty line, but one in the middle does: "a\r\n\r\nb\r\n" gives
// "a", "" and "b". A lone LF stays inside its line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string WithoutHeader(const std::string& text) {
    if (text.compare(0, 11, "Log file: \"") != 0) return text;
    const size_t at = text.find("\" created at _");
    if (at == std::string::npos) return text;
    // "_YYYYMMDD_HHMMSS." follows.
    const size_t end = at + 13 + 16 + 1;
    return end <= text.size() ? text.substr(end) : std::string();
}

bool CopyTo(const std::wstring& from, const std::wstring& to) {
    // FALSE lets the copy replace an existing file, so Install can be called again on the same
    // folder.
    return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

unsigned long long ReadNumber(const std::wstring& path) {
    std::string bytes;
    if (!ReadFileBytes(path, bytes)) return 0;
    // Parsing stops at the first character that is not a digit, so a line end after the number
    // does no harm; text without a number gives 0.
    return std::strtoull(bytes.c_str(), nullptr, 10);
}

}  // namespace hardening
