// The process runner against real children: lines into the logs, exit codes, creation
// errors, the published handle, and children that hold the pipes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "runtime/ConsoleOutput.h"
#include "runtime/LogFiles.h"
#include "runtime/ProcessRunner.h"
#include "testkit.h"
#include "win/system_path.h"

using namespace testkit;

namespace {

std::wstring Server() { return L"\"" + TestBinDir() + L"\\kvd_test_server.exe\""; }

std::string Read(const std::wstring& path) {
    std::string bytes;
    ReadFileBytes(path, bytes);
    return bytes;
}

struct Capture {
    std::wstring dir, out, err;
    explicit Capture(const wchar_t* hint)
        : dir(MakeTempDir(hint)), out(dir + L"\\srv.out.log"), err(dir + L"\\srv.err.log") {
        SetOutLogPath(out);
        SetErrLogPath(err);
    }
    DWORD Run(const std::wstring& args, ProcessSlot* slot = nullptr) {
        return RunProcess(nullptr, Server() + L" " + args, nullptr, slot, true, OutputSink::Logs);
    }
};

// RunProcess on a thread of its own, so that a test bounds its wait for the result (a
// runner that never returns fails the test instead of hanging it).
std::shared_future<DWORD> RunInBackground(const std::wstring& commandLine,
                                          std::shared_ptr<ProcessSlot> slot, bool capture = true) {
    auto result = std::make_shared<std::promise<DWORD>>();
    std::shared_future<DWORD> future = result->get_future().share();
    std::thread([commandLine, slot, capture, result] {
        result->set_value(
            RunProcess(nullptr, commandLine, nullptr, slot.get(), capture, OutputSink::Logs));
    }).detach();
    return future;
}

bool Published(ProcessSlot& slot) {
    std::lock_guard<std::mutex> hold(slot.Lock);
    return slot.Process != nullptr;
}

}  // namespace

TEST(Runner, LinesKeepTheirCarriageReturnsAndGoToTheirOwnLog) {
    Capture c(L"run_lines");
    EXPECT_EQ(c.Run(L"out:a err:e1 out:b outlf:bare \"out:two words\" outraw:tail"), 0u);
    EXPECT_EQ(Read(c.out), "a\r\r\nb\r\r\nbare\r\ntwo words\r\r\ntail\r\n");
    EXPECT_EQ(Read(c.err), "e1\r\r\n");
}

TEST(Runner, LongLinesArriveWhole) {
    for (int n : {2047, 2048, 5000, 200000}) {
        Capture c(L"run_long");
        EXPECT_EQ(c.Run(L"long:" + std::to_wstring(n) + L" out:next"), 0u);
        std::string line;
        for (int i = 0; i < n; ++i) line += char('0' + i % 10);
        EXPECT_EQ(Read(c.out), line + "\r\r\nnext\r\r\n") << n;
    }
}

TEST(Runner, BytesAfterANulByteAreKept) {
    Capture c(L"run_nul");
    EXPECT_EQ(c.Run(L"outhex:6100620d0a63"), 0u);
    EXPECT_EQ(Read(c.out), std::string("a\0b\r\r\nc\r\n", 9));
}

// Reads of plain bytes reach the log as they came and others are converted: a line that
// begins in one kind of read and ends in the other keeps the bytes of both halves.
TEST(Runner, ALineSpreadOverPlainAndOtherReadsKeepsItsBytes) {
    CPINFO cp{};
    ASSERT_TRUE(GetCPInfo(CP_ACP, &cp));
    if (GetACP() != CP_UTF8 && cp.MaxCharSize > 1) GTEST_SKIP() << "double-byte: runtime_dbcs";
    // One character outside ASCII, whole, in the ANSI code page.
    const std::wstring hex = GetACP() == CP_UTF8 ? L"c3a9" : L"e9";
    const std::string ch = GetACP() == CP_UTF8 ? "\xC3\xA9" : "\xE9";
    Capture c(L"run_mixed");
    // The pauses make each write a read of its own.
    EXPECT_EQ(c.Run(L"outraw:abc sleep:300 outhex:" + hex + L"0d0a sleep:300 outhex:" + hex +
                    L" sleep:300 outraw:xyz sleep:300 outhex:0d0a sleep:300 out:plain"),
              0u);
    EXPECT_EQ(Read(c.out), "abc" + ch + "\r\r\n" + ch + "xyz\r\r\nplain\r\r\n");
}

