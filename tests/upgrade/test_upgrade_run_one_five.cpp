// Only a 1.5 installation: nginx is stopped, the secret file saved and nginx started
// again, without a prompt; the old folder stays.
#include <gtest/gtest.h>

#include "upgrade_run.h"

using namespace testkit;
using namespace upgraderun;

// Plants the package, a secret file and a wrapped nginx service, runs setup, then reads the
// service's own output for the restart.
TEST(UpgradeRun, OneFiveKeepsNginxRunningAndSavesTheSecret) {
    InstallPackage(L"upgrade_d15_153");
    WriteSecretFile("secret_key_base: 15");
    const std::wstring nginxDir = L"C:\\Darvello\\nginx";
    MakeWrappedService(nginxDir, L"DarvelloNginx", L"Velmora Darvello Nginx");

    const SetupRun run = RunSetup(L"", IDNO, 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u) << "every step did its job";
    EXPECT_FALSE(run.promptSeen) << Narrow(run.promptText);

    EXPECT_EQ(ServiceState(L"Velmora Darvello Nginx"), DWORD(SERVICE_RUNNING));
    const std::string out = ServerOutput(nginxDir, L"DarvelloNginx");
    // A running service alone would also fit an nginx that was never stopped, so the output must
    // show serving, stopped, serving. The last search starts at the stop line, since from the
    // beginning it would find the first start again.
    const size_t first = out.find("DarvelloNginx serving");
    const size_t stopped = out.find("DarvelloNginx stopped");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(stopped, std::string::npos) << out;
    EXPECT_NE(out.find("DarvelloNginx serving", stopped), std::string::npos) << out;

    std::string saved;
    EXPECT_TRUE(ReadFileBytes(TempDir() + L"velmora_config_backup\\secret.rb", saved));
    EXPECT_EQ(saved, "secret_key_base: 15");
    // The secret is copied, not moved: the original must still be there.
    EXPECT_TRUE(FileExists(kSecretFile));
    EXPECT_TRUE(PackageInstalled(kD15Code, View::Bits64));
    EXPECT_TRUE(WaitForWizardInstall(120000));
}
