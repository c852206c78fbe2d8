// Interactive runs on the typical machine whose failures before the first change are shown:
// a box owned by the progress dialog names what failed, the code with the system's text and
// where the setup log is, and offers Retry and Cancel. Cancel ends the run as it would end
// unattended, the machine as it was; Retry, once the cause is gone, goes on. The tests share
// one machine: each run but the last must leave it unchanged.
#include <gtest/gtest.h>

#include <optional>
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
const std::wstring kChoice = L"\n\nRetry tries it again; Cancel ends setup.";
const std::vector<int> kRetryCancel = {IDCANCEL, IDRETRY};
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

    const SetupRun run = RunSetup(L"", IDYES, 300000, {IDCANCEL});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 1632u);
    EXPECT_FALSE(run.promptSeen) << "the packages come before the question";
    ASSERT_EQ(run.otherBoxes.size(), 1u);
    EXPECT_TRUE(run.otherBoxes[0].ownedByDialog);
    EXPECT_EQ(run.otherBoxes[0].buttons, kRetryCancel);
    EXPECT_EQ(run.otherBoxes[0].text,
              L"Preparing the package folder " + folder + L" failed with code 1632: " +
                  kvd::SystemMessage(1632) + L".\n\nCause: code 32 (" + kvd::SystemMessage(32) +
                  L").\n\nSetup has stopped; nothing on the machine was changed." + kChoice +
                  kUnchanged + kLogLine + LogFolder() + L"DarvelloInstall_SETUP.log");
    const std::string log = SetupLog();
    const size_t at = ExpectLogLine(
        log, "preparing the package folder " + Narrow(folder) +
                 " failed, code 1632 (" + Narrow(kvd::SystemMessage(1632)) +
                 "), because of code 32 (" + Narrow(kvd::SystemMessage(32)) +
                 "); nothing on the machine was changed\r\n");
    ExpectLogLine(log, "exit code 1632\r\n", at);
    EXPECT_EQ(log.find("tried again"), std::string::npos) << log;
    ExpectUnchanged();
}

TEST_F(Shown, ASecretThatCannotBeSavedIsShownAfterYesAndKeepsOneZero) {
    Interferer holder(L"hold \"" + std::wstring(kSecretFile) + L"\" none");
    ASSERT_TRUE(holder.InTheWay());

    const SetupRun run = RunSetup(L"", IDYES, 300000, {IDCANCEL});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 32u);
    EXPECT_TRUE(run.promptSeen);
    ASSERT_EQ(run.otherBoxes.size(), 1u);
    EXPECT_TRUE(run.otherBoxes[0].ownedByDialog);
    EXPECT_EQ(run.otherBoxes[0].buttons, kRetryCancel);
    EXPECT_EQ(run.otherBoxes[0].text,
              std::wstring(L"Saving the secret file ") + kSecretFile + L" to " + TempDir() +
                  L"velmora_config_backup failed with code 32: " + kvd::SystemMessage(32) +
                  L".\n\nSetup has stopped; Korvath Velmora Darvello 1.0 was kept: nothing was "
                  L"stopped, deleted or uninstalled." +
                  kChoice + kUnchanged + kLogLine + LogFolder() + L"DarvelloInstall_SETUP.log");
    const std::string log = SetupLog();
    const size_t at = ExpectLogLine(
        log, "saving the secret file " + Narrow(kSecretFile) + " to " + Narrow(TempDir()) +
                 "velmora_config_backup failed, code 32 (" + Narrow(kvd::SystemMessage(32)) +
                 "); Korvath Velmora Darvello 1.0 was kept: nothing was stopped, deleted or "
                 "uninstalled\r\n");
    ExpectLogLine(log, "exit code 32\r\n", at);
    ExpectUnchanged();
}

// Last: it upgrades the machine. Each cause is ended while its box is up; Retry then does the
// same preparation again, without a second copy of anything, and the upgrade completes.
TEST_F(Shown, RetryAfterTheCauseHasGoneGoesOnToAFullUpgrade) {
    const std::wstring folder = TempDir() + L"VelmoraDarvelloSetup";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    std::optional<Interferer> console;
    console.emplace(L"sit", folder);
    ASSERT_TRUE(console->InTheWay());
    std::optional<Interferer> holder;
    holder.emplace(L"hold \"" + std::wstring(kSecretFile) + L"\" none");
    ASSERT_TRUE(holder->InTheWay());

    const SetupRun run = RunSetup(L"", IDYES, 840000, {IDRETRY, IDRETRY}, [&](size_t box) {
        (box == 0 ? console : holder).reset();  // the administrator frees it
    });
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(run.promptSeen);
    ASSERT_EQ(run.otherBoxes.size(), 2u);
    EXPECT_EQ(run.otherBoxes[0].text.rfind(L"Preparing the package folder " + folder, 0), 0u);
    EXPECT_EQ(run.otherBoxes[1].text.rfind(L"Saving the secret file ", 0), 0u);
    for (const ShownBox& box : run.otherBoxes) EXPECT_EQ(box.buttons, kRetryCancel);

    ExpectOneZeroWithMySqlGone();
    ASSERT_TRUE(WaitForWizardInstall(120000));
    EXPECT_EQ(StandInValue(L"TQX_DARVELLO_PRIOR_VERSION_INSTALLED"), L"True");
    // The folder in the way was replaced, and the secret saved once.
    EXPECT_TRUE(EntriesStartingWith(TempDir(), L"VelmoraDarvelloSetup.moved").empty());
    // Wine never reads our own secret folder back as protected, so the save of step 6 moves
    // the early save's folder aside: one such folder, not one per attempt.
    EXPECT_LE(EntriesStartingWith(TempDir(), L"velmora_config_backup.moved").size(), 1u);
    std::vector<std::wstring> saved;
    for (const std::wstring& name : EntriesStartingWith(TempDir() + L"velmora_config_backup", L""))
        if (name != L"." && name != L"..") saved.push_back(name);
    EXPECT_EQ(saved, std::vector<std::wstring>{L"secret.rb"});
    EXPECT_FALSE(FileExists(folder + L"\\msxml6_x64.msi")) << "released and deleted after step 18";
    EXPECT_TRUE(FileExists(folder + L"\\KorvathVelmoraDarvello.msi"));

    const std::string log = SetupLog();
    size_t at = ExpectLogLine(log, "preparing the package folder " + Narrow(folder) +
                                       " failed, code 1632 (");
    at = ExpectLogLine(log, "; tried again\r\n", at);
    at = ExpectLogLine(log, "saving the secret file " + Narrow(kSecretFile), at);
    at = ExpectLogLine(log, "; tried again\r\n", at);
    at = ExpectLogLine(log, "step 19 (", at);
    ExpectLogLine(log, "exit code 0\r\n", at);
}
