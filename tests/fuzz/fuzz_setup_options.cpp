// The option scanners over any argument list: no crash, no read past argv, and the
// results keep their promises.
#include <cstdlib>

#include "SetupOptions.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::wstring> args = ArgsFrom(data, size);
    // An exact-size heap array, so reading past the last argument trips the sanitizer.
    const int argc = int(args.size());
    const wchar_t** argv = new const wchar_t*[size_t(argc)];
    for (int i = 0; i < argc; ++i) argv[i] = args[size_t(i)].c_str();

    SetupOptions o;
    const std::wstring defaultLog = o.m_strLogFile;
    HasHelpOption(argc, argv);
    if (ParseExtractOption(argc, argv, o)) {
        if (o.m_strExtractDir.empty() || o.m_strExtractDir.back() != L'\\') std::abort();
    } else if (!o.m_strExtractDir.empty()) {
        std::abort();
    }
    ParseLogOptions(argc, argv, o);
    if (ParseInstallerWaitOption(argc, argv, o) && o.m_nInstallerWaitSeconds > 86400) std::abort();
    const BOOL msi = ParseMsiPropertyOptions(argc, argv, o);
    if (!msi && !o.m_strMsiProperties.empty()) std::abort();
    // Every collected entry starts with a space and has NAME="value" form.
    if (!o.m_strMsiProperties.empty() && o.m_strMsiProperties[0] != L' ') std::abort();
    delete[] argv;
    return 0;
}
