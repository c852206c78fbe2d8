// Ctrl+C sent to a child's console, with children run as the service runs its server:
// what each kind of child does with it, who else receives it, and the sender's own state.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "runtime/ConsoleInterrupt.h"
#include "runtime/LogFiles.h"
#include "runtime/ProcessRunner.h"
#include "win/system_path.h"
#include "wrapped_service.h"

using namespace testkit;

namespace {

std::wstring Server() { return Widen("\"" + ServerExe() + "\""); }
const auto Read = FileText;

// A child run through the runner with capture into the output log, on a thread of its own.
struct Child {
    std::shared_ptr<ProcessSlot> Slot = std::make_shared<ProcessSlot>();
    std::shared_future<DWORD> Result;

    Child(const wchar_t* application, const std::wstring& commandLine) {
        auto result = std::make_shared<std::promise<DWORD>>();
        Result = result->get_future().share();
        const std::wstring app = application ? application : L"";
        std::thread([app, commandLine, slot = Slot, result] {
            result->set_value(RunProcess(app.empty() ? nullptr : app.c_str(), commandLine, nullptr,
                                         slot.get(), true, OutputSink::Logs));
        }).detach();
    }
    // Our own handle of the running child; null when it is not (or no longer) published.
    kvd::Handle Handle() const {
        std::lock_guard<std::mutex> hold(Slot->Lock);
        HANDLE copy = nullptr;
        if (Slot->Process)
            DuplicateHandle(GetCurrentProcess(), Slot->Process, GetCurrentProcess(), &copy, 0,
                            FALSE, DUPLICATE_SAME_ACCESS);
        return kvd::Handle(copy);
    }
    bool Ended(DWORD ms) const {
        return Result.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    }
    void End() {
        Slot->Terminate(0);
        Ended(30000);
    }
};

struct ConsoleState {
    HANDLE Std[3];
    HWND Window;
    DWORD Attached;
    bool operator==(const ConsoleState& o) const {
        return Std[0] == o.Std[0] && Std[1] == o.Std[1] && Std[2] == o.Std[2] &&
               Window == o.Window && Attached == o.Attached;
    }
};
ConsoleState Now() {
    DWORD list[16];
    return ConsoleState{{GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                         GetStdHandle(STD_ERROR_HANDLE)},
                        GetConsoleWindow(),
                        GetConsoleProcessList(list, 16)};
}

// The exit code the system's own Ctrl+C handler ends a process with.
constexpr DWORD SystemsEnd = 0xFFFFFFFFu;

}  // namespace

// What a child does with Ctrl+C. The sender goes on as before every time: it is not ended
// by its own copy, its console state is as it was, and a child it starts afterwards does
// not inherit any ignoring of Ctrl+C (the child without a handler comes after the others).
TEST(CtrlC, EachKindOfChildTakesItAndTheSenderGoesOnAsBefore) {
    const std::wstring dir = MakeTempDir(L"ctrlc_kinds");
    const std::wstring bat = dir + L"\\srv.bat";
    ASSERT_TRUE(WriteFileBytes(bat, "@" + Narrow(Server()) +
                                        " out:ready hang\r\n"
                                        "@echo after the program\r\n"));
    const std::wstring cmd = kvd::SystemProgramPath(L"cmd.exe");
    const struct {
        const char* what;
        bool batch;
        const wchar_t* actions;
        bool ends;
        DWORD exitCode;
        const char* seen;  // in the output log after "ready"
    } cases[] = {
        {"a handler that exits", false, L"ctrlc:exit:7 out:ready hang", true, 7, "ctrl-c\r\r\n"},
        {"a handler that goes on", false, L"ctrlc:ignore out:ready hang", false, 0,
         "ctrl-c ignored\r\r\n"},
        // Ended by the system's own handler: with STATUS_CONTROL_C_EXIT on Windows, 0 under
        // Wine.
        {"no handler", false, L"out:ready hang", true, SystemsEnd, ""},
        // Wine's cmd.exe asks no "Terminate batch job" question: the batch ends with it.
        {"a batch file", true, nullptr, true, SystemsEnd, ""},
    };
    const ConsoleState before = Now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring out = dir + L"\\" + Widen(c.what) + L".out.log";
        SetOutLogPath(out);
        SetErrLogPath(dir + L"\\err.log");
        Child child(c.batch ? cmd.c_str() : nullptr,
                    c.batch ? L"cmd.exe /c \"" + bat + L"\" " : Server() + L" " + c.actions);
        ASSERT_TRUE(WaitFor(15000, [&] { return Read(out).rfind("ready\r\r\n", 0) == 0; }));
        const kvd::Handle process = child.Handle();
        ASSERT_TRUE(process);

        EXPECT_EQ(SendCtrlC(process.get()), 0u);
        EXPECT_TRUE(Now() == before);
        if (c.ends) {
            ASSERT_TRUE(child.Ended(10000));
            const DWORD code = child.Result.get();
            if (c.exitCode == SystemsEnd)
                EXPECT_TRUE(code == DWORD(STATUS_CONTROL_C_EXIT) || code == 0) << code;
            else
                EXPECT_EQ(code, c.exitCode);
        } else {
            EXPECT_FALSE(child.Ended(2000));
            child.End();
        }
        EXPECT_EQ(Read(out), std::string("ready\r\r\n") + c.seen);
    }
}

