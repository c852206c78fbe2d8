// The configuration reader process and the service's side of it: the program runs itself
// with the hidden argument, its standard output an anonymous pipe, and takes the loaded
// configuration from there.
#include "ConfigReader.h"

#include <cwchar>
#include <string>
#include <vector>

#include "ConfigRules.h"
#include "ConfigTransfer.h"
#include "ConsoleTexts.h"
#include "VelmoraService.h"
#include "win/unique_handle.h"
#include "win/write_all.h"

namespace {

// The texts of the record and the members they come from.
struct TextMember {
    std::wstring kvd::ConfigRecord::*Record;
    std::wstring VelmoraService::*Member;
};
const TextMember kTexts[] = {
    {&kvd::ConfigRecord::Error, &VelmoraService::ConfigError},
    {&kvd::ConfigRecord::ModuleDir, &VelmoraService::ModuleDir},
    {&kvd::ConfigRecord::ModuleName, &VelmoraService::ModuleName},
    {&kvd::ConfigRecord::ConfigPath, &VelmoraService::ConfigPath},
    {&kvd::ConfigRecord::LogDir, &VelmoraService::LogDir},
    {&kvd::ConfigRecord::ErrLogPath, &VelmoraService::ErrLogPath},
    {&kvd::ConfigRecord::OutLogPath, &VelmoraService::OutLogPath},
    {&kvd::ConfigRecord::WrapperLogPath, &VelmoraService::WrapperLogPath},
    {&kvd::ConfigRecord::Executable, &VelmoraService::Executable},
    {&kvd::ConfigRecord::CommandPrefix, &VelmoraService::CommandPrefix},
    {&kvd::ConfigRecord::StartArgument, &VelmoraService::StartArgument},
    {&kvd::ConfigRecord::StopArgument, &VelmoraService::StopArgument},
    {&kvd::ConfigRecord::PauseArgument, &VelmoraService::PauseArgument},
    {&kvd::ConfigRecord::ContinueArgument, &VelmoraService::ContinueArgument},
    {&kvd::ConfigRecord::DisplayName, &VelmoraService::DisplayName},
    {&kvd::ConfigRecord::Description, &VelmoraService::Description},
    {&kvd::ConfigRecord::Dependencies, &VelmoraService::Dependencies},
    {&kvd::ConfigRecord::WorkingDir, &VelmoraService::WorkingDir},
    {&kvd::ConfigRecord::ServiceAccount, &VelmoraService::ServiceAccount},
};

// Time the reader is given to end after it has answered, or after it was terminated.
constexpr DWORD ReaderExitWaitMs = 5000;
// How often the pipe is looked at while the reader is still loading.
constexpr DWORD PollMs = 2;

// The reader process, started with only the write end of the pipe as its standard
// output (and nothing as its other standard handles), without a console.
DWORD StartReader(const std::wstring& program, HANDLE pipeWrite, kvd::ProcessHandles& reader) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return GetLastError();
    HANDLE inherited[1] = {pipeWrite};
    DWORD result = 0;
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  sizeof inherited, nullptr, nullptr)) {
        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdOutput = pipeWrite;
        si.lpAttributeList = list;
        std::wstring commandLine = kvd::Quoted(program) + L" " + ConfigReaderArgument;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                           DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                           &si.StartupInfo, &pi))
            reader = kvd::ProcessHandles::From(pi);
        else
            result = GetLastError();
    } else {
        result = GetLastError();
    }
    DeleteProcThreadAttributeList(list);
    return result;
}

// Gives the reader graceMs to end by itself, then ends it by its handle.
void EndReader(const kvd::ProcessHandles& reader, DWORD graceMs) {
    if (WaitForSingleObject(reader.process.get(), graceMs) != WAIT_TIMEOUT) return;
    TerminateProcess(reader.process.get(), 1);
    WaitForSingleObject(reader.process.get(), ReaderExitWaitMs);
}

std::wstring ExitCodeText(const kvd::ProcessHandles& reader) {
    DWORD code = 0;
    if (!GetExitCodeProcess(reader.process.get(), &code)) return L"unknown";
    return std::to_wstring(code);
}

