// The process runner: hidden child in its own console, pipes read line by line.
#include "ProcessRunner.h"

#include <process.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "LineSplitter.h"
#include "LogFiles.h"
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
};

void Deliver(const ReaderContext& ctx, const std::vector<std::wstring>& lines) {
    if (lines.empty()) return;
    if (ctx.Sink == OutputSink::Logs) {
        WriteLogEntries(ctx.IsError ? LogKind::Err : LogKind::Out, lines);
        return;
    }
    FILE* stream = ctx.IsError ? stderr : stdout;
    for (const std::wstring& line : lines) std::fwprintf(stream, L"%ls\n", line.c_str());
    std::fflush(stream);
}

std::wstring FromAnsi(const char* bytes, size_t count, UINT codePage) {
    if (count == 0) return std::wstring();
    // One byte never gives more than one UTF-16 unit in an ANSI code page.
    std::wstring out(count, L'\0');
    const int n = MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(count), &out[0],
                                      static_cast<int>(count));
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

unsigned __stdcall PipeReaderThread(void* param) {
    const ReaderContext& ctx = *static_cast<const ReaderContext*>(param);
    // Lead bytes of the thread's code page: a double-byte character split between two
    // reads is carried over whole instead of being converted in halves.
    const UINT codePage = ThreadAnsiCodePage();
    CPINFO cp{};
    bool isLead[256] = {};
    if (GetCPInfo(codePage, &cp) && cp.MaxCharSize > 1) {
        for (int i = 0; i + 1 < MAX_LEADBYTES && (cp.LeadByte[i] || cp.LeadByte[i + 1]); i += 2)
            for (unsigned b = cp.LeadByte[i]; b <= cp.LeadByte[i + 1]; ++b) isLead[b] = true;
    }

    std::vector<char> buffer(ReadChunk + 1);
    size_t carried = 0;
    LineSplitter splitter;
    std::vector<std::wstring> lines;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(ctx.Pipe, buffer.data() + carried, static_cast<DWORD>(ReadChunk - carried),
                      &got, nullptr) ||
            got == 0)
            break;
        // What is already waiting in the pipe joins this read instead of the next one.
        DWORD waiting = 0;
        while (carried + got < ReadChunk &&
               PeekNamedPipe(ctx.Pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
            DWORD more = 0;
            const DWORD room = static_cast<DWORD>(ReadChunk - carried - got);
            if (!ReadFile(ctx.Pipe, buffer.data() + carried + got, waiting < room ? waiting : room,
                          &more, nullptr) ||
                more == 0)
                break;
            got += more;
        }
        const size_t have = carried + got;
        const size_t complete = CompleteCharsLength(buffer.data(), have, isLead);
        lines.clear();
        splitter.Feed(FromAnsi(buffer.data(), complete, codePage), lines);
        Deliver(ctx, lines);
        carried = have - complete;
        if (carried) buffer[0] = buffer[complete];
    }
    // Nothing the child wrote is lost: a last fragment without a line feed is a line.
    lines.clear();
    splitter.Feed(FromAnsi(buffer.data(), carried, codePage), lines);
    std::wstring fragment;
    if (splitter.Finish(fragment)) lines.push_back(std::move(fragment));
    Deliver(ctx, lines);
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

std::wstring SystemProgramPath(const wchar_t* fileName) {
    wchar_t dir[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return fileName;
    std::wstring path(dir, n);
    if (path.back() != L'\\') path += L'\\';
    return path + fileName;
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
        ReaderContext errCtx{pipes.ErrRead.get(), sink, true};
        ReaderContext outCtx{pipes.OutRead.get(), sink, false};
        kvd::Handle readers[2];
        readers[0].reset(reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, PipeReaderThread, &errCtx, 0, nullptr)));
        readers[1].reset(reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, PipeReaderThread, &outCtx, 0, nullptr)));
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
    if (!GetExitCodeProcess(child.process.get(), &result)) result = 0xFFFFFFFFu;
    if (slot) {
        std::lock_guard<std::mutex> hold(slot->Lock);
        slot->Process = nullptr;
    }
    return result;
}
