// A stop by Ctrl+C, as the wrapper log tells it.
#include "runtime/CtrlCStop.h"

#include <cwchar>
#include <string>

#include "runtime/ConsoleInterrupt.h"
#include "runtime/LogFiles.h"
#include "win/system_message.h"
#include "win/unique_handle.h"

namespace {

// A handle of our own, so that the server's id stays its own while we attach by it, even
// should the runner close the slot's handle meanwhile.
kvd::Handle ServerHandle(ProcessSlot& server) {
    std::lock_guard<std::mutex> hold(server.Lock);
    HANDLE copy = nullptr;
    if (server.Process &&
        !DuplicateHandle(GetCurrentProcess(), server.Process, GetCurrentProcess(), &copy,
                         SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0))
        copy = nullptr;
    return kvd::Handle(copy);
}

void LogSeconds(const wchar_t* format, std::uint32_t seconds) {
    wchar_t text[128];
    std::swprintf(text, sizeof text / sizeof text[0], format, static_cast<unsigned>(seconds));
    WriteWrapperLog(text);
}

}  // namespace

bool CtrlCStop::Send(ProcessSlot& server, std::uint32_t seconds) {
    // A server that has ended (its output may still be held) is stopped as it always was.
    const kvd::Handle process = ServerHandle(server);
    if (!process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return false;
    LogSeconds(L"Stopping Server by Ctrl+C; waiting up to %u seconds for it to end.", seconds);
    if (const DWORD error = SendCtrlC(process.get())) {
        WriteWrapperLog(L"Couldn't send Ctrl+C to the server: " + kvd::ErrorText(error) + L".");
        return false;
    }
    Waiting_ = true;
    Seconds = seconds;
    Deadline = GetTickCount64() + ULONGLONG(seconds) * 1000u;
    return true;
}

ULONGLONG CtrlCStop::Left() const {
    if (!Waiting_) return 0;
    const ULONGLONG now = GetTickCount64();
    return Deadline > now ? Deadline - now : 0;
}

void CtrlCStop::GiveUp() {
    if (!Waiting_) return;
    Waiting_ = false;
    LogSeconds(L"Server did not end within %u seconds of Ctrl+C.", Seconds);
}

void CtrlCStop::Ended() {
    if (!Waiting_) return;
    Waiting_ = false;
    WriteWrapperLog(L"Server ended on Ctrl+C.");
}
