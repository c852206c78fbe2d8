// The wrapper's three logs: ANSI text, CR LF, no timestamps, rotation by size.
#include "LogFiles.h"

#include "LogRetention.h"
#include "RotationName.h"
#include "win/unique_handle.h"

namespace {

struct LogTarget {
    std::wstring Path;
    const wchar_t* MutexName;
    // Created on first use and kept: every entry needs it, and creating it per entry
    // costs more than the write itself.
    HANDLE Mutex = nullptr;
    SRWLOCK MutexInit = SRWLOCK_INIT;
};

LogTarget ErrLog{L"", L"{F6F7B9CF-DB41-4F4D-9A0C-5E46A048AE2C}"};
LogTarget OutLog{L"", L"{9DEEA89A-E1FE-4547-9E45-1713CFFC986A}"};
LogTarget WrapperLog{L"", L"{F070B898-8560-4A84-9272-E3DC99531181}"};

LogTarget& Target(LogKind log) {
    switch (log) {
        case LogKind::Err:
            return ErrLog;
        case LogKind::Out:
            return OutLog;
        default:
            return WrapperLog;
    }
}

HANDLE LogMutex(LogTarget& t) {
    AcquireSRWLockExclusive(&t.MutexInit);
    if (!t.Mutex) t.Mutex = CreateMutexW(nullptr, FALSE, t.MutexName);
    HANDLE m = t.Mutex;
    ReleaseSRWLockExclusive(&t.MutexInit);
    return m;
}

// Opens for appending, creating the file when it is missing (like fopen mode "a").
kvd::FileHandle OpenForAppend(const std::wstring& path) {
    if (path.empty()) return kvd::FileHandle();
    return kvd::FileHandle(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Text-mode output: every line feed reaches the file as CR LF.
void AppendTextMode(std::string& out, const std::string& text) {
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
}

bool WriteAll(HANDLE file, const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

std::wstring CurrentSuffix() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return RotationSuffix(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
}

bool RotatedNameTaken(const std::wstring& path) {
    return GetFileAttributesW(RotatedName(path, CurrentSuffix()).c_str()) !=
           INVALID_FILE_ATTRIBUTES;
}

LONGLONG FileSize(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? size.QuadPart : 0;
}

}  // namespace

std::string ToAnsi(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n,
                        nullptr, nullptr);
    return out;
}

void SetErrLogPath(const std::wstring& path) { ErrLog.Path = path; }
void SetOutLogPath(const std::wstring& path) { OutLog.Path = path; }
void SetWrapperLogPath(const std::wstring& path) { WrapperLog.Path = path; }

void RotateLogIfNeeded(const std::wstring& path, DWORD sizeCutoff) {
    WIN32_FIND_DATAW found{};
    {
        kvd::FindHandle search(FindFirstFileW(path.c_str(), &found));
        if (!search) return;
    }
    if (found.nFileSizeHigh == 0 && found.nFileSizeLow < sizeCutoff) return;

    const std::wstring suffix = CurrentSuffix();
    const std::wstring rotated = RotatedName(path, suffix);

    bool moved = false;
    for (int attempt = 0; attempt < 5 && !moved; ++attempt) {
        moved = MoveFileW(path.c_str(), rotated.c_str()) != FALSE;
        if (moved) break;
        // A rotated name of this second that is taken stays taken: no retry can help.
        if (GetFileAttributesW(rotated.c_str()) != INVALID_FILE_ATTRIBUTES) return;
        Sleep(50);
    }
    if (!moved) return;
    ApplyLogRetention(path);

    kvd::FileHandle file = OpenForAppend(path);
    if (!file) return;
    std::string header;
    AppendTextMode(header, ToAnsi(RotationHeader(path, suffix)));
    WriteAll(file.get(), header);
}

void WriteLogEntries(LogKind log, const std::vector<std::wstring>& entries) {
    if (entries.empty()) return;
    LogTarget& t = Target(log);
    HANDLE mutex = LogMutex(t);
    if (!mutex) return;
    const DWORD wait = WaitForSingleObject(mutex, INFINITE);
    if (wait != WAIT_OBJECT_0) {
        // An abandoned mutex still hands over ownership; give it back so that later
        // entries are not blocked. This batch is dropped.
        if (wait == WAIT_ABANDONED) ReleaseMutex(mutex);
        return;
    }

    kvd::FileHandle file;
    LONGLONG size = 0;
    std::string bytes;
    for (size_t i = 0; i < entries.size(); ++i) {
        // The first entry checks the file as it is on disk; later ones know its size,
        // since nobody else writes it while the mutex is held.
        // A full file whose rotated name of this second is taken would not rotate
        // (see RotateLogIfNeeded): keep writing to the open file then.
        const bool full = size >= static_cast<LONGLONG>(WrapperLogCutoff);
        if (!file || (full && !RotatedNameTaken(t.Path))) {
            file.reset();
            RotateLogIfNeeded(t.Path, WrapperLogCutoff);
            file = OpenForAppend(t.Path);
            if (!file) continue;  // this entry is lost; the next one tries again
            size = FileSize(file.get());
        }
        bytes.clear();
        AppendTextMode(bytes, ToAnsi(entries[i]));
        bytes += "\r\n";
        if (WriteAll(file.get(), bytes)) {
            size += static_cast<LONGLONG>(bytes.size());
        } else {
            file.reset();
        }
    }
    file.reset();
    ReleaseMutex(mutex);
}

void WriteErrLog(const std::wstring& text) { WriteLogEntries(LogKind::Err, {text}); }
void WriteOutLog(const std::wstring& text) { WriteLogEntries(LogKind::Out, {text}); }
void WriteWrapperLog(const std::wstring& text) { WriteLogEntries(LogKind::Wrapper, {text}); }