// Reads the reader's whole answer within the time left before deadline. False, with the
// reason, when it does not come: the reader hung, ended early or wrote something else.
bool ReceiveAnswer(HANDLE pipe, const kvd::ProcessHandles& reader, ULONGLONG deadline,
                   std::string& answer, std::wstring& reason) {
    answer.clear();
    size_t expected = 0;  // the whole message, once its header is in
    std::vector<char> chunk(65536);
    for (;;) {
        DWORD waiting = 0;
        const bool open = PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) != FALSE;
        if (waiting > 0) {
            // Never more than the message still needs, so a read never waits.
            size_t want =
                expected ? expected - answer.size() : kvd::ConfigHeaderSize - answer.size();
            if (want > waiting) want = waiting;
            if (want > chunk.size()) want = chunk.size();
            DWORD got = 0;
            if (!ReadFile(pipe, chunk.data(), DWORD(want), &got, nullptr) || got == 0) {
                reason =
                    L"reading its answer failed (error " + std::to_wstring(GetLastError()) + L")";
                return false;
            }
            answer.append(chunk.data(), got);
            if (!expected) {
                std::wstring malformed;
                if (!kvd::ConfigMessageSize(answer.data(), answer.size(), expected, malformed)) {
                    reason = L"its answer is malformed: " + malformed;
                    return false;
                }
            }
            if (expected && answer.size() == expected) return true;
            continue;
        }
        if (!open) {
            // The reader closed its end: it has ended, or will in a moment.
            WaitForSingleObject(reader.process.get(), ReaderExitWaitMs);
            reason = L"it ended (exit code " + ExitCodeText(reader) + L") before it had sent " +
                     (answer.empty() ? L"anything" : L"its whole answer");
            return false;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            reason = L"it did not answer within " + std::to_wstring(ConfigReaderTimeoutMs / 1000) +
                     L" seconds and was ended";
            return false;
        }
        // Wakes early when the reader ends; the pipe is looked at again before giving up.
        const ULONGLONG left = deadline - now;
        WaitForSingleObject(reader.process.get(), left < PollMs ? DWORD(left) : PollMs);
    }
}

}  // namespace

kvd::ConfigRecord VelmoraService::Record() const {
    kvd::ConfigRecord r;
    r.Loaded = ConfigLoaded;
    for (const TextMember& t : kTexts) r.*t.Record = this->*t.Member;
    r.ServiceName = ServiceName;
    for (const auto& entry : RotateLogs)
        r.RotateLogs.push_back(kvd::RotateLogRecord{entry->Path, entry->SizeCutoff});
    r.Extensions = Extensions;
    r.Environment = Environment;
    r.PasswordGiven = PasswordGiven;  // never the password itself
    return r;
}

void VelmoraService::Apply(const kvd::ConfigRecord& r) {
    for (const TextMember& t : kTexts) this->*t.Member = r.*t.Record;
    // The record's name fits: decoding refuses a longer one.
    const size_t n = r.ServiceName.size() < kvd::MaxServiceNameLength ? r.ServiceName.size()
                                                                      : kvd::MaxServiceNameLength;
    std::wmemcpy(ServiceName, r.ServiceName.c_str(), n);
    ServiceName[n] = L'\0';
    RotateLogs.clear();
    for (const kvd::RotateLogRecord& entry : r.RotateLogs) {
        auto e = std::make_unique<RotateLogEntry>();
        e->Path = entry.Path;
        e->SizeCutoff = entry.SizeCutoff;
        RotateLogs.push_back(std::move(e));
    }
    Extensions = r.Extensions;
    Environment = r.Environment;
    PasswordGiven = r.PasswordGiven;
    ConfigLoaded = r.Loaded;
}

bool ServeConfiguration(VelmoraService& service, int argc, wchar_t** argv, int& exitCode) {
    if (argc != 2 || std::wcscmp(argv[1], ConfigReaderArgument) != 0) return false;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // Typed at a console it is no command: the usage text answers it as any other word.
    if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_PIPE)
        return false;
    service.LoadConfiguration();
    exitCode = kvd::WriteAll(out, kvd::EncodeConfig(service.Record()), 65536) ? 0 : 1;
    return true;
}

void ReadConfigurationThroughReader(VelmoraService& service) {
    service.ConfigLoaded = false;
    auto fail = [&](const std::wstring& why) {
        service.ConfigError =
            L"Couldn't read the configuration through the reader process: " + why + L".";
    };
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // As the loader itself: a cut-off path would name some other program.
    if (length < 4 || length >= MAX_PATH) {
        service.ConfigError = L"Couldn't determine the program's own path.";
        return;
    }
    const std::wstring program(path, length);

    kvd::Handle pipeRead, pipeWrite;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(pipeRead.put(), pipeWrite.put(), &sa, 65536)) {
        fail(L"no pipe could be made (error " + std::to_wstring(GetLastError()) + L")");
        return;
    }
    // Only the reader's end is inherited, and only by the reader.
    SetHandleInformation(pipeRead.get(), HANDLE_FLAG_INHERIT, 0);
    const ULONGLONG deadline = GetTickCount64() + ConfigReaderTimeoutMs;
    kvd::ProcessHandles reader;
    const DWORD started = StartReader(program, pipeWrite.get(), reader);
    // The pipe reports a broken end once no write end is left open here.
    pipeWrite.reset();
    if (started != 0 || !reader.process) {
        fail(L"it could not be started from " + kvd::Quoted(program) + L" (error " +
             std::to_wstring(started) + L")");
        return;
    }
    reader.thread.reset();

    std::string answer;
    std::wstring why;
    const bool received = ReceiveAnswer(pipeRead.get(), reader, deadline, answer, why);
    EndReader(reader, received ? ReaderExitWaitMs : 0);
    if (!received) {
        fail(why);
        return;
    }
    kvd::ConfigRecord record;
    if (!kvd::DecodeConfig(answer.data(), answer.size(), record, why)) {
        fail(L"its answer is malformed: " + why);
        return;
    }
    service.Apply(record);
}
