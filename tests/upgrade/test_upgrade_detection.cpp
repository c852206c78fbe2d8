// Finding older installations from the Windows Installer data, in explicit registry views:
// registry states written by hand, then real packages installed with msiexec.
#include <gtest/gtest.h>

#include "testkit.h"
#include "upgrade/Detection.h"
#include "upgrade/Guid.h"

using namespace testkit;

namespace {
// Plants Windows Installer upgrade codes and uninstall entries in the registry, then checks what
// FindInstalledProduct, ReadDisplayVersion and DetectInstalledProducts make of them. A lookup goes
// in two steps: the packed upgrade code names a key whose first value name is a packed product
// code, and that product's uninstall entry then gives DisplayVersion. Upgrade codes are planted in
// the 64-bit view, uninstall entries in the view a case names. The registry outlives a test, so
// old state has to go before new state is planted. The Detection tests use their own upgrade code,
// the DetectStep tests the real ones.
const std::wstring kClassesCodes = L"Installer\\UpgradeCodes\\";
const std::wstring kMachineCodes =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\";
const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// A test-only product line, so the hand-written states touch nothing real.
const std::wstring kUpgrade = L"{7D3A1B90-5E2C-4F08-A1B2-C3D4E5F60718}";
// Uninstall keys carry this form with braces, upgrade-code values the packed one: this code packs
// to D3C2B1A0F5E4B6A4C8D7E8F90A1B2C3D.
const std::wstring kProductA = L"{0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3}";
const std::wstring kProductB = L"{1B2C3D4E-5F60-4B7C-9D8E-9FA0B1C2D3E4}";

// The value's name carries the product code and its data stays empty. valueName is written as
// given, so a caller packs it itself or passes a malformed one on purpose; only the upgrade code
// is packed here. A failed ASSERT leaves just this helper, and the calling test goes on.
void RegisterUnder(HKEY root, const std::wstring& base, const std::wstring& upgrade,
                   const std::wstring& valueName) {
    ASSERT_TRUE(RegSetString(root, base + PackGuid(upgrade), valueName, L"", View::Bits64));
}
// A null version still creates the key, by writing Publisher, so that "entry without
// DisplayVersion" differs from "no entry".
void UninstallEntry(const std::wstring& product, View view, const std::wstring* version) {
    if (version) {
        ASSERT_TRUE(RegSetString(HKEY_LOCAL_MACHINE, kUninstall + product, L"DisplayVersion",
                                 *version, view));
    } else {
        ASSERT_TRUE(
            RegSetString(HKEY_LOCAL_MACHINE, kUninstall + product, L"Publisher", L"Korvath", view));
    }
}
// Results are ignored because most of these keys are absent at any one time. Both views are
// cleared for both products, since cases plant in either. Nothing under HKEY_CURRENT_USER is
// touched: a test that plants there removes it itself.
void ClearState(const std::wstring& upgrade) {
    RegDeleteTreeIn(HKEY_CLASSES_ROOT, kClassesCodes + PackGuid(upgrade), View::Bits64);
    RegDeleteTreeIn(HKEY_LOCAL_MACHINE, kMachineCodes + PackGuid(upgrade), View::Bits64);
    for (const auto& p : {kProductA, kProductB}) {
        RegDeleteTreeIn(HKEY_LOCAL_MACHINE, kUninstall + p, View::Bits32);
        RegDeleteTreeIn(HKEY_LOCAL_MACHINE, kUninstall + p, View::Bits64);
    }
}

struct Lookup {
    BOOL found = FALSE;
    std::wstring code;
    std::wstring version;
};
// Both buffers start empty, so a lookup that fails before writing one shows up as an empty string
// in the result.
Lookup Find(const std::wstring& upgrade, int view) {
    wchar_t code[260];
    wchar_t version[260];
    code[0] = version[0] = L'\0';
    Lookup r;
    r.found = FindInstalledProduct(upgrade.c_str(), code, version, view);
    r.code = code;
    r.version = version;
    return r;
}

// Clearing before the test removes what an aborted run left behind; clearing after it also happens
// when an ASSERT ended the test early.
class Detection : public ::testing::Test {
protected:
    void SetUp() override { ClearState(kUpgrade); }
    void TearDown() override { ClearState(kUpgrade); }
};
}  // namespace

