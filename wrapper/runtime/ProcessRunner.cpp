// The process runner: hidden child in its own console, pipes read line by line.
#include "runtime/ProcessRunner.h"

#include <ntsecapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "exit_code.h"
#include "runtime/ConsoleOutput.h"
#include "runtime/LineSplitter.h"
#include "runtime/LogFiles.h"
#include "win/system_message.h"
#include "win/unique_handle.h"

namespace {

// Bytes taken per read: a read takes what the pipe holds, up to this much, and all its
// lines go to the log under one hold of its mutex.
constexpr DWORD ReadChunk = 1024 * 1024;
// Room for a busy server to write ahead while the previous read goes to the log, so that
// reads come in large pieces; the default pipe keeps reads small and the log opens many.
constexpr DWORD OutputPipeSize = 1024 * 1024;

struct ReaderContext {
    HANDLE Pipe = nullptr;   // the wrapper's overlapped end; null: none
    HANDLE Event = nullptr;  // signalled when a read of it completes
    OutputSink Sink = OutputSink::Logs;
    bool IsError = false;
    UINT CodePage = CP_ACP;  // of the bytes the child writes
};

// Where the lines of one read go: the console takes them as wide text; the logs take their
// bytes, in the code page the log is written in, so that text the pipe brought in that code
// page reaches the file as it came.
class LineSink {
public:
    LineSink(const ReaderContext& ctx, UINT codePage) : ctx_(ctx), codePage_(codePage) {}

    // A line of the bytes of the current read.
    void Bytes(const char* read, size_t offset, size_t size) {
        if (ctx_.Sink == OutputSink::Console) {
            const size_t n = FromAnsi(read + offset, size);
            Text(std::wstring(wide_.get(), n));
            return;
        }
        pieces_.push_back(Piece{read + offset, false, size});
    }
    void Text(const std::wstring& line) {
        if (ctx_.Sink == OutputSink::Console) {
            console_ += line;
            console_ += L'\n';
            return;
        }
        const size_t before = converted_.size();
        AppendInCodePage(converted_, line, codePage_);
        pieces_.push_back(Piece{nullptr, true, converted_.size() - before});
    }
    // The lines so far, to their log or console, in order.
    void Deliver() {
        if (ctx_.Sink == OutputSink::Console) {
            if (!console_.empty())
                WriteConsoleText(ctx_.IsError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, console_);
            console_.clear();
            return;
        }
        if (pieces_.empty()) return;
        // Converted lines lie one after the other, and only now does their buffer keep still.
        lines_.clear();
        size_t next = 0;
        for (const Piece& p : pieces_) {
            lines_.push_back(LogLine{p.Converted ? converted_.data() + next : p.Data, p.Size});
            if (p.Converted) next += p.Size;
        }
        WriteLogLines(ctx_.IsError ? LogKind::Err : LogKind::Out, lines_);
        pieces_.clear();
        converted_.clear();
        // A line far beyond the usual size does not keep its buffer for the life of the server.
        if (converted_.capacity() > (std::size_t(1) << 20)) std::string().swap(converted_);
    }

    // Converts the bytes from the pipe's code page into Wide(), a buffer kept from read to
    // read and never filled in advance; the number of characters.
    size_t FromAnsi(const char* bytes, size_t count) {
        Reserve(count);
        return Convert(bytes, count, 0);
    }
    // The same in a double-byte code page, piece by piece, so that no character takes a
    // line feed or carriage return as its second byte.
    size_t FromDoubleByte(const char* bytes, size_t count, const bool (&isLead)[256]) {
        Reserve(count);
        size_t n = 0;
        while (count > 0) {
            const size_t piece = DoubleBytePieceLength(bytes, count, isLead);
            n += Convert(bytes, piece, n);
            bytes += piece;
            count -= piece;
        }
        return n;
    }
    const wchar_t* Wide() const { return wide_.get(); }

private:
    // One byte never gives more than one UTF-16 unit in an ANSI code page.
    void Reserve(size_t count) {
        if (count <= wideSize_) return;
        wide_.reset(new wchar_t[count]);
        wideSize_ = count;
    }
    // Converts bytes into Wide() from offset at on; the number of characters.
    size_t Convert(const char* bytes, size_t count, size_t at) {
        if (count == 0) return 0;
        const int n = MultiByteToWideChar(ctx_.CodePage, 0, bytes, static_cast<int>(count),
                                          wide_.get() + at, static_cast<int>(count));
        return static_cast<size_t>(n > 0 ? n : 0);
    }