// Only the console of the process named receives it: a child in a console of its own
// beside it runs on; a process that has ended, or has no console, is refused.
TEST(CtrlC, OnlyTheNamedChildsConsoleReceivesIt) {
    const std::wstring dir = MakeTempDir(L"ctrlc_only");
    SetOutLogPath(dir + L"\\out.log");
    SetErrLogPath(dir + L"\\err.log");
    Child target(nullptr, Server() + L" ctrlc:exit:7 out:target hang");
    Child neighbour(nullptr, Server() + L" ctrlc:exit:9 out:neighbour hang");
    ASSERT_TRUE(WaitFor(15000, [&] {
        const std::string out = Read(dir + L"\\out.log");
        return out.find("target") != std::string::npos &&
               out.find("neighbour") != std::string::npos;
    }));
    const kvd::Handle process = target.Handle();
    ASSERT_TRUE(process);
    EXPECT_EQ(SendCtrlC(process.get()), 0u);
    ASSERT_TRUE(target.Ended(10000));
    EXPECT_EQ(target.Result.get(), 7u);
    EXPECT_FALSE(neighbour.Ended(2000));
    const std::string out = Read(dir + L"\\out.log");
    EXPECT_EQ(out.find("ctrl-c"), out.rfind("ctrl-c")) << out;
    neighbour.End();

    EXPECT_EQ(SendCtrlC(process.get()), DWORD(ERROR_PROCESS_ABORTED));
    EXPECT_EQ(SendCtrlC(nullptr), DWORD(ERROR_PROCESS_ABORTED));

    // A child that has left its console cannot be reached: the send fails and says why.
    Child detached(nullptr, Server() + L" noconsole ctrlc:exit:7 out:detached hang");
    ASSERT_TRUE(WaitFor(
        15000, [&] { return Read(dir + L"\\out.log").find("detached") != std::string::npos; }));
    const kvd::Handle gone = detached.Handle();
    ASSERT_TRUE(gone);
    EXPECT_NE(SendCtrlC(gone.get()), 0u);
    EXPECT_FALSE(detached.Ended(1000));
    detached.End();
}

// A sender that ignores Ctrl+C already (the flag is handed on from a parent) never sees its
// own copy: the send waits for it a while, still succeeds, and the sender goes on.
TEST(CtrlC, ASenderThatIgnoresCtrlCAlreadyStillSends) {
    const std::wstring dir = MakeTempDir(L"ctrlc_ignoring");
    SetOutLogPath(dir + L"\\out.log");
    SetErrLogPath(dir + L"\\err.log");
    Child target(nullptr, Server() + L" ctrlc:exit:7 out:target hang");
    ASSERT_TRUE(WaitFor(15000, [&] { return Read(dir + L"\\out.log") == "target\r\r\n"; }));
    const kvd::Handle process = target.Handle();
    ASSERT_TRUE(process);
    // Set after the child started, and cleared at once: children must not inherit it.
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
    const ULONGLONG began = GetTickCount64();
    const DWORD sent = SendCtrlC(process.get());
    const ULONGLONG took = GetTickCount64() - began;
    SetConsoleCtrlHandler(nullptr, FALSE);
    EXPECT_EQ(sent, 0u);
    EXPECT_GE(took, OwnCopyWaitMs - 100);
    ASSERT_TRUE(target.Ended(10000));
    EXPECT_EQ(target.Result.get(), 7u);
}