TEST(Runner, ReturnsTheExitCodeOrTheCreationError) {
    Capture c(L"run_codes");
    EXPECT_EQ(c.Run(L"exit:7"), 7u);
    EXPECT_EQ(c.Run(L"crash"), DWORD(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(c.Run(L"sleep:200"), 0u);  // silent child: readers still end

    ProcessSlot slot;
    slot.Process = GetCurrentProcess();  // must be overwritten
    EXPECT_EQ(RunProcess(nullptr, L"\"" + c.dir + L"\\missing.exe\" x", nullptr, &slot, true,
                         OutputSink::Logs),
              DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(slot.Process, nullptr);
    EXPECT_FALSE(slot.Terminate(0));
    const std::wstring badDir = c.dir + L"\\no such folder";
    EXPECT_NE(RunProcess(nullptr, Server() + L" exit:0", badDir.c_str(), nullptr, false,
                         OutputSink::Logs),
              0u);
    EXPECT_FALSE(FileExists(c.out));
}

TEST(Runner, WithoutCaptureTheChildRunsInTheWorkingDirectory) {
    Capture c(L"run_nocapture");
    EXPECT_EQ(RunProcess(nullptr, Server() + L" touch:here.txt out:unseen exit:4", c.dir.c_str(),
                         nullptr, false, OutputSink::Logs),
              4u);
    EXPECT_EQ(Read(c.dir + L"\\here.txt"), "touched\r\n");
    EXPECT_FALSE(FileExists(c.out));
}

// The kill comes once the child runs its own code: under Wine the console host of a
// child killed while it still starts up takes the child's pipe ends along and never ends,
// so the runner, which waits for every holder of the pipes, would wait for good.
TEST(Runner, TheSlotHoldsTheRunningChildAndIsClearedBeforeItsHandleCloses) {
    Capture c(L"run_slot");
    auto slot = std::make_shared<ProcessSlot>();
    const std::shared_future<DWORD> result = RunInBackground(Server() + L" out:started hang", slot);
    ASSERT_TRUE(WaitFor(10000, [&] { return Published(*slot); }));
    ASSERT_TRUE(WaitFor(15000, [&] { return Read(c.out) == "started\r\r\n"; }));
    EXPECT_TRUE(slot->Terminate(0));
    const WaitNote note("RunProcess to return after the kill of the server");
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "RunProcess did not return within 30 s of the kill";
    EXPECT_EQ(result.get(), 0u);
    EXPECT_EQ(slot->Process, nullptr);
    EXPECT_FALSE(slot->Terminate(0));  // a late kill finds nothing to act on
}

// A handle of the wrapper that happens to be inheritable while a child is created (the
// server's pipe ends, while a stop command starts on another thread) is not the child's:
// with capture it gets its three standard handles only, without capture none.
TEST(Runner, AChildInheritsNoHandleButItsOwnStandardHandles) {
    for (const bool capture : {true, false}) {
        SCOPED_TRACE(capture ? "with capture" : "without capture");
        Capture c(L"run_inherit");
        kvd::Handle read, write;
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        ASSERT_TRUE(CreatePipe(read.put(), write.put(), &sa, 0));
        const std::wstring touched = c.dir + L"\\started.txt";
        auto slot = std::make_shared<ProcessSlot>();
        const std::shared_future<DWORD> result =
            RunInBackground(Server() + L" touch:" + touched + L" hang", slot, capture);
        ASSERT_TRUE(WaitFor(15000, [&] { return FileExists(touched); }));
        write.reset();
        // With no write end left anywhere the pipe is broken; a child holding one keeps it.
        DWORD waiting = 0;
        EXPECT_FALSE(PeekNamedPipe(read.get(), nullptr, 0, nullptr, &waiting, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
        EXPECT_TRUE(slot->Terminate(0));
        const WaitNote note("RunProcess to return after the kill of the server");
        ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
}

TEST(Runner, ABatchFileWaitsForTheChildThatHoldsItsOutput) {
    Capture c(L"run_batch");
    const std::wstring bat = c.dir + L"\\srv.bat";
    ASSERT_TRUE(WriteFileBytes(bat, "@" + Narrow(Server()) +
                                        " out:parent \"child:sleep:1500|out:child late\"\r\n" +
                                        "@echo batch done\r\n@exit /b 3\r\n"));
    const std::wstring cmd = kvd::SystemProgramPath(L"cmd.exe");
    EXPECT_EQ(RunProcess(cmd.c_str(), L"cmd.exe /c \"" + bat + L"\" ", nullptr, nullptr, true,
                         OutputSink::Logs),
              3u);
    // The child's line, written 1.5 s after the batch ended, is there on return.
    EXPECT_EQ(Read(c.out), "parent\r\r\nbatch done\r\r\nchild late\r\r\n");
}

TEST(Runner, TheConsoleSinkPrintsEachLineOnTheWrappersOwnStreams) {
    const RunResult r = RunProgram(L"\"" + TestBinDir() + L"\\kvd_test_console_runner.exe\" \"" +
                                   Server() + L" out:hello err:oops outraw:tail exit:5\"");
    EXPECT_EQ(r.exitCode, 5u);
    EXPECT_EQ(r.out, "hello\r\r\ntail\r\n");
    EXPECT_EQ(r.err, "oops\r\r\n");
}

// Both streams are served at once: a child that fills its standard error pipe before it
// writes a byte to standard output (or the other way round) is not left waiting.
TEST(Runner, AFullPipeOfEitherStreamIsReadWhileTheOtherWaits) {
    const unsigned count = 30000, bytes = 40;  // 1.2 MB, more than a pipe holds
    std::string lines;
    char number[16];
    for (unsigned i = 1; i <= count; ++i) {
        std::snprintf(number, sizeof number, "L%09u", i);
        lines += number + std::string(bytes - 12, 'x') + "\r\r\n";
    }
    const std::wstring n = std::to_wstring(count) + L":" + std::to_wstring(bytes);
    for (const std::wstring& order : {L"errlines:" + n + L" lines:" + n + L" out:end",
                                      L"lines:" + n + L" errlines:" + n + L" out:end"}) {
        SCOPED_TRACE(Narrow(order));
        const RunResult r = RunProgram(L"\"" + TestBinDir() + L"\\kvd_test_console_runner.exe\" \"" +
                                       Server() + L" " + order + L"\"", 30000);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0u);
        EXPECT_TRUE(r.out == lines + "end\r\r\n") << r.out.size() << " bytes on stdout";
        EXPECT_TRUE(r.err == lines) << r.err.size() << " bytes on stderr";
    }
}

TEST(Runner, TheConsoleSinkReadsTheOemCodePageAndPrintsEveryCharacter) {
    // sc.exe, a console program, writes its messages in the OEM code page. A byte that
    // the OEM code page reads as a letter that the ANSI one does not:
    const UINT oem = GetOEMCP();
    int pick = -1;
    for (int b = 0x80; b <= 0xFF && pick < 0; ++b) {
        const char c = char(b);
        wchar_t inOem = 0, inAnsi = 0;
        if (MultiByteToWideChar(oem, MB_ERR_INVALID_CHARS, &c, 1, &inOem, 1) == 1 &&
            IsCharAlphaW(inOem) &&
            (MultiByteToWideChar(CP_ACP, 0, &c, 1, &inAnsi, 1) != 1 || inAnsi != inOem))
            pick = b;
    }
    if (pick < 0) GTEST_SKIP() << "code pages " << oem << " and " << GetACP() << " agree";
    static const char hex[] = "0123456789abcdef";
    const std::wstring byte = {wchar_t(hex[pick >> 4]), wchar_t(hex[pick & 15])};
    // The runner prints to a pipe, in its console's output code page: the OEM one again.
    const RunResult r =
        RunProgram(L"\"" + TestBinDir() + L"\\kvd_test_console_runner.exe\" \"" + Server() +
                   L" outhex:" + byte + L"0d0a outhex:" + byte + L"0d0a\"");
    EXPECT_EQ(r.exitCode, 0u);
    const std::string line = std::string(1, char(pick)) + "\r\r\n";
    EXPECT_EQ(r.out, line + line) << "code page " << oem << ", byte " << pick;
}

TEST(Runner, AConsoleGetsEveryCharacterThroughTheWideConsoleApi) {
    // A console of this test's own, with a screen buffer as the standard output.
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    kvd::FileHandle screen(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                     CONSOLE_TEXTMODE_BUFFER, nullptr));
    ASSERT_TRUE(screen) << GetLastError();
    const HANDLE before = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, screen.get());
    const std::wstring text = L"Dienst\u20acX \u0416\u4e2d \u00e9";
    WriteConsoleText(STD_OUTPUT_HANDLE, text + L"\nnext");
    SetStdHandle(STD_OUTPUT_HANDLE, before);
    wchar_t shown[64] = {};
    DWORD read = 0;
    ASSERT_TRUE(
        ReadConsoleOutputCharacterW(screen.get(), shown, DWORD(text.size()), COORD{0, 0}, &read));
    EXPECT_EQ(std::wstring(shown, read), text);
    ASSERT_TRUE(ReadConsoleOutputCharacterW(screen.get(), shown, 4, COORD{0, 1}, &read));
    EXPECT_EQ(std::wstring(shown, read), L"next");
}

// A pipe whose name another process took is made again under a new name, a few times; any
// other failure, or a taken name every time, is the error of the run.
TEST(OutputPipes, ATakenNameIsTriedAgainUnderANewOne) {
    const struct {
        std::vector<DWORD> results;  // of the attempts, in order
        DWORD expected;
        size_t attempts;
    } cases[] = {
        {{0}, 0, 1},
        {{ERROR_ACCESS_DENIED, ERROR_PIPE_BUSY, 0}, 0, 3},
        {{ERROR_NOT_ENOUGH_MEMORY}, ERROR_NOT_ENOUGH_MEMORY, 1},
        {{ERROR_PIPE_BUSY, ERROR_PIPE_BUSY, ERROR_PIPE_BUSY, ERROR_ACCESS_DENIED, 0},
         ERROR_ACCESS_DENIED, PipeNameAttempts},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> names;
        unsigned serial = 0;
        const DWORD result = UnderFreshName(
            [&](std::wstring& name) {
                name = L"name" + std::to_wstring(++serial);
                return true;
            },
            [&](const std::wstring& name) {
                names.push_back(name);
                return c.results[names.size() - 1];
            });
        EXPECT_EQ(result, c.expected);
        ASSERT_EQ(names.size(), c.attempts);
        for (size_t i = 1; i < names.size(); ++i) EXPECT_NE(names[i], names[i - 1]);
    }
    // No name to be had: nothing is made.
    bool made = false;
    EXPECT_EQ(UnderFreshName(
                  [](std::wstring&) {
                      SetLastError(ERROR_GEN_FAILURE);
                      return false;
                  },
                  [&](const std::wstring&) {
                      made = true;
                      return DWORD(0);
                  }),
              DWORD(ERROR_GEN_FAILURE));
    EXPECT_FALSE(made);
}

// Under Wine every process runs as one account, so no other account can be shown to be
// shut out; what the pipes are made with is read back here.
TEST(OutputPipes, OnlySystemAdministratorsAndTheOwnAccountMayOpenThem) {
    kvd::LocalMemory<> sd;
    ASSERT_TRUE(MakeOutputPipeSecurity(sd));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd.get(), &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 3u);

    kvd::Handle token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()));
    unsigned char user[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, user, sizeof user, &size));
    unsigned char system[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE];
    DWORD n = sizeof system;
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &n));
    n = sizeof admins;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n));
    const PSID expected[] = {system, admins, reinterpret_cast<TOKEN_USER*>(user)->User.Sid};
    for (DWORD i = 0; i < 3; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
        EXPECT_TRUE(EqualSid(&allowed->SidStart, expected[i])) << i;
    }
}
