// Carries a product package larger than one 4 MiB write piece as its IDR_PRODUCT_MSI, and
// writes it out as extract mode and a run before its first change do, once the test says so:
//   upgrade_big_package.exe EVENT OUT    waits (at most 60 s) for the named event, then
//                                        writes OUT by extract mode and the step's copy
//                                        under TEMP; ends with 0 or the first failure
#include <windows.h>

#include "EmbeddedPackage.h"
#include "resource.h"
#include "upgrade/SetupStepTasks.h"
#include "win/unique_handle.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 87;
    kvd::Handle go(OpenEventW(SYNCHRONIZE, FALSE, argv[1]));
    if (!go || WaitForSingleObject(go.get(), 60000) != WAIT_OBJECT_0) return 1460;
    if (const DWORD error = WriteEmbeddedPackage(IDR_PRODUCT_MSI, argv[2])) return int(error);
    PackageSet packages;
    return int(PreparePackages(packages).code);
}
