// The logs of a run named with /LOG always land: a missing folder is made, and a log that
// cannot be written ends the run before any step with 1622 (shown in a box owned by the
// dialog in an interactive run), so no run goes unrecorded. Nothing older is installed.
#include <gtest/gtest.h>

#include <string>

#include "upgrade_run.h"
#include "win/system_message.h"

using namespace testkit;
using namespace upgraderun;

namespace {
// A file where the log's folder would have to be: that folder can never be made.
const wchar_t kBlocker[] = L"C:\\kvd_log_blocker";
const wchar_t kBlockedLog[] = L"C:\\kvd_log_blocker\\logs\\kvd.log";

void ExpectNothingInstalled() {
    EXPECT_FALSE(PackageInstalled(kWizardCode, View::Bits64));
    std::wstring installed;
    EXPECT_FALSE(
        RegGetString(HKEY_LOCAL_MACHINE, kMsxmlStandInKey, L"Installed", installed, View::Bits64));
}
}  // namespace

TEST(UpgradeRunLogs, AnUnwritableLogEndsAnUnattendedRunWith1622BeforeAnyStep) {
    ASSERT_TRUE(WriteFileBytes(kBlocker, "not a folder"));
    const QuietRun run = RunQuietSetup(std::wstring(L"/QUIET /LOG ") + kBlockedLog, 120000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.window, L"");
    EXPECT_EQ(run.exitCode, 1622u);
    ExpectNothingInstalled();
}

// The folders made on the way to a log that then cannot be made go again.
TEST(UpgradeRunLogs, ARefusedLogLeavesNoFoldersItMade) {
    ASSERT_FALSE(FileExists(L"C:\\kvd_made"));
    const QuietRun run =
        RunQuietSetup(L"/QUIET /LOG \"C:\\kvd_made\\deeper\\bad|name\\kvd.log\"", 120000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 1622u);
    EXPECT_FALSE(FileExists(L"C:\\kvd_made"));
    ExpectNothingInstalled();
}

TEST(UpgradeRunLogs, AnUnwritableLogIsShownInAnInteractiveRun) {
    ASSERT_TRUE(WriteFileBytes(kBlocker, "not a folder"));
    const SetupRun run = RunSetup(std::wstring(L"/LOG ") + kBlockedLog, IDYES, 120000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 1622u);
    EXPECT_FALSE(run.promptSeen);
    ASSERT_EQ(run.otherBoxes.size(), 1u);
    EXPECT_TRUE(run.otherBoxes[0].ownedByDialog);
    const std::wstring& text = run.otherBoxes[0].text;
    EXPECT_EQ(text.rfind(std::wstring(L"Writing the installation log ") + kBlockedLog +
                             L" failed with code 1622: " + kvd::SystemMessage(1622) + L".\n\nCause: code ",
                         0),
              0u)
        << Narrow(text);
    EXPECT_NE(text.find(L"No setup log is written for this run."), std::wstring::npos);
    ExpectNothingInstalled();
}

TEST(UpgradeRunLogs, ALogInAFolderThatIsNotThereYetLands) {
    const std::wstring folder = L"C:\\NoSuch\\deeper";
    ASSERT_FALSE(FileExists(L"C:\\NoSuch"));
    const QuietRun run = RunQuietSetup(L"/QUIET /LOG " + folder + L"\\kvd.log", 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(PackageInstalled(kWizardCode, View::Bits64));
    EXPECT_TRUE(FileExists(folder + L"\\kvd.log")) << "the product's installer log";
    EXPECT_TRUE(FileExists(folder + L"\\kvd_MSXML6.log"));
    std::string log;
    EXPECT_TRUE(ReadFileBytes(folder + L"\\kvd_SETUP.log", log));
    EXPECT_NE(log.find("exit code 0\r\n"), std::string::npos) << log;
}
