// Interactive runs on the typical machine whose failures are shown: a box owned by the
// progress dialog names what failed, the code with the system's text and where the setup
// log is, and the run then ends as it would unattended, the machine as it was. The tests
// share one machine, which each run must leave unchanged.
#include <gtest/gtest.h>

#include <string>

#include "upgrade_old_install.h"
#include "upgrade_run.h"
#include "win/system_message.h"

using namespace testkit;
using namespace upgraderun;

namespace {
void ExpectUnchanged() {
    ExpectOldInstallationUntouched();
}

const std::wstring kLogLine = L"\n\nThe setup log is ";
// What a run that ended before its first change says the machine is left with.
const std::wstring kUnchanged =
    L"\n\nWhat the machine is left with:\n"
    L"Korvath Velmora Darvello 1.0 (1.0.4) is still installed, with its services as they were.\n"
    L"Velmora MySQL Server (5.1.73) is still installed, with its service as it was.\n"
    L"Korvath Velmora Darvello (this version) is not installed.\n"
    L"No secret file was saved.\n\n"
    L"Remove the cause named above, then run setup again.";

class Shown : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MakeOneZeroWithMySql(); }
};
}  // namespace

TEST_F(Shown, APackageFolderInUseIsShownBeforeTheQuestionAndChangesNothing) {
    const std::wstring folder = TempDir() + L"VelmoraDarvelloSetup";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    Interferer console(L"sit", folder);
    ASSERT_TRUE(console.InTheWay());

    const SetupRun run = RunSetup(L"", IDYES, 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 1632u);
    EXPECT_FALSE(run.promptSeen) << "the packages come before the question";
    ASSERT_EQ(run.otherBoxes.size(), 1u);
    EXPECT_TRUE(run.otherBoxes[0].ownedByDialog);
    EXPECT_EQ(run.otherBoxes[0].text,
              L"Preparing the package folder " + folder + L" failed with code 1632: " +
                  kvd::SystemMessage(1632) + L".\n\nCause: code 32 (" + kvd::SystemMessage(32) +
                  L").\n\nSetup has stopped; nothing on the machine was changed." + kUnchanged +
                  kLogLine +
                  LogFolder() + L"DarvelloInstall_SETUP.log");
    ExpectUnchanged();
}

TEST_F(Shown, ASecretThatCannotBeSavedIsShownAfterYesAndKeepsOneZero) {
    Interferer holder(L"hold \"" + std::wstring(kSecretFile) + L"\" none");
    ASSERT_TRUE(holder.InTheWay());

    const SetupRun run = RunSetup(L"", IDYES, 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 32u);
    EXPECT_TRUE(run.promptSeen);
    ASSERT_EQ(run.otherBoxes.size(), 1u);
    EXPECT_TRUE(run.otherBoxes[0].ownedByDialog);
    EXPECT_EQ(run.otherBoxes[0].text,
              std::wstring(L"Saving the secret file ") + kSecretFile + L" to " + TempDir() +
                  L"velmora_config_backup failed with code 32: " + kvd::SystemMessage(32) +
                  L".\n\nSetup has stopped; Korvath Velmora Darvello 1.0 was kept: nothing was "
                  L"stopped, deleted or uninstalled." +
                  kUnchanged + kLogLine + LogFolder() + L"DarvelloInstall_SETUP.log");
    ExpectUnchanged();
}
