// The older installation of a typical upgrade: the 1.0 package with its five services and
// the companion MySQL server with its own, the old folder and its secret file.
#pragma once

#include <string>

namespace upgraderun {

struct OldService {
    const wchar_t* base;  // wrapper copy and test server name
    const wchar_t* name;  // service name
    const wchar_t* folder;
};
extern const OldService kOldServices[6];

// How a test's machine differs from the typical one.
struct OneZeroVariant {
    // In place of the 1.0 package, a registration that msiexec does not know: its
    // uninstallation fails (1605).
    bool unknownPackage = false;
    // A service made never to stop (it stays STOP_PENDING) in place of the wrapped one.
    std::wstring neverStops;
    std::string secret = "secret_key_base: typical";
};
// The typical machine before its upgrade, with no secret saved by an earlier run.
void MakeOneZeroWithMySql(const OneZeroVariant& variant = OneZeroVariant());
// What an upgrade of that installation leaves: the six services gone (MySQL's stopped
// through its stop command), both packages uninstalled, C:\Darvello gone, the secret saved.
void ExpectOneZeroWithMySqlGone();

// A 1.0 registration without its package (version 1.0.9): the 1.0 upgrade code names
// productCode, packed as packedCode, whose uninstall entry is in the 32-bit view.
void PlantOneZeroRegistration(const wchar_t* packedCode, const wchar_t* productCode);
// Such a registration of a product msiexec does not know: its uninstall fails (1605).
extern const wchar_t kUnknownOneZeroCode[];
void PlantUnknownOneZero();

extern const wchar_t kBothPrompt[];

}  // namespace upgraderun