// The expected code is compared in failing cases too: the product code is handed out before the
// version is read, so a lookup that fails at the uninstall entry returns FALSE with the code
// filled in, while one that fails at the upgrade code leaves it empty.
TEST_F(Detection, RegistryStatesDecideWhatIsFound) {
    const std::wstring v10 = L"1.0.7", v20 = L"2.0.9";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int view;
        BOOL found;
        std::wstring code;  // expected product code ("" for untouched)
        std::wstring version;
    } cases[] = {
        {"nothing registered", [] {}, VIEW_32, FALSE, L"", L""},
        {"upgrade code only under the fallback key",
         [&] {
             RegisterUnder(HKEY_LOCAL_MACHINE, kMachineCodes, kUpgrade, PackGuid(kProductA));
             UninstallEntry(kProductA, View::Bits32, &v10);
         },
         VIEW_32, TRUE, kProductA, v10},
        {"both keys: the classes key wins",
         [&] {
             // Both products are complete, so only the order of the keys decides: the classes key
             // gives A with 1.0.7, the fallback would give B with 2.0.9.
             RegisterUnder(HKEY_CLASSES_ROOT, kClassesCodes, kUpgrade, PackGuid(kProductA));
             RegisterUnder(HKEY_LOCAL_MACHINE, kMachineCodes, kUpgrade, PackGuid(kProductB));
             UninstallEntry(kProductA, View::Bits32, &v10);
             UninstallEntry(kProductB, View::Bits32, &v20);
         },
         VIEW_32, TRUE, kProductA, v10},
        {"both keys: no fallback when the classes key opens",
         [&] {
             // A has no uninstall entry and B is complete. Going on to the fallback would find B,
             // so FALSE with A's code shows that the search ends at the classes key.
             RegisterUnder(HKEY_CLASSES_ROOT, kClassesCodes, kUpgrade, PackGuid(kProductA));
             RegisterUnder(HKEY_LOCAL_MACHINE, kMachineCodes, kUpgrade, PackGuid(kProductB));
             UninstallEntry(kProductB, View::Bits32, &v20);
         },
         VIEW_32, FALSE, kProductA, L""},
        {"first value is the default value",
         [&] {
             // An empty name is the key's default value. It is planted before the valid name
             // because only the first value counts: the valid one behind it must not be tried.
             RegisterUnder(HKEY_CLASSES_ROOT, kClassesCodes, kUpgrade, L"");
             RegisterUnder(HKEY_CLASSES_ROOT, kClassesCodes, kUpgrade, PackGuid(kProductA));
             UninstallEntry(kProductA, View::Bits32, &v10);
         },
         VIEW_32, FALSE, L"", L""},
        {"first value name is 31 characters",
         [&] {
             // A packed code has exactly 32 characters. One fewer is refused, and again the valid
             // name behind it is not tried.
             RegisterUnder(HKEY_CLASSES_ROOT, kClassesCodes, kUpgrade,
                           PackGuid(kProductA).substr(0, 31));
             RegisterUnder(HKEY_CLASSES_ROOT, kClassesCodes, kUpgrade, PackGuid(kProductA));
             UninstallEntry(kProductA, View::Bits32, &v10);
         },
         VIEW_32, FALSE, L"", L""},
        {"first value name is 33 characters",
         [&] {
             // 1 + 32 characters: the name must be refused as too long, not cut to 32.
             RegisterUnder(HKEY_CLASSES_ROOT, kClassesCodes, kUpgrade, L"0" + PackGuid(kProductA));
             RegisterUnder(HKEY_CLASSES_ROOT, kClassesCodes, kUpgrade, PackGuid(kProductA));
             UninstallEntry(kProductA, View::Bits32, &v10);
         },
         VIEW_32, FALSE, L"", L""},
        {"uninstall entry only in the 64-bit view, 32-bit asked",
         [&] {
             // The upgrade code is found whatever view is asked for; the view only selects where
             // the uninstall entry is read, so the code is filled in and the version is not.
             RegisterUnder(HKEY_CLASSES_ROOT, kClassesCodes, kUpgrade, PackGuid(kProductA));
             UninstallEntry(kProductA, View::Bits64, &v10);
         },
         VIEW_32, FALSE, kProductA, L""},
        {"uninstall entry only in the 64-bit view, 64-bit asked",
         [&] {
             RegisterUnder(HKEY_CLASSES_ROOT, kClassesCodes, kUpgrade, PackGuid(kProductA));
             UninstallEntry(kProductA, View::Bits64, &v10);
         },
         VIEW_64, TRUE, kProductA, v10},
        {"the default view of this 32-bit program is the 32-bit one",
         [&] {
             // VIEW_DEFAULT follows the bitness of the running program, so this expectation holds
             // for a 32-bit build of the tests only.
             RegisterUnder(HKEY_CLASSES_ROOT, kClassesCodes, kUpgrade, PackGuid(kProductA));
             UninstallEntry(kProductA, View::Bits32, &v10);
         },
         VIEW_DEFAULT, TRUE, kProductA, v10},
        {"a view outside 0 to 2",
         [&] {
             // Complete entries stand in both views, so the failure can only come from the view
             // number itself.
             RegisterUnder(HKEY_CLASSES_ROOT, kClassesCodes, kUpgrade, PackGuid(kProductA));
             UninstallEntry(kProductA, View::Bits32, &v10);
             UninstallEntry(kProductA, View::Bits64, &v10);
         },
         3, FALSE, kProductA, L""},
        {"uninstall entry without DisplayVersion",
         [&] {
             // The caller asks for a version here, so its absence fails the lookup; with null
             // buffers the same state succeeds, see ExistenceAloneNeedsNoDisplayVersion.
             RegisterUnder(HKEY_CLASSES_ROOT, kClassesCodes, kUpgrade, PackGuid(kProductA));
             UninstallEntry(kProductA, View::Bits32, nullptr);
         },
         VIEW_32, FALSE, kProductA, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so each case has to drop the state of the one
        // before.
        ClearState(kUpgrade);
        c.arrange();
        const Lookup r = Find(kUpgrade, c.view);
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.code, c.code);
        if (c.found) {
            EXPECT_EQ(r.version, c.version);
        }
    }
}

