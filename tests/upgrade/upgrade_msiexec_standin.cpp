// A stand-in for the 32-bit msiexec.exe of a test's own prefix (the test puts it at
// C:\windows\syswow64\msiexec.exe): for the command lines that a rule names it answers
// with the rule's code, as Windows Installer does when another installation is in progress
// (1618) or its own work fails; every other command line runs the real msiexec.
//   C:\kvd_msiexec\rules.txt   one rule a line: COUNT CODE TEXT, answered for the next COUNT
//                              command lines that contain TEXT (any letter case); COUNT *
//                              answers all of them
//   C:\kvd_msiexec\calls.txt   one line per call: the answer ("real" or the code) and the
//                              command line
#include <windows.h>

#include <cwctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "win/unique_handle.h"

namespace {
const char kRules[] = "C:\\kvd_msiexec\\rules.txt";
const char kCalls[] = "C:\\kvd_msiexec\\calls.txt";

std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += c < 128 ? char(c) : '?';
    return s;
}
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Rule {
    std::string count;  // a number, or *
    unsigned long code;
    std::string text;
};

// The code of the first rule that matches (its count taken down), or 0 for the real one.
unsigned long Answer(const std::string& commandLine) {
    std::vector<Rule> rules;
    {
        std::ifstream in(kRules);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::istringstream fields(line);
            Rule r{};
            if (!(fields >> r.count >> r.code)) continue;
            std::getline(fields >> std::ws, r.text);
            rules.push_back(r);
        }
    }
    unsigned long code = 0;
    for (Rule& r : rules) {
        if (r.count == "0" || Lower(commandLine).find(Lower(r.text)) == std::string::npos)
            continue;
        code = r.code;
        if (r.count != "*") r.count = std::to_string(std::stoul(r.count) - 1);
        break;
    }
    std::ofstream out(kRules, std::ios::trunc);
    for (const Rule& r : rules) out << r.count << ' ' << r.code << ' ' << r.text << "\r\n";
    return code;
}

// The command line without its first token (the program).
std::wstring Arguments() {
    const wchar_t* p = GetCommandLineW();
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t') ++p;
    }
    return p;
}
}  // namespace

int wmain() {
    const std::wstring args = Arguments();
    // One call at a time reads and rewrites the rules.
    kvd::Handle lock(CreateMutexW(nullptr, FALSE, L"KvdMsiexecStandIn"));
    WaitForSingleObject(lock.get(), 30000);
    const unsigned long code = Answer(Narrow(args));
    {
        std::ofstream calls(kCalls, std::ios::app);
        calls << (code ? std::to_string(code) : std::string("real")) << Narrow(args) << "\r\n";
    }
    ReleaseMutex(lock.get());
    if (code) return int(code);

    std::wstring cmd = L"C:\\windows\\sysnative\\msiexec.exe" + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"C:\\windows\\sysnative\\msiexec.exe", &cmd[0], nullptr, nullptr, FALSE,
                        0, nullptr, nullptr, &si, &pi))
        return int(GetLastError());
    kvd::ProcessHandles real = kvd::ProcessHandles::From(pi);
    WaitForSingleObject(real.process.get(), INFINITE);
    DWORD exitCode = 1603;
    GetExitCodeProcess(real.process.get(), &exitCode);
    return int(exitCode);
}
