// The record of a run and its setup log.
#include "SetupReport.h"

#include "upgrade/MsiCommands.h"
#include "upgrade/ProtectedFiles.h"

namespace {
LogTime Now() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return LogTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}
}  // namespace

std::wstring SetupLogPath(bool log, const std::wstring& logFile) {
    return log ? MsiLogFileName(logFile, L"_SETUP") : std::wstring();
}

void CSetupReport::Open(const std::wstring& logPath) {
    m_log.reset();
    if (logPath.empty()) return;
    // The log folder can be written by others: a name planted there (a link, or a second
    // name of some other file) is removed rather than written through, and the log is made
    // anew.
    if (IsLinkByName(logPath) || GetFileAttributesW(logPath.c_str()) != INVALID_FILE_ATTRIBUTES)
        DeleteFileW(logPath.c_str());
    m_log.reset(CreateFileW(logPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

void CSetupReport::Record(int step, const StepResult& result) {
    const StepRecord record{step, result};
    m_records.push_back(record);
    Write(SetupLogStepLine(Now(), record));
}

void CSetupReport::Note(const std::wstring& text) { Write(SetupLogLine(Now(), text)); }

void CSetupReport::Write(const std::wstring& line) {
    if (!m_log) return;
    const std::wstring text = line + L"\r\n";
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return;
    std::string bytes(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &bytes[0], n, nullptr,
                        nullptr);
    DWORD wrote = 0;
    WriteFile(m_log.get(), bytes.data(), DWORD(bytes.size()), &wrote, nullptr);  // a lost line
}
