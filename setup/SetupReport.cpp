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

DWORD CSetupReport::Open(const std::wstring& logPath) {
    m_log.reset();
    m_path.clear();
    if (logPath.empty()) return 0;
    // The log folder can be written by others: a name planted there (a link, or a second
    // name of some other file) is removed rather than written through, and the log is made
    // anew.
    if (IsLinkByName(logPath) || GetFileAttributesW(logPath.c_str()) != INVALID_FILE_ATTRIBUTES)
        DeleteFileW(logPath.c_str());
    m_log.reset(CreateFileW(logPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!m_log) return GetLastError();
    m_path = logPath;
    return 0;
}

void CSetupReport::Record(int step, const StepResult& result) {
    const StepRecord record{step, result};
    m_records.push_back(record);
    Write(SetupLogStepLine(Now(), record));
    for (const std::wstring& note : result.notes) Note(note);
}

void CSetupReport::RecordRetried(int step, const StepResult& result) {
    Write(SetupLogRetriedLine(Now(), StepRecord{step, result}));
    for (const std::wstring& note : result.notes) Note(note);
}

DWORD PrepareLogFile(const std::wstring& logFile) {
    std::vector<std::wstring> made;  // removed again, deepest first, when the log is refused
    const size_t slash = logFile.find_last_of(L"\\/");
    if (slash != std::wstring::npos && slash > 0) {
        const std::wstring folder = logFile.substr(0, slash);
        // Each missing level in turn, from the root down; the file's open below tells
        // whether the folder is there in the end.
        for (size_t i = folder.find_first_of(L"\\/", folder.size() > 2 && folder[1] == L':' ? 3 : 1);
             ; i = folder.find_first_of(L"\\/", i + 1)) {
            const std::wstring level = i == std::wstring::npos ? folder : folder.substr(0, i);
            if (!level.empty() && GetFileAttributesW(level.c_str()) == INVALID_FILE_ATTRIBUTES &&
                CreateDirectoryW(level.c_str(), nullptr))
                made.push_back(level);
            if (i == std::wstring::npos) break;
        }
    }
    kvd::FileHandle file(CreateFileW(logFile.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        for (auto level = made.rbegin(); level != made.rend(); ++level)
            RemoveDirectoryW(level->c_str());  // only while empty
        return error;
    }
    const bool fileMade = GetLastError() != ERROR_ALREADY_EXISTS;
    file.reset();
    if (fileMade) DeleteFileW(logFile.c_str());
    return 0;
}

void CSetupReport::RecordFailure(unsigned long code, const std::wstring& text) {
    m_records.push_back(StepRecord{kNoStep, StepFailed(code)});
    Note(text);
}

void CSetupReport::Close() {
    Note(L"exit code " + std::to_wstring(ExitCode()));
    if (RestartNeeded(m_records)) Note(kRestartNote);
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
