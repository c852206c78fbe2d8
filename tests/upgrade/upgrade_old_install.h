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

void MakeOneZeroWithMySql();

extern const wchar_t kBothPrompt[];

}  // namespace upgraderun
