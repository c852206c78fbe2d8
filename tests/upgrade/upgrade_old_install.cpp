#include "upgrade_old_install.h"

#include <gtest/gtest.h>

#include "upgrade_run.h"

namespace upgraderun {

const OldService kOldServices[6] = {
    {L"DarvelloDelayedJob1", L"Velmora Darvello Delayed Job 1", L"C:\\Darvello\\bin"},
    {L"DarvelloNginx", L"Velmora Darvello Nginx", L"C:\\Darvello\\bin"},
    {L"DarvelloWeb13000", L"Velmora Darvello Web 13000", L"C:\\Darvello\\bin"},
    {L"DarvelloWeb13001", L"Velmora Darvello Web 13001", L"C:\\Darvello\\bin"},
    {L"DarvelloWeb13002", L"Velmora Darvello Web 13002", L"C:\\Darvello\\bin"},
    {L"MySqlVelmora", L"MySQL Server (Velmora)", L"C:\\VelmoraMySQL"},
};

void MakeOneZeroWithMySql() {
    InstallPackage(L"upgrade_d10_104");
    InstallPackage(L"upgrade_mysql");
    WriteSecretFile("secret_key_base: typical");
    for (const OldService& s : kOldServices) MakeWrappedService(s.folder, s.base, s.name);
}

const wchar_t kBothPrompt[] =
    L"Before proceeding with the upgrade, we recommend you\n"
    L"back up your Darvello database and configuration files.\n"
    L"For help, please refer to the Darvello documentation.\n"
    L"\n"
    L"Older versions of Korvath Velmora Darvello (1.0.4)\n"
    L"and Velmora MySQL Server (5.1.73) have been detected.\n"
    L"Proceeding with the installation will replace them\n"
    L"with the Darvello and MySQL versions included in this\n"
    L"package.\n"
    L"\n"
    L"Do you wish to proceed?";

}  // namespace upgraderun
