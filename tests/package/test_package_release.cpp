// The release zip's bootstrapper, as scripts/package made it with this folder's packages (not
// the stand-ins), on a machine with nothing installed: it carries the given product package
// byte for byte, and an unattended run installs both packages.
#include <gtest/gtest.h>

#include "testkit.h"

using namespace testkit;

namespace {

const wchar_t kProductCode[] = L"{AD799989-A667-4065-A166-10A47A9BD6BC}";
const wchar_t kMsxmlCode[] = L"{E7295D4C-3A3D-48CC-8145-6C67FC8B9E7E}";
const wchar_t kProductKey[] = L"Software\\Korvath\\Velmora Darvello";

struct SetupRun {
    bool started = false;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
};
// Runs the zip's bootstrapper and waits for it; one still running after timeoutMs is ended.
// No pipes: processes that Wine starts on the first run in a fresh prefix would hold them.
SetupRun RunZippedSetup(const std::wstring& args, DWORD timeoutMs) {
    SetupRun run;
    kvd::ProcessHandles p =
        Start(L"\"" + std::wstring(KVD_RELEASE_DIR) + L"\\KorvathVelmoraDarvelloSetup.exe\" " + args);
    if (!p.process) return run;
    run.started = true;
    run.ended = WaitForSingleObject(p.process.get(), timeoutMs) == WAIT_OBJECT_0;
    if (!run.ended) TerminateProcess(p.process.get(), 1);
    GetExitCodeProcess(p.process.get(), &run.exitCode);
    return run;
}

bool Installed(const wchar_t* productCode) {
    return RegKeyExists(HKEY_LOCAL_MACHINE,
                        std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") +
                            productCode,
                        View::Bits64);
}

// Program Files of the 64-bit side, where both packages install.
std::wstring ProgramFiles64() { return Env(L"ProgramW6432"); }

}  // namespace

TEST(PackageRelease, ExtractWritesTheGivenProductPackage) {
    const std::wstring dir = FreshDir(L"release-extract");
    const SetupRun run = RunZippedSetup(L"/EXTRACT \"" + dir + L"\"", 120000);
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u);
    std::string extracted, given;
    ASSERT_TRUE(ReadFileBytes(dir + L"\\KorvathVelmoraDarvello.msi", extracted));
    ASSERT_TRUE(ReadFileBytes(KVD_RELEASE_PRODUCT_MSI, given));
    EXPECT_TRUE(extracted == given) << extracted.size() << " bytes extracted, the package has "
                                    << given.size();
}

TEST(PackageRelease, QuietRunInstallsBothPackages) {
    ASSERT_FALSE(Installed(kProductCode));
    ASSERT_FALSE(Installed(kMsxmlCode));
    const std::wstring logs = FreshDir(L"release-logs");
    const SetupRun run =
        RunZippedSetup(L"/QUIET /LOG \"" + logs + L"\\kvd.log\" /MSICL PORT=8081", 540000);
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.ended);
    std::string setupLog;
    ReadFileBytes(logs + L"\\kvd_SETUP.log", setupLog);
    EXPECT_EQ(run.exitCode, 0u) << setupLog;
    EXPECT_NE(setupLog.find("exit code 0\r\n"), std::string::npos) << setupLog;

    EXPECT_TRUE(Installed(kMsxmlCode));
    EXPECT_TRUE(FileExists(ProgramFiles64() +
                           L"\\Kvd Release Check\\MSXML 6\\msxml6-release-check.txt"));
    std::wstring value;
    EXPECT_TRUE(RegGetString(HKEY_LOCAL_MACHINE, L"Software\\Kvd Release Check\\MSXML 6", L"Version",
                             value, View::Bits64));
    EXPECT_EQ(value, L"6.30.7.0");

    EXPECT_TRUE(Installed(kProductCode));
    const std::wstring folder = ProgramFiles64() + L"\\Korvath\\Velmora Darvello\\";
    std::string version;
    EXPECT_TRUE(ReadFileBytes(folder + L"VERSION.txt", version));
    EXPECT_EQ(version, "Korvath Velmora Darvello 1.5.2.0\r\n");
    EXPECT_TRUE(FileExists(folder + L"README.txt"));
    EXPECT_TRUE(RegGetString(HKEY_LOCAL_MACHINE, kProductKey, L"Version", value, View::Bits64));
    EXPECT_EQ(value, L"1.5.2.0");
    EXPECT_TRUE(RegGetString(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir", value, View::Bits64));
    EXPECT_EQ(_wcsicmp(value.c_str(), folder.c_str()), 0) << Narrow(value);
    // The /MSICL property reached the product's package.
    EXPECT_TRUE(RegGetString(HKEY_LOCAL_MACHINE, kProductKey, L"Port", value, View::Bits64));
    EXPECT_EQ(value, L"8081");
}
