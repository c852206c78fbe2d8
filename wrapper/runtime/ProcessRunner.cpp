// The process runner: hidden child in its own console, pipes read line by line.
#include "runtime/ProcessRunner.h"

#include <process.h>

#include <cstring>
#include <memory>
#include <vector>

#include "exit_code.h"
#include "runtime/ConsoleOutput.h"
#include "runtime/LineSplitter.h"
#include "runtime/LogFiles.h"
#include "win/unique_handle.h"

namespace {

// Bytes taken per read: a read takes what the pipe holds, up to this much, and all its
// lines go to the log under one hold of its mutex.
constexpr DWORD ReadChunk = 1024 * 1024;
// Room for a busy server to write ahead while the previous read goes to the log, so that
// reads come in large pieces; the default pipe keeps reads small and the log opens many.
constexpr DWORD OutputPipeSize = 1024 * 1024;

struct ReaderContext {
    HANDLE Pipe = nullptr;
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
        if (count == 0) return 0;
        // One byte never gives more than one UTF-16 unit in an ANSI code page.
        if (count > wideSize_) {
            wide_.reset(new wchar_t[count]);
            wideSize_ = count;
        }
        const int n = MultiByteToWideChar(ctx_.CodePage, 0, bytes, static_cast<int>(count),
                                          wide_.get(), static_cast<int>(count));
        return static_cast<size_t>(n > 0 ? n : 0);
    }
    const wchar_t* Wide() const { return wide_.get(); }

private:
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

unsigned __stdcall PipeReaderThread(void* param) {
    const ReaderContext& ctx = *static_cast<const ReaderContext*>(param);
    // A character split between two reads is carried over whole instead of being
    // converted in halves: the lead bytes of a double-byte code page, a UTF-8 sequence.
    const UINT codePage = ctx.CodePage;
    const bool utf8 = codePage == CP_UTF8;
    CPINFO cp{};
    bool isLead[256] = {};
    bool doubleByte = false;
    if (!utf8 && GetCPInfo(codePage, &cp) && cp.MaxCharSize > 1) {
        for (int i = 0; i + 1 < MAX_LEADBYTES && (cp.LeadByte[i] || cp.LeadByte[i + 1]); i += 2)
            for (unsigned b = cp.LeadByte[i]; b <= cp.LeadByte[i + 1]; ++b)
                isLead[b] = doubleByte = true;
    }
    // The logs are written in the code page of this thread, which reads the same bytes.
    const UINT logCodePage = ctx.Sink == OutputSink::Logs ? ThreadAnsiCodePage() : codePage;
    const bool asItCame = logCodePage == codePage && AsciiIsItself(codePage);

    // Allocated, not filled: only the pages a read reaches are ever touched.
    std::unique_ptr<char[]> buffer(new char[ReadChunk]);
    size_t carried = 0;
    LineSplitter splitter;
    LineSink sink(ctx, logCodePage);
    std::vector<std::wstring> lines;
    // Hands over the complete characters of bytes[0, count): as they are when they are
    // all below 0x80, else converted.
    auto feed = [&](const char* bytes, size_t count) {
        if (asItCame && IsAscii(bytes, count)) {
            splitter.FeedAscii(
                bytes, count, [&](size_t offset, size_t size) { sink.Bytes(bytes, offset, size); },
                [&](const std::wstring& line) { sink.Text(line); });
            return;
        }
        lines.clear();
        const size_t chars = sink.FromAnsi(bytes, count);
        splitter.Feed(sink.Wide(), chars, lines);
        for (const std::wstring& line : lines) sink.Text(line);
    };
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(ctx.Pipe, buffer.get() + carried, static_cast<DWORD>(ReadChunk - carried),
                      &got, nullptr) ||
            got == 0)
            break;
        // What is already waiting in the pipe joins this read instead of the next one.
        DWORD waiting = 0;
        while (carried + got < ReadChunk &&
               PeekNamedPipe(ctx.Pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
            DWORD more = 0;
            const DWORD room = static_cast<DWORD>(ReadChunk - carried - got);
            if (!ReadFile(ctx.Pipe, buffer.get() + carried + got, waiting < room ? waiting : room,
                          &more, nullptr) ||
                more == 0)
                break;
            got += more;
        }
        const size_t have = carried + got;
        // Only a byte of 0x80 or above can begin a character that the read cut short.
        size_t complete = have;
        if ((utf8 || doubleByte) && !IsAscii(buffer.get(), have))
            complete = utf8 ? CompleteUtf8Length(buffer.get(), have)
                            : CompleteCharsLength(buffer.get(), have, isLead);
        feed(buffer.get(), complete);
        sink.Deliver();
        carried = have - complete;
        if (carried) std::memmove(buffer.get(), buffer.get() + complete, carried);
    }
    // Nothing the child wrote is lost: a last fragment without a line feed is a line.
    feed(buffer.get(), carried);
    std::wstring fragment;
    if (splitter.Finish(fragment)) sink.Text(fragment);
    sink.Deliver();
    return 0;
}