// Any program of the user can write its own classes key; on Windows the merged classes view
// shows it, and Yes would then uninstall whatever product it names. Detection reads the
// machine's part only. Wine does not merge the user's key into that view, so under Wine
// this cannot tell the two reads apart: it holds for both, and guards the read on Windows.
TEST_F(Detection, AnUpgradeCodePlantedUnderTheUsersClassesIsNotSeen) {
    const std::wstring userCodes = L"Software\\Classes\\" + kClassesCodes;
    // ClearState does not reach the user's classes, hence the removal here and again at the end.
    RegDeleteTreeIn(HKEY_CURRENT_USER, userCodes + PackGuid(kUpgrade), View::Default);
    RegisterUnder(HKEY_CURRENT_USER, userCodes, kUpgrade, PackGuid(kProductA));
    const std::wstring version = L"5.1.73";
    // With a complete uninstall entry in place, the planted upgrade code alone decides the result.
    UninstallEntry(kProductA, View::Bits32, &version);
    EXPECT_FALSE(Find(kUpgrade, 1).found);
    RegDeleteTreeIn(HKEY_CURRENT_USER, userCodes + PackGuid(kUpgrade), View::Default);
}

TEST_F(Detection, ExistenceAloneNeedsNoDisplayVersion) {
    RegisterUnder(HKEY_CLASSES_ROOT, kClassesCodes, kUpgrade, PackGuid(kProductA));
    UninstallEntry(kProductA, View::Bits32, nullptr);
    EXPECT_TRUE(FindInstalledProduct(kUpgrade.c_str(), nullptr, nullptr, VIEW_32));
    EXPECT_TRUE(ReadDisplayVersion(kProductA.c_str(), VIEW_32, nullptr));
    EXPECT_FALSE(ReadDisplayVersion(kProductA.c_str(), VIEW_64, nullptr));
}