    struct Piece {
        const char* Data;  // in the read, unless Converted
        bool Converted;
        size_t Size;
    };
    const ReaderContext& ctx_;
    const UINT codePage_;  // of the logs, as their writer converts text
    std::vector<Piece> pieces_;
    std::string converted_;
    std::vector<LogLine> lines_;
    std::wstring console_;
    std::unique_ptr<wchar_t[]> wide_;
    size_t wideSize_ = 0;
};

// Whether the bytes below 0x80 stand for themselves in the code page both ways, so that
// a read of nothing else reaches the log as it came, unconverted. True of every ANSI code
// page; asked, not assumed.
bool AsciiIsItself(UINT codePage) {
    char bytes[128];
    for (int i = 0; i < 128; ++i) bytes[i] = static_cast<char>(i);
    wchar_t wide[128];
    if (MultiByteToWideChar(codePage, 0, bytes, 128, wide, 128) != 128) return false;
    for (int i = 0; i < 128; ++i)
        if (wide[i] != static_cast<wchar_t>(i)) return false;
    char back[128];
    return WideCharToMultiByte(codePage, 0, wide, 128, back, 128, nullptr, nullptr) == 128 &&
           std::memcmp(back, bytes, sizeof bytes) == 0;
}

// One captured stream: its bytes come in reads, its lines go to its sink in order.
class StreamReader {
public:
    explicit StreamReader(const ReaderContext& ctx)
        : ctx_(ctx),
          codePage_(ctx.CodePage),
          utf8_(codePage_ == CP_UTF8),
          // The logs are written in the code page of this thread, which reads the same bytes.
          logCodePage_(ctx.Sink == OutputSink::Logs ? ThreadAnsiCodePage() : codePage_),
          asItCame_(logCodePage_ == codePage_ && AsciiIsItself(codePage_)),
          // Allocated, not filled: only the pages a read reaches are ever touched.
          buffer_(new char[ReadChunk]),
          sink_(ctx, logCodePage_) {
        // A character split between two reads is carried over whole instead of being
        // converted in halves: the lead bytes of a double-byte code page, a UTF-8 sequence.
        CPINFO cp{};
        if (!utf8_ && GetCPInfo(codePage_, &cp) && cp.MaxCharSize > 1) {
            for (int i = 0; i + 1 < MAX_LEADBYTES && (cp.LeadByte[i] || cp.LeadByte[i + 1]); i += 2)
                for (unsigned b = cp.LeadByte[i]; b <= cp.LeadByte[i + 1]; ++b)
                    isLead_[b] = doubleByte_ = true;
        }
    }

    HANDLE Pipe() const { return ctx_.Pipe; }
    // Where the next read goes, and how much it may take.
    char* Room() { return buffer_.get() + have_; }
    DWORD RoomSize() const { return static_cast<DWORD>(ReadChunk - have_); }
    // got bytes have arrived in Room(); more may follow before Deliver.
    void Took(DWORD got) { have_ += got; }
    // Every complete line of the reads so far to the sink, before the next read.
    void Deliver() {
        // Only a byte of 0x80 or above can begin a character that the read cut short.
        size_t complete = have_;
        if ((utf8_ || doubleByte_) && !IsAscii(buffer_.get(), have_))
            complete = utf8_ ? CompleteUtf8Length(buffer_.get(), have_)
                             : CompleteCharsLength(buffer_.get(), have_, isLead_);
        Feed(buffer_.get(), complete);
        sink_.Deliver();
        have_ -= complete;
        if (have_) std::memmove(buffer_.get(), buffer_.get() + complete, have_);
    }
    // At end of data. Nothing the child wrote is lost: a last fragment without a line
    // feed is a line.
    void Finish() {
        Feed(buffer_.get(), have_);
        have_ = 0;
        std::wstring fragment;
        if (splitter_.Finish(fragment)) sink_.Text(fragment);
        sink_.Deliver();
    }

private:
    // Hands over the complete characters of bytes[0, count): as they are when they are
    // all below 0x80, else converted.
    void Feed(const char* bytes, size_t count) {
        if (asItCame_ && IsAscii(bytes, count)) {
            splitter_.FeedAscii(
                bytes, count, [&](size_t offset, size_t size) { sink_.Bytes(bytes, offset, size); },
                [&](const std::wstring& line) { sink_.Text(line); });
            return;
        }
        lines_.clear();
        const size_t chars =
            doubleByte_ ? sink_.FromDoubleByte(bytes, count, isLead_) : sink_.FromAnsi(bytes, count);
        splitter_.Feed(sink_.Wide(), chars, lines_);
        for (const std::wstring& line : lines_) sink_.Text(line);
    }

