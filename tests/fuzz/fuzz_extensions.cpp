// The optional elements' values: any text either gives a value within its limits or a
// reason, and a rejected text leaves the values unchanged.
#include <cstdlib>

#include "ExtensionParsing.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    constexpr size_t elements = sizeof kvd::ExtensionElements / sizeof kvd::ExtensionElements[0];
    const wchar_t* element = kvd::ExtensionElements[data[0] % elements];
    std::wstring text = TextFrom(data + 1, size - 1);
    for (auto& c : text)
        if (c >= 0x80 && c < 0xC0) c = L'0' + (c % 10);  // mostly digits
    kvd::ServiceExtensions before;
    before.StopTimeout = 7;
    before.LogRetention = 3;
    kvd::ServiceExtensions after = before;
    std::wstring reason;
    if (kvd::ApplyExtension(element, text, after, reason)) {
        if (after.StopTimeout > kvd::MaxExtensionSeconds ||
            after.RestartDelay > kvd::MaxExtensionSeconds ||
            after.CtrlCTimeout > kvd::MaxExtensionSeconds)
            std::abort();
        if (std::wstring(element) == L"stoptimeout" && after.StopTimeout == 0) std::abort();
        if (std::wstring(element) == L"restartdelay" && after.RestartDelay == 0) std::abort();
        if (std::wstring(element) == L"logretention" && after.LogRetention == 0) std::abort();
        if (std::wstring(element) == L"stdin" && !after.StdinNul) std::abort();
        if (std::wstring(element) == L"ctrlctimeout" && after.CtrlCTimeout == 0) std::abort();
    } else {
        if (reason.empty()) std::abort();
        if (after.StopTimeout != before.StopTimeout || after.LogRetention != before.LogRetention ||
            after.RestartDelay != before.RestartDelay || after.KillTree != before.KillTree ||
            after.StdinNul != before.StdinNul || after.CtrlCTimeout != before.CtrlCTimeout)
            std::abort();
    }
    return 0;
}