kvd::Handle DuplicateLocal(kvd::Handle& inheritable) {
    HANDLE copy = nullptr;
    if (inheritable && !DuplicateHandle(GetCurrentProcess(), inheritable.get(), GetCurrentProcess(),
                                        &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        copy = nullptr;
    inheritable.reset();
    return kvd::Handle(copy);
}

struct Pipes {
    kvd::Handle OutRead, ErrRead, InWrite;   // the wrapper's ends, not inheritable
    kvd::Handle OutWrite, ErrWrite, InRead;  // the child's ends, inheritable

    void Create() {
        SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        kvd::Handle outRead, errRead, inWrite;
        // A pipe that cannot be made leaves that standard handle of the child invalid.
        if (!CreatePipe(outRead.put(), OutWrite.put(), &sa, OutputPipeSize)) outRead.reset();
        if (!CreatePipe(errRead.put(), ErrWrite.put(), &sa, OutputPipeSize)) errRead.reset();
        if (!CreatePipe(InRead.put(), inWrite.put(), &sa, 0)) inWrite.reset();
        OutRead = DuplicateLocal(outRead);
        ErrRead = DuplicateLocal(errRead);
        InWrite = DuplicateLocal(inWrite);
    }
};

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

// Creates the child hidden in a console of its own, in the slot's job if there is one,
// and publishes it; the creation error when it could not be made.
DWORD CreateChild(const wchar_t* applicationName, const std::wstring& commandLine,
                  const wchar_t* workingDirectory, ProcessSlot* slot, const Pipes* pipes,
                  kvd::ProcessHandles& child) {
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si.StartupInfo;
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    DWORD flags = CREATE_NEW_CONSOLE;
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
    const HANDLE job = slot ? slot->Job : nullptr;
    if (job) flags |= CREATE_SUSPENDED;

    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    PROCESS_INFORMATION pi{};
    DWORD result = 0;
    if (CreateProcessW(applicationName, writable.data(), nullptr, nullptr, inherit, flags, nullptr,
                       workingDirectory, &si.StartupInfo, &pi)) {
        child = kvd::ProcessHandles::From(pi);
        if (job) {
            // Outside the job (the system refused it) it still runs, as without one.
            AssignProcessToJobObject(job, child.process.get());
            ResumeThread(child.thread.get());
        }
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

DWORD RunProcess(const wchar_t* applicationName, const std::wstring& commandLine,
                 const wchar_t* workingDirectory, ProcessSlot* slot, bool capture,
                 OutputSink sink) {
    Pipes pipes;
    if (capture) pipes.Create();

    kvd::ProcessHandles child;
    DWORD result = CreateChild(applicationName, commandLine, workingDirectory, slot,
                               capture ? &pipes : nullptr, child);

    // The pipes report end of data only once no write end is left open here.
    pipes.OutWrite.reset();
    pipes.ErrWrite.reset();
    pipes.InRead.reset();
    if (!child.process) return result;

    if (capture) {
        // The server writes in the ANSI code page; sc.exe, a console program, in the OEM one.
        const UINT codePage = sink == OutputSink::Console ? GetOEMCP() : ThreadAnsiCodePage();
        ReaderContext errCtx{pipes.ErrRead.get(), sink, true, codePage};
        ReaderContext outCtx{pipes.OutRead.get(), sink, false, codePage};
        kvd::Handle readers[2];
        readers[0].reset(reinterpret_cast<HANDLE>(_beginthreadex(
            nullptr, ThreadStackReserve, PipeReaderThread, &errCtx, ThreadStackFlags, nullptr)));
        readers[1].reset(reinterpret_cast<HANDLE>(_beginthreadex(
            nullptr, ThreadStackReserve, PipeReaderThread, &outCtx, ThreadStackFlags, nullptr)));
        // A reader that could not start runs here, so its pipe is still drained.
        if (!readers[0]) PipeReaderThread(&errCtx);
        if (!readers[1]) PipeReaderThread(&outCtx);
        HANDLE running[2];
        DWORD count = 0;
        for (kvd::Handle& r : readers)
            if (r) running[count++] = r.get();
        if (count) WaitForMultipleObjects(count, running, TRUE, INFINITE);
    }

    WaitForSingleObject(child.process.get(), INFINITE);
    if (!GetExitCodeProcess(child.process.get(), &result)) result = kvd::NoExitCode;
    if (slot) {
        std::lock_guard<std::mutex> hold(slot->Lock);
        slot->Process = nullptr;
    }
    return result;
}

DWORD StartProcess(const wchar_t* applicationName, const std::wstring& commandLine,
                   const wchar_t* workingDirectory, ProcessSlot* slot, kvd::ProcessHandles& child) {
    return CreateChild(applicationName, commandLine, workingDirectory, slot, nullptr, child);
}
