// Interactive runs with an installer that fails at chosen places (a stand-in for the
// prefix's msiexec): each failure's box offers what is safe after it, Retry and Try Again
// do the step again, Continue goes on, and a product wizard that fails at once is noticed.
// The first case runs on the empty machine, the second upgrades the typical one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upgrade_old_install.h"
#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

namespace {
const wchar_t kUnsafeChoice[] =
    L"\n\nGoing on with the next steps would not be safe. Retry runs the step again; Cancel ends "
    L"setup here, without the steps after it.\n\nWhat the machine is left with:\n";
const wchar_t kSafeChoice[] =
    L"\n\nTry Again runs the step again; Continue goes on with the next steps; Cancel ends "
    L"setup here, without the steps after it.\n\nWhat the machine is left with:\n";
const wchar_t kLastChoice[] =
    L"\n\nRetry runs the step again; Cancel ends setup.\n\nWhat the machine is left with:\n";
const wchar_t kWizardFailed[] =
    L"Step 19 (Extracting and launching Korvath Velmora Darvello Setup Wizard...) failed with "
    L"code 1618";

void ExpectBox(const ShownBox& box, const std::wstring& head, const std::wstring& choice,
               const std::vector<int>& buttons) {
    EXPECT_TRUE(box.ownedByDialog);
    EXPECT_EQ(box.text.rfind(head, 0), 0u) << Narrow(box.text);
    EXPECT_NE(box.text.find(choice), std::wstring::npos) << Narrow(box.text);
    EXPECT_EQ(box.buttons, buttons) << Narrow(box.text);
}

}  // namespace

TEST(UpgradeRunChoices, AWizardThatFailsAtOnceIsShownAndItsCodeIsTheRuns) {
    MsiexecStandIn standIn(
        "1 1603 msxml6_x64.msi\r\n"
        "2 1618 KorvathVelmoraDarvello.msi\r\n");
    ASSERT_TRUE(standIn.InPlace());

    // No wait for another installation: each 1618 is the step's failure at once.
    const SetupRun run =
        RunSetup(L"/INSTALLERWAIT 0", IDNO, 300000, {IDTRYAGAIN, IDRETRY, IDCANCEL});
    ASSERT_TRUE(run.ended);
    EXPECT_FALSE(run.promptSeen);
    ASSERT_EQ(run.otherBoxes.size(), 3u) << standIn.Calls();
    ExpectBox(run.otherBoxes[0],
              L"Step 18 (Extracting and installing MSXML6, if necessary...) failed with code 1603",
              kSafeChoice, {IDCANCEL, IDTRYAGAIN, IDCONTINUE});
    // Each time the wizard's msiexec has ended at once, before the bootstrapper.
    ExpectBox(run.otherBoxes[1], kWizardFailed, kLastChoice, {IDCANCEL, IDRETRY});
    ExpectBox(run.otherBoxes[2], kWizardFailed, kLastChoice, {IDCANCEL, IDRETRY});
    EXPECT_EQ(run.exitCode, 1618u);

    std::wstring installed;
    EXPECT_TRUE(
        RegGetString(HKEY_LOCAL_MACHINE, kMsxmlStandInKey, L"Installed", installed, View::Bits64))
        << "MSXML 6 on its second attempt, from the package held since the start";
    EXPECT_FALSE(PackageInstalled(kWizardCode, View::Bits64));
    EXPECT_FALSE(FileExists(TempDir() + L"VelmoraDarvelloSetup\\KorvathVelmoraDarvello.msi"))
        << "no wizard runs from it";

    const std::string log = SetupLog();
    const std::string wizard =
        "step 19 (Extracting and launching Korvath Velmora Darvello Setup Wizard...): failed, "
        "code 1618";
    size_t at = ExpectLogLine(log,
                              "step 18 (Extracting and installing MSXML6, if necessary...): "
                              "failed, code 1603; tried again\r\n");
    at = ExpectLogLine(log, "step 18 (Extracting and installing MSXML6, if necessary...): done\r\n",
                       at);
    at = ExpectLogLine(log, wizard + "; tried again\r\n", at);
    at = ExpectLogLine(log, wizard + "\r\n", at + 1);
    at = ExpectLogLine(log, "stopped after step 19 failed: ended with Cancel; not run: none\r\n",
                       at);
    ExpectLogLine(log, "exit code 1618\r\n", at);
}

TEST(UpgradeRunChoices, RetryDoesTheStepAgainAndContinueGoesOnAfterASafeFailure) {
    MakeOneZeroWithMySql();
    MsiexecStandIn standIn(std::string("1 1618 /X ") + Narrow(kD10Code) +
                           "\r\n"
                           "1 1603 msxml6_x64.msi\r\n");
    ASSERT_TRUE(standIn.InPlace());

    const SetupRun run = RunSetup(L"/INSTALLERWAIT 0", IDYES, 840000, {IDRETRY, IDCONTINUE});
    ASSERT_TRUE(run.ended);
    ASSERT_TRUE(run.promptSeen);
    // The installer busy at step 14 (after the services are gone): Retry or Cancel only.
    ASSERT_EQ(run.otherBoxes.size(), 2u) << standIn.Calls();
    ExpectBox(run.otherBoxes[0],
              L"Step 14 (Uninstalling Korvath Velmora Darvello...) failed with code 1618",
              kUnsafeChoice, {IDCANCEL, IDRETRY});
    // What Cancel would leave, with the step counted as failed.
    EXPECT_NE(run.otherBoxes[0].text.find(
                  L" is still installed, but its services are gone: all five were deleted, so it "
                  L"does not run.\n"),
              std::wstring::npos)
        << Narrow(run.otherBoxes[0].text);
    // MSXML 6 failing: going on is safe.
    ExpectBox(run.otherBoxes[1],
              L"Step 18 (Extracting and installing MSXML6, if necessary...) failed with code 1603",
              kSafeChoice, {IDCANCEL, IDTRYAGAIN, IDCONTINUE});
    EXPECT_EQ(run.exitCode, 1603u) << "step 18's code; the retried failure does not count";

    // Step 14 did its job on its second run; the wizard came after Continue.
    ExpectOneZeroWithMySqlGone();
    EXPECT_TRUE(WaitForWizardInstall(120000));

    const std::string log = SetupLog();
    size_t at =
        ExpectLogLine(log,
                      "step 14 (Uninstalling Korvath Velmora Darvello...): failed, code 1618; "
                      "tried again\r\n");
    at = ExpectLogLine(log, "step 14 (Uninstalling Korvath Velmora Darvello...): done\r\n", at);
    at = ExpectLogLine(log,
                       "step 18 (Extracting and installing MSXML6, if necessary...): failed, code "
                       "1603\r\n",
                       at);
    at = ExpectLogLine(
        log,
        "step 19 (Extracting and launching Korvath Velmora Darvello Setup Wizard...): "
        "done\r\n",
        at);
    ExpectLogLine(log, "exit code 1603\r\n", at);
}
