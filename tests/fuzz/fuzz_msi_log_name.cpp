// The installer log name rule: the suffix goes before the extension when the last dot
// follows the last backslash, else at the end; nothing else of the path changes.
#include <cstdlib>

#include "fuzz_common.h"
#include "upgrade/MsiCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring path = TextFrom(data, size);
    for (const wchar_t* suffix :
         {kSuffixDarvello10Uninstall, kSuffixMySqlUninstall, kSuffixMsxml6}) {
        const std::wstring s = suffix;
        const size_t dot = path.rfind(L'.');
        const size_t slash = path.rfind(L'\\');
        const bool beforeExt =
            dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
        const std::wstring expected =
            beforeExt ? path.substr(0, dot) + s + path.substr(dot) : path + s;
        if (MsiLogFileName(path, s) != expected) std::abort();

        // Every quiet run suppresses the restart that Windows Installer would make itself.
        const std::wstring quiet = L" /qn REBOOT=ReallySuppress";
        const std::wstring on = MsiLogOption(true, path, s);
        if (on != L" /log \"" + expected + L"\"" + quiet) std::abort();
        if (MsiLogOption(false, path, s) != quiet) std::abort();
    }
    return 0;
}
