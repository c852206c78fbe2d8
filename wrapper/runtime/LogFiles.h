// The wrapper's three logs and size rotation.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The three logs' rotation size without logsizecutoff.
constexpr DWORD WrapperLogCutoff = 1048576;

void SetErrLogPath(const std::wstring& path);
void SetOutLogPath(const std::wstring& path);
void SetWrapperLogPath(const std::wstring& path);

// The size at which the three logs rotate; 0 gives WrapperLogCutoff. Set before the
// service's threads start writing logs.
void SetLogSizeCutoff(DWORD bytes);

// Daily logs: rotates each of the three logs that was last written on an earlier local day
// (and holds more than a rotation header), and from then on the same once a day: at local
// midnight through DailyLogsDue, and before a log's first entry of a new day. Called once,
// after the paths are set.
void StartDailyLogs();
// Rotates the logs that a new day has made due; the milliseconds until it should be called
// again (the next midnight, at most a minute), INFINITE without daily logs. Called while
// the server runs, by the thread that serves its output.
DWORD DailyLogsDue();

// Told once when entries of a log are lost because its file cannot be opened or written,
// with the log's path and the error; told again only after an entry has reached it. Set
// before the service's threads start writing logs.
using LogFailureReport = void (*)(const std::wstring& path, DWORD error);
void SetLogFailureReport(LogFailureReport report);

// One entry each; an entry that cannot be written is dropped silently. Each log's named
// lock, shared by every wrapper, is waited for a bounded time: when it cannot be had the
// entry is written without it, and the wrapper log says so once.
void WriteErrLog(const std::wstring& text);
void WriteOutLog(const std::wstring& text);
void WriteWrapperLog(const std::wstring& text);

// Several entries in order under one hold of the log's mutex and one open of the
// file; each entry is still size-checked (and may rotate the file) before it is
// written, and all have reached the file system on return.
enum class LogKind { Err, Out, Wrapper };
void WriteLogEntries(LogKind log, const std::vector<std::wstring>& entries);

// An entry whose text is already in the calling thread's ANSI code page (what ToAnsi
// would make of it), without a line break.
struct LogLine {
    const char* Data;
    size_t Size;
};
// The same as WriteLogEntries for such entries: their bytes reach the file as they are.
void WriteLogLines(LogKind log, const std::vector<LogLine>& lines);

// Rotates the file into a time-stamped name once it has reached sizeCutoff bytes (a folder
// never rotates).
void RotateLogIfNeeded(const std::wstring& path, DWORD sizeCutoff);

// Text in the thread's ANSI code page, unrepresentable characters as its default one.
std::string ToAnsi(const std::wstring& text);
// The same in any code page.
std::string ToCodePage(const std::wstring& text, UINT codePage);
// The same, appended to out.
void AppendInCodePage(std::string& out, const std::wstring& text, UINT codePage);
// The code page that CP_THREAD_ACP names for the calling thread, as a number.
UINT ThreadAnsiCodePage();