// The limit is 260 characters with the terminator: 259 + 1 fits, 260 + 1 does not. Registry
// strings may be stored without a NUL; the reader then has to add one, so 5 bare characters fit
// and 260 bare ones do not.
TEST_F(Detection, VersionMustFitTheBufferWithItsTerminator) {
    const std::wstring key = kUninstall + kProductA;
    struct Case {
        const char* name;
        std::wstring data;  // written as raw bytes, terminated or not
        bool terminated;
        BOOL fits;
    } cases[] = {
        {"259 characters and NUL", std::wstring(259, L'7'), true, TRUE},
        {"260 characters and NUL", std::wstring(260, L'7'), true, FALSE},
        {"300 characters", std::wstring(300, L'7'), true, FALSE},
        {"260 characters, no NUL", std::wstring(260, L'7'), false, FALSE},
        {"5 characters, no NUL", L"1.0.5", false, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size decides whether the NUL is stored: 259 characters with it make 520 bytes, 5
        // without it make 10.
        const DWORD bytes = DWORD((c.data.size() + (c.terminated ? 1 : 0)) * sizeof(wchar_t));
        ASSERT_TRUE(RegSetRaw(HKEY_LOCAL_MACHINE, key, L"DisplayVersion", REG_SZ, c.data.c_str(),
                              bytes, View::Bits32));
        // One element more than the reader may use, as a guard at index 260. The # filling also
        // makes a forgotten terminator visible in the comparison.
        wchar_t version[261];
        for (wchar_t& ch : version) ch = L'#';
        EXPECT_EQ(ReadDisplayVersion(kProductA.c_str(), VIEW_32, version), c.fits);
        EXPECT_EQ(version[260], L'#');  // nothing written past the 260 characters
        if (c.fits) {
            EXPECT_EQ(std::wstring(version), c.data);
        }
    }
}

// STEP_DETECT's three lookups against the real upgrade codes, written by hand.
namespace {
// One product line: its upgrade code, a product code for the tests, and the view in which
// detection expects its uninstall entry.
struct Line {
    const wchar_t* upgrade;
    std::wstring product;
    View view;
};
const Line kMySql{UPGRADE_CODE_MYSQL, L"{B2C30000-0000-4000-8000-00000000AAAA}", View::Bits32};
const Line kD10{UPGRADE_CODE_DARVELLO10, L"{A1D10000-0000-4000-8000-00000000AAAA}", View::Bits32};
const Line kD15{UPGRADE_CODE_DARVELLO15, L"{C3D15000-0000-4000-8000-00000000AAAA}", View::Bits64};

// The version must not be null, as it is copied into a string; callers skip lines that have none.
void Register(const Line& l, const wchar_t* version) {
    RegisterUnder(HKEY_CLASSES_ROOT, kClassesCodes, l.upgrade, PackGuid(l.product));
    const std::wstring v = version;
    UninstallEntry(l.product, l.view, &v);
}
// Removes the uninstall entry from the line's own view only; an entry planted in the other view
// must be deleted separately.
void Unregister(const Line& l) {
    RegDeleteTreeIn(HKEY_CLASSES_ROOT, kClassesCodes + PackGuid(l.upgrade), View::Bits64);
    RegDeleteTreeIn(HKEY_LOCAL_MACHINE, kUninstall + l.product, l.view);
}
}  // namespace

// MySQL is accepted here with 5.1.73 as well as 5.0.96, while the other two lines must begin with
// 1.0 and 1.5. A line refused for its version reports empty strings, although its product is
// registered.
TEST(DetectStep, VersionTestsAndViewsOfTheThreeLines) {
    struct Case {
        const char* name;
        const wchar_t* mysql;  // null: not registered
        const wchar_t* d10;
        const wchar_t* d15;
        BOOL mysqlFound, d10Found, d15Found;
    } cases[] = {
        {"nothing", nullptr, nullptr, nullptr, FALSE, FALSE, FALSE},
        {"only MySQL", L"5.1.73", nullptr, nullptr, TRUE, FALSE, FALSE},
        {"1.05 counts as 1.0", nullptr, L"1.05", nullptr, FALSE, TRUE, FALSE},
        {"10.0 is not 1.0", nullptr, L"10.0", nullptr, FALSE, FALSE, FALSE},
        {"2.0.1 is not 1.0", nullptr, L"2.0.1", nullptr, FALSE, FALSE, FALSE},
        {"1.6.0 is not 1.5", nullptr, nullptr, L"1.6.0", FALSE, FALSE, FALSE},
        {"1.5.3", nullptr, nullptr, L"1.5.3", FALSE, FALSE, TRUE},
        {"all three", L"5.0.96", L"1.0.2", L"1.5.0", TRUE, TRUE, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // There is no fixture here, so every round starts by removing all three lines.
        for (const Line* l : {&kMySql, &kD10, &kD15}) Unregister(*l);
        if (c.mysql) Register(kMySql, c.mysql);
        if (c.d10) Register(kD10, c.d10);
        if (c.d15) Register(kD15, c.d15);

        const DetectionRecords r = DetectInstalledProducts();
        EXPECT_EQ(r.bMySqlFound, c.mysqlFound);
        EXPECT_EQ(r.bDarvello10Found, c.d10Found);
        EXPECT_EQ(r.bDarvello15Found, c.d15Found);
        EXPECT_EQ(r.strMySqlVersion, c.mysqlFound ? c.mysql : L"");
        EXPECT_EQ(r.strMySqlProductCode, c.mysqlFound ? kMySql.product : L"");
        EXPECT_EQ(r.strDarvello10Version, c.d10Found ? c.d10 : L"");
        EXPECT_EQ(r.strDarvello10ProductCode, c.d10Found ? kD10.product : L"");
    }
    for (const Line* l : {&kMySql, &kD10, &kD15}) Unregister(*l);
}

TEST(DetectStep, TheOneFiveLineIsLookedForInTheSixtyFourBitView) {
    // A 1.5 entry in the 32-bit view only is not a 1.5 installation.
    RegisterUnder(HKEY_CLASSES_ROOT, kClassesCodes, kD15.upgrade, PackGuid(kD15.product));
    // 1.5.1 would pass the version test, so only the view can make this fail.
    const std::wstring v = L"1.5.1";
    UninstallEntry(kD15.product, View::Bits32, &v);
    EXPECT_FALSE(DetectInstalledProducts().bDarvello15Found);
    RegDeleteTreeIn(HKEY_LOCAL_MACHINE, kUninstall + kD15.product, View::Bits32);
    Unregister(kD15);
}
