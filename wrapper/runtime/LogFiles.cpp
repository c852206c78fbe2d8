// The wrapper's three logs: ANSI text, CR LF, no timestamps, rotation by size.
#include "runtime/LogFiles.h"

#include <sddl.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "runtime/DailyRotation.h"
#include "runtime/LogRetention.h"
#include "runtime/RotationName.h"
#include "win/local_memory.h"
#include "win/unique_handle.h"

namespace {

// An entry's work under a log's lock takes milliseconds; a lock held this long is held by
// something that is no writer, and the entry goes out without it.
constexpr DWORD LockWaitMs = 1000;
// A full log whose rename failed is not tried again sooner: every try costs the writers
// of every service that share the lock.
constexpr ULONGLONG RotationRetryMs = 1000;
// A batch's bytes go to the file in writes of about this size, each ending on an entry:
// the file gets the same bytes as from one write, and the buffer stays small.
constexpr size_t WriteChunk = 256 * 1024;
// Only SYSTEM and the Administrators may open the locks, so that no other program can hold
// them or make them unopenable.
const wchar_t LockSecurity[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";

struct LogTarget {
    LogTarget(const wchar_t* mutexName, const wchar_t* title)
        : MutexName(mutexName), Title(title) {}

    std::wstring Path;
    const wchar_t* MutexName;
    const wchar_t* Title;  // for the wrapper log's notice
    // The process's own writers of this log, one at a time; the named lock, shared with
    // other processes, may be out of reach.
    std::mutex Writers;
    // The named lock, created on first use and kept: every entry needs it, and creating
    // it per entry costs more than the write itself. Guarded by Writers.
    HANDLE Mutex = nullptr;
    // Bytes on their way to the file, kept from batch to batch so that a busy log does not
    // allocate and fault in a fresh buffer for every read. Guarded by Writers.
    std::string Pending;
    bool WithoutLock = false;       // the last entry went out without the named lock
    bool Told = false;              // the wrapper log has been told so
    ULONGLONG RotationRetryAt = 0;  // tick count before which a failed rename is not retried
    bool Failing = false;           // entries are being lost; told once. Guarded by Writers.
    kvd::CivilTime DailyChecked;    // the day whose daily rotation is done. Guarded by Writers.
};

std::atomic<DWORD> LogCutoff{WrapperLogCutoff};
std::atomic<bool> DailyLogs{false};
std::atomic<LogFailureReport> FailureReport{nullptr};

LogTarget ErrLog{L"{F6F7B9CF-DB41-4F4D-9A0C-5E46A048AE2C}", L"error log"};
LogTarget OutLog{L"{9DEEA89A-E1FE-4547-9E45-1713CFFC986A}", L"output log"};
LogTarget WrapperLog{L"{F070B898-8560-4A84-9272-E3DC99531181}", L"wrapper log"};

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

// Creates the named lock with the lock security, or opens the one that exists; null (with
// GetLastError) when it cannot be had at all.
HANDLE CreateLogMutex(const wchar_t* name) {
    kvd::LocalMemory<> sd;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(LockSecurity, SDDL_REVISION_1,
                                                              sd.put(), nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
    return CreateMutexExW(&sa, name, 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
}

enum class Lock { Held, Without, Dropped };

// Takes the log's named lock for one write, waiting at most LockWaitMs (not at all while
// the lock is known to be out of reach). An abandoned lock is given back and costs one
// entry (Dropped), as a writer of single entries would lose it; the caller asks again.
// When the lock cannot be had the entries go out without it, and notice says so the
// first time.
Lock TakeLock(LogTarget& t, std::wstring& notice) {
    if (!t.Mutex) t.Mutex = CreateLogMutex(t.MutexName);
    std::wstring why;
    if (t.Mutex) {
        const DWORD wait = WaitForSingleObject(t.Mutex, t.WithoutLock ? 0 : LockWaitMs);
        if (wait == WAIT_OBJECT_0) {
            t.WithoutLock = false;
            return Lock::Held;
        }
        if (wait == WAIT_ABANDONED) {
            ReleaseMutex(t.Mutex);
            return Lock::Dropped;
        }
        why = wait == WAIT_TIMEOUT
                  ? L"was not free within 1 second"
                  : L"cannot be waited for (error " + std::to_wstring(GetLastError()) + L")";
    } else {
        why = L"cannot be opened (error " + std::to_wstring(GetLastError()) + L")";
    }
    t.WithoutLock = true;
    if (!t.Told) {
        t.Told = true;
        notice = std::wstring(L"The ") + t.Title + L"'s lock \"" + t.MutexName + L"\" " + why +
                 L"; the " + t.Title + L" is written without it.";
    }
    return Lock::Without;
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

}  // namespace

void AppendInCodePage(std::string& out, const std::wstring& text, UINT codePage) {
    if (text.empty()) return;
    const size_t start = out.size();
    const int units = static_cast<int>(text.size());
    // Two bytes per UTF-16 unit hold any double-byte code page; UTF-8 and GB 18030 can
    // need more, and then the size is asked for.
    int room = units * 2;
    out.resize(start + static_cast<size_t>(room));
    int n =
        WideCharToMultiByte(codePage, 0, text.data(), units, &out[start], room, nullptr, nullptr);
    if (n == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        room = WideCharToMultiByte(codePage, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
        out.resize(start + static_cast<size_t>(room > 0 ? room : 0));
        n = room > 0 ? WideCharToMultiByte(codePage, 0, text.data(), units, &out[start], room,
                                           nullptr, nullptr)
                     : 0;
    }
    out.resize(start + static_cast<size_t>(n > 0 ? n : 0));
}

namespace {

// One entry: the text in the code page and a line break, written as text mode writes
// it (every line feed becomes CR LF).
void AppendEntry(std::string& out, const std::wstring& text, UINT codePage) {
    const size_t start = out.size();
    if (!text.empty()) {
        AppendInCodePage(out, text, codePage);
        if (out.find('\n', start) != std::string::npos) {
            const std::string converted = out.substr(start);
            out.resize(start);
            AppendTextMode(out, converted);
        }
    }
    out += "\r\n";
}

// The same for an entry already in the code page.
void AppendEntry(std::string& out, const LogLine& line) {
    if (std::memchr(line.Data, '\n', line.Size) == nullptr)
        out.append(line.Data, line.Size);
    else
        AppendTextMode(out, std::string(line.Data, line.Size));
    out += "\r\n";
}

// The entries of one batch, in order.
class Entries {
public:
    virtual ~Entries() = default;
    virtual size_t Count() const = 0;
    virtual void Append(size_t i, std::string& out, UINT codePage) const = 0;
};

class TextEntries : public Entries {
public:
    explicit TextEntries(const std::vector<std::wstring>& texts) : texts_(texts) {}
    size_t Count() const override { return texts_.size(); }
    void Append(size_t i, std::string& out, UINT codePage) const override {
        AppendEntry(out, texts_[i], codePage);
    }

private:
    const std::vector<std::wstring>& texts_;
};

class LineEntries : public Entries {
public:
    explicit LineEntries(const std::vector<LogLine>& lines) : lines_(lines) {}
    size_t Count() const override { return lines_.size(); }
    void Append(size_t i, std::string& out, UINT) const override { AppendEntry(out, lines_[i]); }

private:
    const std::vector<LogLine>& lines_;
};

// A notice, then the entries from first on.
class NoticeFirst : public Entries {
public:
    NoticeFirst(const std::wstring& notice, const Entries& rest, size_t first)
        : notice_(notice), rest_(rest), first_(first) {}
    size_t Count() const override { return 1 + rest_.Count() - first_; }
    void Append(size_t i, std::string& out, UINT codePage) const override {
        if (i == 0)
            AppendEntry(out, notice_, codePage);
        else
            rest_.Append(first_ + i - 1, out, codePage);
    }

private:
    const std::wstring& notice_;
    const Entries& rest_;
    size_t first_;
};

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

LONGLONG FileSize(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? size.QuadPart : 0;
}

// Size and kind from the handle alone: GetFileInformationByHandle also queries the
// volume (for its serial number), a request of its own on every check.
bool StandardInfo(HANDLE file, FILE_STANDARD_INFO& info) {
    return GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) != FALSE;
}

enum class Rotation { NotDue, Rotated, Failed };

// Rotates the file at path once it has reached sizeCutoff bytes, with up to attempts
// renames 50 ms apart. Only a file rotates, never a folder; its size comes from the file
// itself, since the directory entry lags behind a file that its writer holds open.
Rotation RotateIfDue(const std::wstring& path, DWORD sizeCutoff, int attempts) {
    if (path.empty()) return Rotation::NotDue;
    {
        kvd::FileHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
        FILE_STANDARD_INFO info{};
        if (!file || !StandardInfo(file.get(), info)) return Rotation::NotDue;
        if (info.Directory) return Rotation::NotDue;
        if (info.EndOfFile.QuadPart < static_cast<LONGLONG>(sizeCutoff)) return Rotation::NotDue;
    }

    const std::wstring suffix = CurrentSuffix();
    const std::wstring rotated = RotatedName(path, suffix);
    bool moved = false;
    for (int attempt = 0; attempt < attempts && !moved; ++attempt) {
        if (attempt > 0) Sleep(50);
        moved = MoveFileW(path.c_str(), rotated.c_str()) != FALSE;
        // A rotated name of this second that is taken stays taken: no retry can help.
        if (!moved && GetFileAttributesW(rotated.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    }
    if (!moved) return Rotation::Failed;
    ApplyLogRetention(path);

    kvd::FileHandle file = OpenForAppend(path);
    if (file) {
        std::string header;
        AppendTextMode(header, ToAnsi(RotationHeader(path, suffix)));
        WriteAll(file.get(), header);
    }
    return Rotation::Rotated;
}

// One rename for a log under its lock, and none again for a second after it failed: no
// writer sleeps while it holds a lock that other services' writers wait for.
void RotateLocked(LogTarget& t) {
    const ULONGLONG now = GetTickCount64();
    if (now < t.RotationRetryAt) return;
    if (RotateIfDue(t.Path, LogCutoff, 1) == Rotation::Failed)
        t.RotationRetryAt = now + RotationRetryMs;
}

}  // namespace

UINT ThreadAnsiCodePage() {
    // What CP_THREAD_ACP names, looked up once instead of on every conversion.
    DWORD codePage = 0;
    // A locale without an ANSI code page of its own (0) uses the system's, which may be
    // UTF-8.
    if (!GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                        reinterpret_cast<wchar_t*>(&codePage), sizeof codePage / sizeof(wchar_t)) ||
        codePage == 0)
        return GetACP();
    return codePage;
}

std::string ToAnsi(const std::wstring& text) { return ToCodePage(text, ThreadAnsiCodePage()); }

std::string ToCodePage(const std::wstring& text, UINT codePage) {
    std::string out;
    AppendInCodePage(out, text, codePage);
    return out;
}

void SetLogSizeCutoff(DWORD bytes) { LogCutoff = bytes ? bytes : WrapperLogCutoff; }

void SetLogFailureReport(LogFailureReport report) { FailureReport = report; }

void SetErrLogPath(const std::wstring& path) { ErrLog.Path = path; }
void SetOutLogPath(const std::wstring& path) { OutLog.Path = path; }
void SetWrapperLogPath(const std::wstring& path) { WrapperLog.Path = path; }

void RotateLogIfNeeded(const std::wstring& path, DWORD sizeCutoff) {
    RotateIfDue(path, sizeCutoff, 5);
}

// A batch under the process's own lock of the log; notice receives what the wrapper log is
// to be told when the named lock could not be had.
static void WriteBatch(LogTarget& t, LogKind log, const Entries& entries, std::wstring& notice) {
    // An abandoned mutex still hands over ownership: it is given back, so that later
    // entries are not blocked, and the one entry that met it is dropped, as a writer of
    // single entries would; the rest of the batch waits again.
    size_t first = 0;
    Lock lock = TakeLock(t, notice);
    while (lock == Lock::Dropped) {
        if (++first >= entries.Count()) return;
        lock = TakeLock(t, notice);
    }
    std::wstring told;
    const NoticeFirst withNotice(told, entries, first);
    const Entries* batch = &entries;
    if (log == LogKind::Wrapper && !notice.empty()) {
        // The wrapper log tells of its own lock before the entries that go out without it.
        told.swap(notice);
        batch = &withNotice;
        first = 0;
    }

    // Entries collect in pending and go out in writes that end on an entry, before the
    // file is closed (for a rotation, or at the end): the bytes are the same as entry by
    // entry.
    kvd::FileHandle file;
    LONGLONG size = 0;  // of the file, pending bytes included
    std::string& pending = t.Pending;
    pending.clear();
    const UINT codePage = ThreadAnsiCodePage();
    const DWORD cutoff = LogCutoff;
    bool reached = false;
    auto lost = [&](DWORD error) {
        if (t.Path.empty() || t.Failing) return;
        t.Failing = true;
        if (const LogFailureReport report = FailureReport) report(t.Path, error);
    };
    auto flush = [&] {
        if (file && !pending.empty()) {
            if (WriteAll(file.get(), pending)) {
                reached = true;
            } else {
                lost(GetLastError());
                file.reset();
            }
        }
        pending.clear();
    };
    for (size_t i = first; i < batch->Count(); ++i) {
        // The first entry checks the file as it is on disk, through the handle it is
        // appended through (a batch that does not rotate opens the file once); later ones
        // know its size, since nobody else writes it meanwhile. A full file that could not
        // be renamed a moment ago takes the entries as they come.
        if (!file) {
            file = OpenForAppend(t.Path);
            if (!file) {
                lost(GetLastError());
                continue;  // this entry is lost; the next one tries again
            }
            size = FileSize(file.get());
        }
        if (size >= static_cast<LONGLONG>(cutoff) && GetTickCount64() >= t.RotationRetryAt) {
            flush();
            file.reset();
            RotateLocked(t);
            file = OpenForAppend(t.Path);
            if (!file) {
                lost(GetLastError());
                continue;
            }
            size = FileSize(file.get());
        }
        if (pending.size() >= WriteChunk) flush();
        const size_t before = pending.size();
        batch->Append(i, pending, codePage);
        size += static_cast<LONGLONG>(pending.size() - before);
    }
    flush();
    file.reset();
    if (reached) t.Failing = false;
    if (lock == Lock::Held) ReleaseMutex(t.Mutex);
    // An entry far beyond the usual size does not keep its buffer for the life of the log.
    if (pending.capacity() > 2 * WriteChunk) std::string().swap(pending);
}

namespace {
void RotateDaily(LogTarget& t, const kvd::CivilTime& today);
kvd::CivilTime Today();
}  // namespace

static void WriteBatch(LogKind log, const Entries& entries) {
    if (entries.Count() == 0) return;
    LogTarget& t = Target(log);
    // A new day that no midnight look has seen yet (the server was not running then)
    // rotates the log before its first entry of the day.
    if (DailyLogs) RotateDaily(t, Today());
    std::wstring notice;
    {
        std::lock_guard<std::mutex> writers(t.Writers);
        WriteBatch(t, log, entries, notice);
    }
    if (!notice.empty()) WriteLogEntries(LogKind::Wrapper, {notice});
}

void WriteLogEntries(LogKind log, const std::vector<std::wstring>& entries) {
    WriteBatch(log, TextEntries(entries));
}

void WriteLogLines(LogKind log, const std::vector<LogLine>& lines) {
    WriteBatch(log, LineEntries(lines));
}

void WriteErrLog(const std::wstring& text) { WriteLogEntries(LogKind::Err, {text}); }
void WriteOutLog(const std::wstring& text) { WriteLogEntries(LogKind::Out, {text}); }
void WriteWrapperLog(const std::wstring& text) { WriteLogEntries(LogKind::Wrapper, {text}); }

namespace {

// While the server runs, the clock is looked at at least this often, so that a clock or
// time zone set by hand, or a machine that slept, is noticed within a minute.
constexpr DWORD DailyLookMs = 60000;

kvd::CivilTime Civil(const SYSTEMTIME& t) {
    kvd::CivilTime c;
    c.Year = t.wYear;
    c.Month = t.wMonth;
    c.Day = t.wDay;
    c.Hour = t.wHour;
    c.Minute = t.wMinute;
    c.Second = t.wSecond;
    c.Millisecond = t.wMilliseconds;
    return c;
}

LONGLONG Ticks(const SYSTEMTIME& t) {
    FILETIME f{};
    if (!SystemTimeToFileTime(&t, &f)) return 0;
    return LONGLONG((ULONGLONG(f.dwHighDateTime) << 32) | f.dwLowDateTime);
}

// Minutes that local lies ahead of utc.
int OffsetMinutes(const SYSTEMTIME& local, const SYSTEMTIME& utc) {
    return int((Ticks(local) - Ticks(utc)) / 600000000LL);
}

// Milliseconds until the next local midnight, by the time zone's rules for that day.
DWORD MsToMidnight() {
    SYSTEMTIME utc{}, local{};
    GetSystemTime(&utc);
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return DailyLookMs;
    const kvd::CivilTime midnight = kvd::NextMidnight(Civil(local));
    SYSTEMTIME m{};
    m.wYear = WORD(midnight.Year);
    m.wMonth = WORD(midnight.Month);
    m.wDay = WORD(midnight.Day);
    SYSTEMTIME mUtc{};
    const int offsetNow = OffsetMinutes(local, utc);
    const int offsetThen =
        TzSpecificLocalTimeToSystemTime(nullptr, &m, &mUtc) ? OffsetMinutes(m, mUtc) : offsetNow;
    const std::uint64_t ms = kvd::MsUntilNextMidnight(Civil(local), offsetNow, offsetThen);
    return ms < DailyLookMs ? DWORD(ms) : DailyLookMs;
}

kvd::CivilTime Today() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return Civil(now);
}

// Whether the log holds more than a rotation header and was last written before today.
bool DueByDay(const std::wstring& path, const kvd::CivilTime& today) {
    if (path.empty()) return false;
    kvd::FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    FILE_STANDARD_INFO info{};
    FILETIME written{};
    if (!file || !StandardInfo(file.get(), info) || info.Directory ||
        !GetFileTime(file.get(), nullptr, nullptr, &written))
        return false;
    if (info.EndOfFile.QuadPart == 0) return false;
    // A file that rotation made and nothing was written to since stays: rotating it would
    // only push older days out of the files kept.
    const std::string header = ToAnsi(RotationHeader(path, RotationSuffix(2000, 1, 1, 0, 0, 0)));
    if (info.EndOfFile.QuadPart == LONGLONG(header.size())) {
        std::string start(16, '\0');
        DWORD read = 0;
        if (ReadFile(file.get(), &start[0], DWORD(start.size()), &read, nullptr) && read > 0 &&
            header.compare(0, read, start, 0, read) == 0)
            return false;
    }
    SYSTEMTIME utc{}, local{};
    if (!FileTimeToSystemTime(&written, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return false;
    return kvd::DailyRotationDue(Civil(local), today);
}

// Once a day for each log, under its locks: rotates it when it is due by the day. A rename
// that fails leaves the day unchecked, to be tried again at the next look.
void RotateDaily(LogTarget& t, const kvd::CivilTime& today) {
    std::wstring notice;
    {
        std::lock_guard<std::mutex> writers(t.Writers);
        if (!kvd::DailyRotationDue(t.DailyChecked, today)) return;
        // A rename that failed a moment ago waits out its second, as by size, rather than
        // being tried again for every entry.
        const ULONGLONG now = GetTickCount64();
        if (now < t.RotationRetryAt) return;
        Lock lock = TakeLock(t, notice);
        if (lock == Lock::Dropped) lock = TakeLock(t, notice);
        if (lock != Lock::Dropped) {
            if (!DueByDay(t.Path, today) || RotateIfDue(t.Path, 0, 1) != Rotation::Failed)
                t.DailyChecked = today;
            else
                t.RotationRetryAt = now + RotationRetryMs;
        }
        if (lock == Lock::Held) ReleaseMutex(t.Mutex);
    }
    if (!notice.empty()) WriteLogEntries(LogKind::Wrapper, {notice});
}

}  // namespace

void StartDailyLogs() {
    DailyLogs = true;
    DailyLogsDue();
}

DWORD DailyLogsDue() {
    if (!DailyLogs) return INFINITE;
    const kvd::CivilTime today = Today();
    for (LogTarget* t : {&ErrLog, &OutLog, &WrapperLog}) RotateDaily(*t, today);
    return MsToMidnight();
}