    const ReaderContext& ctx_;
    const UINT codePage_;
    const bool utf8_;
    const UINT logCodePage_;
    const bool asItCame_;
    bool isLead_[256] = {};
    bool doubleByte_ = false;
    std::unique_ptr<char[]> buffer_;
    size_t have_ = 0;  // bytes in buffer_: a character cut short, then the reads
    LineSplitter splitter_;
    LineSink sink_;
    std::vector<std::wstring> lines_;
};

// A stream's read in flight on the wrapper's overlapped end of its pipe.
struct PendingRead {
    StreamReader* Reader = nullptr;
    HANDLE Event = nullptr;
    OVERLAPPED Overlapped{};
    bool Busy = false;  // a read is in flight
    bool Ended = false;

    // Starts the next read; at end of data (every write end closed) the stream has ended.
    void Start() {
        Overlapped = OVERLAPPED{};
        Overlapped.hEvent = Event;
        Busy = ReadFile(Reader->Pipe(), Reader->Room(), Reader->RoomSize(), nullptr,
                        &Overlapped) != FALSE ||
               GetLastError() == ERROR_IO_PENDING;
        if (!Busy) End();
    }
    // The read has completed: its bytes, and what is already waiting in the pipe besides,
    // go to the sink before the next read starts.
    void Completed() {
        DWORD got = 0;
        Busy = false;
        if (!GetOverlappedResult(Reader->Pipe(), &Overlapped, &got, FALSE) || got == 0) {
            End();
            return;
        }
        Reader->Took(got);
        DWORD waiting = 0;
        while (Reader->RoomSize() > 0 &&
               PeekNamedPipe(Reader->Pipe(), nullptr, 0, nullptr, &waiting, nullptr) &&
               waiting > 0) {
            Overlapped = OVERLAPPED{};
            Overlapped.hEvent = Event;
            DWORD more = 0;
            const DWORD room = Reader->RoomSize();
            if (!ReadFile(Reader->Pipe(), Reader->Room(), waiting < room ? waiting : room,
                          nullptr, &Overlapped) &&
                GetLastError() != ERROR_IO_PENDING)
                break;
            // The bytes are there, so this wait is for a copy, not for the child.
            if (!GetOverlappedResult(Reader->Pipe(), &Overlapped, &more, TRUE) || more == 0)
                break;
            Reader->Took(more);
        }
        Reader->Deliver();
        Start();
    }
    void End() {
        Ended = true;
        Reader->Finish();
    }
    // Gives up a read in flight and waits until the system no longer writes its buffer.
    void Abandon() {
        if (!Busy) return;
        DWORD got = 0;
        CancelIoEx(Reader->Pipe(), &Overlapped);
        GetOverlappedResult(Reader->Pipe(), &Overlapped, &got, TRUE);
        Busy = false;
    }
};

// The child's end as the run notices it: its exit code, and when it came.
struct ChildEnd {
    bool Ended = false;
    DWORD ExitCode = kvd::NoExitCode;
    ULONGLONG At = 0;

