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

// One entry: the text in the code page and a line break, written as text mode writes
// it (every line feed becomes CR LF).
void AppendAnsi(std::string& out, const std::wstring& text, UINT codePage) {
    if (text.empty()) return;
    const size_t start = out.size();
    // A UTF-16 unit never needs more than two bytes of an ANSI code page.
    const int room = static_cast<int>(text.size()) * 2;
    out.resize(start + static_cast<size_t>(room));
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                      &out[start], room, nullptr, nullptr);
    out.resize(start + static_cast<size_t>(n > 0 ? n : 0));
}

void AppendEntry(std::string& out, const std::wstring& text, UINT codePage) {
    const size_t start = out.size();
    if (!text.empty()) {
        AppendAnsi(out, text, codePage);
        if (out.find('\n', start) != std::string::npos) {
            const std::string converted = out.substr(start);
            out.resize(start);
            AppendTextMode(out, converted);
        }
    }
    out += "\r\n";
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

bool RotatedNameTaken(const std::wstring& path, const std::wstring& suffix) {
    return GetFileAttributesW(RotatedName(path, suffix).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The current second as a count; cheaper to read than the local time.
ULONGLONG UtcSecond() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return ((ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000000u;
}

LONGLONG FileSize(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? size.QuadPart : 0;
}

}  // namespace

UINT ThreadAnsiCodePage() {
    // What CP_THREAD_ACP names, looked up once instead of on every conversion.
    DWORD codePage = 0;
    if (!GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                        reinterpret_cast<wchar_t*>(&codePage), sizeof codePage / sizeof(wchar_t)) ||
        codePage == 0)
        return CP_ACP;
    return codePage;
}

std::string ToAnsi(const std::wstring& text) {
    std::string out;
    AppendAnsi(out, text, ThreadAnsiCodePage());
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
    // An abandoned mutex still hands over ownership: give it back, so that later entries
    // are not blocked, and drop the one entry that met it, as a writer of single entries
    // would; the rest of the batch waits again.
    size_t first = 0;
    DWORD wait = WaitForSingleObject(mutex, INFINITE);
    while (wait == WAIT_ABANDONED) {
        ReleaseMutex(mutex);
        if (++first >= entries.size()) return;
        wait = WaitForSingleObject(mutex, INFINITE);
    }
    if (wait != WAIT_OBJECT_0) return;

    // Entries collect in pending and go out in one write before the file is closed
    // (for a rotation, or at the end): the bytes are the same as entry by entry.
    kvd::FileHandle file;
    LONGLONG size = 0;  // of the file, pending bytes included
    std::string pending;
    ULONGLONG takenSecond = 0;  // a second whose rotated name was found taken
    const UINT codePage = ThreadAnsiCodePage();
    auto flush = [&] {
        if (file && !pending.empty() && !WriteAll(file.get(), pending)) file.reset();
        pending.clear();
    };
    for (size_t i = first; i < entries.size(); ++i) {
        // The first entry checks the file as it is on disk; later ones know its size,
        // since nobody else writes it while the mutex is held. A full file whose
        // rotated name of this second is taken would not rotate (RotateLogIfNeeded
        // gives up at once): keep writing to the open file then.
        bool check = !file;
        if (file && size >= static_cast<LONGLONG>(WrapperLogCutoff)) {
            const ULONGLONG second = UtcSecond();
            if (second != takenSecond) {
                const bool taken = RotatedNameTaken(t.Path, CurrentSuffix());
                // Local and universal time turn to the next second together.
                if (taken && UtcSecond() == second) {
                    takenSecond = second;
                } else if (!taken) {
                    check = true;
                }
            }
        }
        if (check) {
            flush();
            file.reset();
            RotateLogIfNeeded(t.Path, WrapperLogCutoff);
            file = OpenForAppend(t.Path);
            if (!file) continue;  // this entry is lost; the next one tries again
            size = FileSize(file.get());
        }
        const size_t before = pending.size();
        AppendEntry(pending, entries[i], codePage);
        size += static_cast<LONGLONG>(pending.size() - before);
    }
    flush();
    file.reset();
    ReleaseMutex(mutex);
}

void WriteErrLog(const std::wstring& text) { WriteLogEntries(LogKind::Err, {text}); }
void WriteOutLog(const std::wstring& text) { WriteLogEntries(LogKind::Out, {text}); }
void WriteWrapperLog(const std::wstring& text) { WriteLogEntries(LogKind::Wrapper, {text}); }