    void Note(HANDLE child, HANDLE job) {
        Ended = true;
        At = GetTickCount64();
        if (!GetExitCodeProcess(child, &ExitCode)) ExitCode = kvd::NoExitCode;
        // Its tree goes with it; what it wrote before is still read to the end.
        if (job) TerminateJobObject(job, 0);
    }
};

// The run's wake as the serving loop keeps it: when Due is next owed.
class WakeTimer {
public:
    explicit WakeTimer(const RunWake& wake) : Wake(wake) {
        if (Wake.Due) Call();
    }
    // The event to wait for; null without a wake.
    HANDLE Event() const { return Wake.Due ? Wake.Event : nullptr; }
    // Milliseconds until Due is owed; 0: now.
    DWORD DueIn() const {
        if (!Wake.Due || Next == Never) return INFINITE;
        const ULONGLONG now = GetTickCount64();
        return Next > now ? DWORD(Next - now) : 0;
    }
    void Call() {
        const DWORD in = Wake.Due();
        Next = in == INFINITE ? Never : GetTickCount64() + in;
    }

private:
    static constexpr ULONGLONG Never = ~ULONGLONG(0);
    const RunWake& Wake;
    ULONGLONG Next = Never;
};

// Serves both captured streams on the calling thread until the child has ended and every
// holder of their write ends has closed them: each stream's lines go out in order, the two
// streams independently. The child's end is noticed when it happens: its job (with the
// processes that still hold the pipes) is ended then, and when the output of a run to the
// logs stays held all the same, the wrapper log says so. Returns the child's exit code.
DWORD ServeChild(const ReaderContext& errCtx, const ReaderContext& outCtx, HANDLE child,
                 const ChildSetup& setup) {
    StreamReader err(errCtx), out(outCtx);
    PendingRead reads[2];
    reads[0].Reader = &err;
    reads[1].Reader = &out;
    reads[0].Event = errCtx.Event;
    reads[1].Event = outCtx.Event;
    for (PendingRead& r : reads) {
        if (!r.Reader->Pipe())
            r.End();  // a pipe that could not be made brings nothing
        else
            r.Start();
    }
    ChildEnd end;
    WakeTimer wake(setup.Wake);
    bool heldTold = errCtx.Sink != OutputSink::Logs;
    for (;;) {
        if (end.Ended && !reads[0].Busy && !reads[1].Busy) break;
        // What is due is done before the next wait, however busy the pipes.
        DWORD timeout = wake.DueIn();
        if (timeout == 0) {
            wake.Call();
            continue;
        }
        if (end.Ended && !heldTold) {
            const ULONGLONG since = GetTickCount64() - end.At;
            if (since >= HeldNoticeMs) {
                heldTold = true;
                wchar_t text[160];
                std::swprintf(text, sizeof text / sizeof text[0],
                              L"Server process ended with exit code %lu, but its output is "
                              L"still held open by other processes; it is captured until they "
                              L"close it.",
                              static_cast<unsigned long>(end.ExitCode));
                WriteWrapperLog(text);
                continue;
            }
            timeout = std::min(timeout, DWORD(HeldNoticeMs - since));
        }
        // The child and the wake come before the pipes, for the first signalled handle is
        // the one reported: a busy output never holds back a request or the end.
        enum class Source { Child, Wake, Read };
        HANDLE handles[4];
        Source sources[4];
        PendingRead* readOf[4] = {};
        DWORD count = 0;
        const auto add = [&](HANDLE h, Source what, PendingRead* read) {
            handles[count] = h;
            sources[count] = what;
            readOf[count++] = read;
        };
        if (!end.Ended) add(child, Source::Child, nullptr);
        if (wake.Event()) add(wake.Event(), Source::Wake, nullptr);
        for (PendingRead& r : reads)
            if (r.Busy) add(r.Event, Source::Read, &r);
        const DWORD wait = WaitForMultipleObjects(count, handles, FALSE, timeout);
        if (wait == WAIT_TIMEOUT) continue;  // the wake or the held notice, taken above
        if (wait >= WAIT_OBJECT_0 + count) {
            // Only a broken handle gets here: stop reading rather than spin.
            for (PendingRead& r : reads)
                if (r.Busy) {
                    r.Abandon();
                    r.End();
                }
            if (!end.Ended) {
                WaitForSingleObject(child, INFINITE);
                end.Note(child, setup.Job);
            }
            break;
        }
        const DWORD index = wait - WAIT_OBJECT_0;
        switch (sources[index]) {
            case Source::Child:
                end.Note(child, setup.Job);
                break;
            case Source::Wake:
                wake.Call();
                break;
            case Source::Read:
                readOf[index]->Completed();
                // The other stream's read may have completed meanwhile; it is taken next
                // round either way, and WaitForMultipleObjects favours the first: take it now.
                if (index + 1 < count && readOf[index + 1] && readOf[index + 1]->Busy &&
                    WaitForSingleObject(readOf[index + 1]->Event, 0) == WAIT_OBJECT_0)
                    readOf[index + 1]->Completed();
                break;
        }
    }
    return end.ExitCode;
}

kvd::FileHandle DuplicateLocal(kvd::FileHandle& inheritable) {
    HANDLE copy = nullptr;
    if (inheritable && !DuplicateHandle(GetCurrentProcess(), inheritable.get(), GetCurrentProcess(),
                                        &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        copy = nullptr;
    inheritable.reset();
    return kvd::FileHandle(copy);
}

// \\.\pipe\VelmoraServiceWrapper. and 128 bits from the system's generator, so that no
// other process can take the name first; false (with GetLastError) when it gave none.
bool NewPipeName(std::wstring& name) {
    unsigned char bits[16];
    SetLastError(0);
    if (!RtlGenRandom(bits, sizeof bits)) {
        if (!GetLastError()) SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    static const wchar_t digits[] = L"0123456789abcdef";
    name = L"\\\\.\\pipe\\VelmoraServiceWrapper.";
    for (unsigned char b : bits) {
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    return true;
}

// An output pipe whose end in the wrapper is read overlapped, so that one thread serves
// both streams, while the child gets a plain synchronous write end (inheritable), as from
// an anonymous pipe. The one instance must be ours from the start: a pipe of that name
// already there, or a client that came first, fails it, and a new name is tried.
DWORD CreateOutputPipe(kvd::FileHandle& read, kvd::FileHandle& write,
                       SECURITY_ATTRIBUTES& inheritable) {
    kvd::LocalMemory<> sd;
    if (!MakeOutputPipeSecurity(sd)) return GetLastError();
    SECURITY_ATTRIBUTES own{sizeof own, sd.get(), FALSE};
    SECURITY_ATTRIBUTES child = inheritable;
    child.lpSecurityDescriptor = sd.get();
    return UnderFreshName(NewPipeName, [&](const std::wstring& name) -> DWORD {
        read.reset(CreateNamedPipeW(name.c_str(),
                                    PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                        FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                        PIPE_REJECT_REMOTE_CLIENTS,
                                    1, 0, OutputPipeSize, 0, &own));
        if (!read) return GetLastError();
        write.reset(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &child,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (write) return 0;
        const DWORD error = GetLastError();
        read.reset();
        return error;
    });
}

struct Pipes {
    kvd::FileHandle OutRead, ErrRead, InWrite;   // the wrapper's ends, not inheritable
    kvd::FileHandle OutWrite, ErrWrite, InRead;  // the child's ends, inheritable

    // 0, or why the pipes could not be made: the child is then not run, for its output
    // would go nowhere.
    DWORD Create(bool nulInput) {
        SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        DWORD error = CreateOutputPipe(OutRead, OutWrite, sa);
        if (!error) error = CreateOutputPipe(ErrRead, ErrWrite, sa);
        if (error) return error;
        if (nulInput) {
            InRead.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            return InRead ? 0 : GetLastError();
        }
        kvd::FileHandle inWrite;
        if (!CreatePipe(InRead.put(), inWrite.put(), &sa, 0)) return GetLastError();
        InWrite = DuplicateLocal(inWrite);
        return InWrite ? 0 : GetLastError();
    }
};

// Says why a run did not happen where its output would have gone.
void Tell(OutputSink sink, const std::wstring& message) {
    if (sink == OutputSink::Logs)
        WriteWrapperLog(message);
    else
        WriteConsoleText(STD_ERROR_HANDLE, message + L"\n");
}

void TellPipeFailure(OutputSink sink, const std::wstring& commandLine, DWORD error) {
    const std::wstring reason = kvd::SystemMessage(error, kvd::MessageEnd::NoLineBreak);
    Tell(sink, L"Couldn't create the output pipes for \"" + commandLine + L"\" (error " +
                   std::to_wstring(error) + (reason.empty() ? L"" : L": " + reason) +
                   L"); it is not run.");
}

// The child's standard handles as the only handles it inherits: another child created
// at the same moment on another thread (a stop command beside the server) must not take
// this one's pipe ends along, or this runner would wait for that process too.
class InheritList {
public:
    explicit InheritList(const Pipes& pipes) {
        for (HANDLE h : {pipes.OutWrite.get(), pipes.ErrWrite.get(), pipes.InRead.get()})
            if (h) Handles[Count++] = h;
        if (!Count) return;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        Storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(Storage.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, Handles,
                                       Count * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list);
            return;
        }
        List = list;
    }
    ~InheritList() {
        if (List) DeleteProcThreadAttributeList(List);
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;

    bool Any() const { return Count != 0; }
    // Null when the list could not be made: the child then inherits as before.
    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return List; }

private:
    HANDLE Handles[3] = {};
    DWORD Count = 0;
    std::vector<unsigned char> Storage;
    LPPROC_THREAD_ATTRIBUTE_LIST List = nullptr;
};

// Creates the child hidden in a console of its own, in the setup's job if there is one,
// and publishes it; the creation error when it could not be made.
DWORD CreateChild(const wchar_t* applicationName, const std::wstring& commandLine,
                  const wchar_t* workingDirectory, ProcessSlot* slot, const Pipes* pipes,
                  const ChildSetup& setup, kvd::ProcessHandles& child) {
    const wchar_t* environment = setup.Environment;
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si.StartupInfo;
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    DWORD flags = CREATE_NEW_CONSOLE | setup.PriorityClass;
    BOOL inherit = FALSE;
    std::unique_ptr<InheritList> inherited;
    if (pipes) {
        si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        si.StartupInfo.hStdOutput = pipes->OutWrite.get();
        si.StartupInfo.hStdError = pipes->ErrWrite.get();
        si.StartupInfo.hStdInput = pipes->InRead.get();
        inherited.reset(new InheritList(*pipes));
        inherit = inherited->Any();
        if (inherited->Get()) {
            si.StartupInfo.cb = sizeof si;
            si.lpAttributeList = inherited->Get();
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
    }
    const HANDLE job = setup.Job;
    const bool suspended = job || setup.PriorityClass;
    if (suspended) flags |= CREATE_SUSPENDED;
    if (environment) flags |= CREATE_UNICODE_ENVIRONMENT;

    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    PROCESS_INFORMATION pi{};
    DWORD result = 0;
    if (CreateProcessW(applicationName, writable.data(), nullptr, nullptr, inherit, flags,
                       const_cast<wchar_t*>(environment), workingDirectory, &si.StartupInfo,
                       &pi)) {
        child = kvd::ProcessHandles::From(pi);
        // Set again before the child runs: some systems (Wine) ignore the creation flag.
        if (setup.PriorityClass) SetPriorityClass(child.process.get(), setup.PriorityClass);
        // Outside the job (the system refused it) it still runs, as without one.
        if (job) AssignProcessToJobObject(job, child.process.get());
        if (suspended) ResumeThread(child.thread.get());
    } else {
        result = GetLastError();
    }
    if (slot) {
        std::lock_guard<std::mutex> hold(slot->Lock);
        slot->Process = child.process.get();
    }
    return result;
}

}  // namespace

bool ProcessSlot::Terminate(UINT exitCode) {
    std::lock_guard<std::mutex> hold(Lock);
    if (!Process) return false;
    return TerminateProcess(Process, exitCode) != FALSE;
}

namespace {

// Clears the slot when the run is over, also when it ends early: declared after the
// child's handles, it acts before they are closed.
struct Unpublish {
    ProcessSlot* Slot;
    ~Unpublish() {
        if (!Slot) return;
        std::lock_guard<std::mutex> hold(Slot->Lock);
        Slot->Process = nullptr;
    }
};

}  // namespace

DWORD RunProcess(const wchar_t* applicationName, const std::wstring& commandLine,
                 const wchar_t* workingDirectory, ProcessSlot* slot, bool capture,
                 OutputSink sink, const ChildSetup& setup) {
    Pipes pipes;
    kvd::ProcessHandles child;
    const Unpublish unpublish{slot};
    if (capture) {
        const DWORD error = pipes.Create(setup.NulInput);
        if (error) {
            TellPipeFailure(sink, commandLine, error);
            return error;
        }
    }

    DWORD result = CreateChild(applicationName, commandLine, workingDirectory, slot,
                               capture ? &pipes : nullptr, setup, child);

    // The pipes report end of data only once no write end is left open here.
    pipes.OutWrite.reset();
    pipes.ErrWrite.reset();
    pipes.InRead.reset();
    if (!child.process) {
        // Its exit code would read like the error: the reason is said where it is seen.
        Tell(sink, StartFailureText(commandLine, result));
        return result;
    }

    if (capture) {
        // The server writes in the ANSI code page; sc.exe, a console program, in the OEM one.
        const UINT codePage = sink == OutputSink::Console ? GetOEMCP() : ThreadAnsiCodePage();
        kvd::Handle errDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        kvd::Handle outDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // A stream that cannot be waited for is closed: the child's writes to it then fail
        // instead of waiting for good.
        if (!errDone) pipes.ErrRead.reset();
        if (!outDone) pipes.OutRead.reset();
        const auto end = [](const kvd::FileHandle& h) { return h ? h.get() : nullptr; };
        ReaderContext errCtx{end(pipes.ErrRead), errDone.get(), sink, true, codePage};
        ReaderContext outCtx{end(pipes.OutRead), outDone.get(), sink, false, codePage};
        result = ServeChild(errCtx, outCtx, child.process.get(), setup);
        // Reads end when every write end is closed; should they have ended otherwise, a
        // child writing on gets an error rather than waiting for a reader for good.
        pipes.ErrRead.reset();
        pipes.OutRead.reset();
    } else {
        WaitForSingleObject(child.process.get(), INFINITE);
        if (!GetExitCodeProcess(child.process.get(), &result)) result = kvd::NoExitCode;
    }
    return result;
}

std::wstring StartFailureText(const std::wstring& commandLine, DWORD error) {
    std::wstring reason = kvd::ErrorText(error);
    // A text that names the program by its insert ("%1 is not a valid Win32 application")
    // gets the program that the line starts with.
    const size_t insert = reason.find(L"%1");
    if (insert != std::wstring::npos) {
        const bool quoted = !commandLine.empty() && commandLine[0] == L'"';
        const size_t end = commandLine.find(quoted ? L'"' : L' ', quoted ? 1 : 0);
        const size_t from = quoted ? 1 : 0;
        reason.replace(insert, 2,
                       commandLine.substr(from, end == std::wstring::npos ? end : end - from));
    }
    return L"Couldn't start \"" + commandLine + L"\": " + reason + L".";
}

DWORD StartProcess(const wchar_t* applicationName, const std::wstring& commandLine,
                   const wchar_t* workingDirectory, ProcessSlot* slot, kvd::ProcessHandles& child,
                   const ChildSetup& setup) {
    return CreateChild(applicationName, commandLine, workingDirectory, slot, nullptr, setup,
                       child);
}

bool MakeOutputPipeSecurity(kvd::LocalMemory<>& descriptor) {
    kvd::Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size ? size : 1);
    if (!GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return false;
    kvd::LocalMemory<wchar_t> sid;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, sid.put()))
        return false;
    // Protected, so that nothing is inherited from elsewhere.
    const std::wstring sddl =
        L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + std::wstring(sid.get()) + L")";
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                descriptor.put(), nullptr) != FALSE;
}

bool PipeNameTaken(DWORD error) {
    // The first instance is someone else's (5), or its one instance has a client already (231).
    return error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY;
}

DWORD UnderFreshName(const std::function<bool(std::wstring&)>& newName,
                     const std::function<DWORD(const std::wstring&)>& make) {
    DWORD error = 0;
    for (int attempt = 0; attempt < PipeNameAttempts; ++attempt) {
        std::wstring name;
        if (!newName(name)) return GetLastError() ? GetLastError() : DWORD(ERROR_GEN_FAILURE);
        error = make(name);
        if (!PipeNameTaken(error)) return error;
    }
    return error;
}
