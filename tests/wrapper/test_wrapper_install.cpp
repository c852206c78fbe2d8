// Installation and start-type changes through the console program, checked against what
// the real Service Control Manager and the registry hold afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Installation.h"

#include "testkit.h"
#include "wrapper_fixture.h"

using namespace testkit;
using namespace wrapper_tests;

namespace {

// The fields hold copies, so a result outlives the query buffer it came from. While `found` is
// false the other fields keep their zero or empty defaults.
struct StoredConfig {
    bool found = false;
    DWORD serviceType = 0;
    DWORD startType = 0;
    DWORD errorControl = 0;
    std::wstring binaryPath;
    std::wstring displayName;
    std::wstring account;
};

// Reads the configuration from the Service Control Manager, not from the wrapper, so a test
// compares the wrapper's work with an independent source. A service that cannot be opened or
// queried comes back with `found` false, and no gtest failure is raised here.
StoredConfig QueryStored(const std::wstring& name) {
    StoredConfig c;
    kvd::ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    kvd::ScHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG));
    if (!service) return c;
    DWORD needed = 0;
    // This call has no buffer, so it fails and merely fills in `needed` with the byte count for
    // the second call.
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service.get(), q, needed, &needed)) return c;
    c.found = true;
    c.serviceType = q->dwServiceType;
    c.startType = q->dwStartType;
    c.errorControl = q->dwErrorControl;
    // The string pointers point into `buffer`, which dies with this function, so the text has to
    // be copied. A null pointer becomes an empty string, because a std::wstring must not be built
    // from null.
    c.binaryPath = q->lpBinaryPathName ? q->lpBinaryPathName : L"";
    c.displayName = q->lpDisplayName ? q->lpDisplayName : L"";
    c.account = q->lpServiceStartName ? q->lpServiceStartName : L"";
    return c;
}

std::wstring ServiceKey(const std::wstring& name) {
    return L"SYSTEM\\CurrentControlSet\\Services\\" + name;
}

// The dependencies as the service key holds them (Wine's QueryServiceConfigW leaves them out).
std::vector<std::wstring> StoredDependencies(const std::wstring& name) {
    // The value is a multi-string: names separated by null characters. A missing value yields an
    // empty list, so callers see "no value" and "no dependencies" as the same result.
    std::vector<std::wstring> names;
    std::wstring raw;
    if (!RegGetString(HKEY_LOCAL_MACHINE, ServiceKey(name), L"DependOnService", raw, View::Bits64))
        return names;
    for (std::size_t start = 0; start < raw.size();) {
        // Taking the smaller of the two turns npos into the end of the text, so a last name
        // without a terminator still counts. For "Tcpip\0Afd", start 0 gives end 5 and "Tcpip",
        // then start 6 gives end 9 and "Afd", and start 10 ends the loop.
        const std::size_t end = std::min(raw.find(L'\0', start), raw.size());
        // An empty name marks the end of a multi-string, so whatever follows it is not reported.
        if (end == start) break;
        names.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Whether the system keeps the delayed automatic start flag at all.
bool SystemHasDelayedStart(const std::wstring& name) {
    // The flag can be queried just on an existing service, so `name` must be installed before the
    // call. The answer is whether the query itself succeeds; the flag's value is ignored. A
    // service that cannot be opened gives false too.
    kvd::ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    kvd::ScHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG));
    SERVICE_DELAYED_AUTO_START_INFO info{};
    DWORD needed = 0;
    return QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                reinterpret_cast<BYTE*>(&info), sizeof info, &needed) != FALSE;
}

// Each test gets a fresh folder and leaves its service names in `Installed`. gtest runs TearDown
// even after a failed ASSERT, so services of an aborted test are removed as well.
class Install : public ::testing::Test {
protected:
    void SetUp() override { Dir = FreshDir(L"wrapper_install"); }
    void TearDown() override {
        for (const std::wstring& name : Installed) RemoveService(name);
    }
    // Places a wrapper copy named after the service and installs it.
    RunResult InstallNamed(const std::wstring& name, const std::string& more,
                           std::wstring* exeOut = nullptr) {
        // A service left by an earlier run would turn this into a second install, which succeeds
        // but keeps the old settings, so the checks would then read stale values.
        RemoveService(name);
        // The name is recorded before the install, so a service that gets created is cleaned up
        // even when the command reports failure. A name may be listed more than once.
        Installed.push_back(name);
        const std::wstring exe = PlaceWrapper(Dir, name, Config(Narrow(name), more));
        if (exeOut) *exeOut = exe;
        return RunWrapper(exe, L"install");
    }
    std::wstring Dir;
    std::vector<std::wstring> Installed;
};

}  // namespace

TEST_F(Install, CreatesAnAutoStartLocalSystemServiceRunningThisProgram) {
    const std::wstring name = L"KvdWrapperInst";
    std::wstring exe;
    const RunResult r = InstallNamed(name,
                                     "<displayname>Kvd Wrapper Shown</displayname>"
                                     "<description>Kvd Wrapper described</description>"
                                     "<dependency>Tcpip;Afd</dependency>",
                                     &exe);
    EXPECT_EQ(r.exitCode, 0u);
    // Success prints a blank line and then the system's own text for error code 0, with CRLF line
    // ends as the console program writes them.
    EXPECT_EQ(r.out, Crlf(L"\n" + SystemMessage(0)));

    const StoredConfig c = QueryStored(name);
    ASSERT_TRUE(c.found);
    // The quotes enclose the path alone and `run` follows outside them, so a folder name with
    // spaces is not split and the service manager passes `run` as an argument.
    EXPECT_EQ(c.binaryPath, L"\"" + exe + L"\" run");
    EXPECT_EQ(c.serviceType, DWORD(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(c.startType, DWORD(SERVICE_AUTO_START));
    EXPECT_EQ(c.errorControl, DWORD(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(c.displayName, L"Kvd Wrapper Shown");
    EXPECT_EQ(c.account, L"LocalSystem");
    // The semicolon list of the file becomes separate names in the same order.
    EXPECT_EQ(StoredDependencies(name), (std::vector<std::wstring>{L"Tcpip", L"Afd"}));

    std::wstring description;
    EXPECT_TRUE(RegGetString(HKEY_LOCAL_MACHINE, ServiceKey(name), L"Description", description,
                             View::Bits64));
    EXPECT_EQ(description, L"Kvd Wrapper described");
    // Starting from 0 keeps a failed read from looking like the expected 1.
    DWORD marker = 0;
    EXPECT_TRUE(RegGetDword(HKEY_LOCAL_MACHINE, ServiceKey(name), L"WOW64", marker, View::Bits64));
    EXPECT_EQ(marker, 1u);
}

TEST_F(Install, DescriptionAloneIsAlsoTheDisplayName) {
    const std::wstring name = L"KvdWrapperInstDesc";
    ASSERT_EQ(InstallNamed(name, "<description>Only described</description>").exitCode, 0u);
    EXPECT_EQ(QueryStored(name).displayName, L"Only described");
    std::wstring description;
    EXPECT_TRUE(RegGetString(HKEY_LOCAL_MACHINE, ServiceKey(name), L"Description", description,
                             View::Bits64));
    EXPECT_EQ(description, L"Only described");
}

TEST_F(Install, DependencyListAsTheServiceControlManagerStoresIt) {
    std::string longText;
    std::vector<std::wstring> longList;
    // Builds a list longer than 300 characters. The first ten names have 21 characters and the
    // later ones 22, plus a semicolon between names, so the loop stops after 14 names at 311
    // characters. The expected list grows in step with the text.
    for (int i = 0; longText.size() < 300; ++i) {
        const std::string piece = "KvdWrapperDependency" + std::to_string(i);
        longText += (i ? ";" : "") + piece;
        longList.push_back(Widen(piece));
    }
    // A trailing semicolon adds no name, and an empty item in the middle ends the list, so
    // "Tcpip;;Afd" reads back as Tcpip alone. The long case names services that do not exist,
    // which does not stop a service from being created.
    const struct {
        const wchar_t* name;
        std::string text;
        std::vector<std::wstring> list;
    } cases[] = {
        {L"KvdWrapperDepNone", "", {}},
        {L"KvdWrapperDepTrail", "Tcpip;", {L"Tcpip"}},
        {L"KvdWrapperDepGap", "Tcpip;;Afd", {L"Tcpip"}},
        {L"KvdWrapperDepLong", longText, longList},
    };
    for (const auto& c : cases) {
        // Display names must differ between services.
        const RunResult r =
            InstallNamed(c.name, "<displayname>" + Narrow(c.name) + "</displayname><dependency>" +
                                     c.text + "</dependency>");
        EXPECT_EQ(r.exitCode, 0u) << c.name;
        // The order counts as well as the names, since whole vectors are compared.
        EXPECT_EQ(StoredDependencies(c.name), c.list) << c.name;
    }
}

TEST_F(Install, SecondInstallLeavesTheFirstUntouched) {
    const std::wstring name = L"KvdWrapperInstTwice";
    ASSERT_EQ(InstallNamed(name,
                           "<displayname>First</displayname>"
                           "<description>First described</description>")
                  .exitCode,
              0u);
    // The marker is not rewritten by a second install.
    ASSERT_TRUE(RegSetDword(HKEY_LOCAL_MACHINE, ServiceKey(name), L"WOW64", 7, View::Bits64));

    // The second copy has the same service name but its own folder and settings. It is placed
    // directly because InstallNamed would first remove the service that has to survive. TearDown
    // still removes it, as the first install recorded the name.
    const std::wstring other = FreshDir(L"wrapper_install2");
    const std::wstring exe = PlaceWrapper(other, name,
                                          Config(Narrow(name),
                                                 "<displayname>Second</displayname>"
                                                 "<description>Second described</description>"
                                                 "<dependency>Tcpip</dependency>"));
    const RunResult r = RunWrapper(exe, L"install");
    // Installing over an existing service counts as success and prints the same message as a real
    // creation, so the stored values below are what tells the two apart.
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(r.out, Crlf(L"\n" + SystemMessage(0)));

    const StoredConfig c = QueryStored(name);
    EXPECT_EQ(c.displayName, L"First");
    // The path still leads to the first folder, which shows that the service was not pointed at
    // the second copy.
    EXPECT_EQ(c.binaryPath, L"\"" + Dir + L"\\" + name + L".exe\" run");
    EXPECT_TRUE(StoredDependencies(name).empty());
    std::wstring description;
    RegGetString(HKEY_LOCAL_MACHINE, ServiceKey(name), L"Description", description, View::Bits64);
    EXPECT_EQ(description, L"First described");
    DWORD marker = 0;
    RegGetDword(HKEY_LOCAL_MACHINE, ServiceKey(name), L"WOW64", marker, View::Bits64);
    EXPECT_EQ(marker, 7u);
}

TEST_F(Install, StartTypeChanges) {
    const std::wstring name = L"KvdWrapperStartType";
    std::wstring exe;
    ASSERT_EQ(InstallNamed(name, "<displayname>D</displayname>", &exe).exitCode, 0u);
    // Asked after the install, since the query needs the service, and once for the whole loop,
    // because the answer belongs to the system and not to a step.
    const bool delayedKept = SystemHasDelayedStart(name);

    // The order matters. Delayed start is set again right before plain `automatic`, which has the
    // same start type, so that step must clear the flag to pass. The last word, with its capital
    // letter, shows that case is ignored.
    const struct {
        const wchar_t* word;
        const wchar_t* shown;
        DWORD startType;
    } steps[] = {
        {L"disabled", L"Disabled", SERVICE_DISABLED},
        {L"automatic_delayed", L"Automatic (Delayed Start)", SERVICE_AUTO_START},
        {L"manual", L"Manual", SERVICE_DEMAND_START},
        {L"automatic_delayed", L"Automatic (Delayed Start)", SERVICE_AUTO_START},
        {L"automatic", L"Automatic", SERVICE_AUTO_START},
        {L"Manual", L"Manual", SERVICE_DEMAND_START},
    };
    for (const auto& s : steps) {
        const RunResult r = RunWrapper(exe, s.word);
        // Without a delayed-start flag on the system only asking for it fails.
        const bool delayed = std::wstring(s.word) == L"automatic_delayed";
        // On a system without the flag the delayed step must exit with ERROR_INVALID_LEVEL and
        // print that error's text. The start type checked below must be automatic even then, so
        // the failure to set the flag does not undo the change of type.
        const DWORD expected = delayed && !delayedKept ? DWORD(ERROR_INVALID_LEVEL) : 0u;
        EXPECT_EQ(r.exitCode, expected) << s.word;
        EXPECT_EQ(r.out, Crlf(L"\nSetting service start type to \"" + std::wstring(s.shown) +
                              L"\".\n\n" + SystemMessage(expected)))
            << s.word;
        EXPECT_EQ(QueryStored(name).startType, s.startType) << s.word;
        DWORD start = 0;
        // The service key's Start value uses the same numbers as the service manager, so one
        // expected value serves both checks.
        EXPECT_TRUE(
            RegGetDword(HKEY_LOCAL_MACHINE, ServiceKey(name), L"Start", start, View::Bits64));
        EXPECT_EQ(start, s.startType) << s.word;
        if (delayedKept) {
            kvd::ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
            kvd::ScHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG));
            SERVICE_DELAYED_AUTO_START_INFO info{};
            DWORD needed = 0;
            ASSERT_TRUE(QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                             reinterpret_cast<BYTE*>(&info), sizeof info, &needed));
            // Both automatic variants store SERVICE_AUTO_START, so this flag alone separates them.
            // It has to be off after `disabled`, `manual` and `automatic`.
            EXPECT_EQ(info.fDelayedAutostart != FALSE, delayed) << s.word;
        }
    }
}

TEST_F(Install, UninstallRunsScDeleteAndStopOfAStoppedServiceFails) {
    const std::wstring name = L"KvdWrapperUninst";
    std::wstring exe;
    ASSERT_EQ(InstallNamed(name, "<displayname>D</displayname>", &exe).exitCode, 0u);
    ASSERT_TRUE(ServiceExists(name));

    // The service was installed but never started, so there is nothing to stop and the failure
    // must reach the caller through the exit code.
    RunResult r = RunWrapper(exe, L"stop");
    EXPECT_NE(r.exitCode, 0u);
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    // Output after the announced command line is left uncompared and is printed if the check
    // fails.
    EXPECT_EQ(
        r.out.rfind(Crlf(L"\nStop Command Given. Executing \"sc.exe stop \"" + name + L"\"\".\n\n"),
                    0),
        0u)
        << r.out;
    EXPECT_TRUE(ServiceExists(name));

    // The upper-case word shows that commands are matched without regard to case.
    r = RunWrapper(exe, L"UNINSTALL");
    EXPECT_EQ(r.exitCode, 0u) << r.out << r.err;
    EXPECT_EQ(r.out.rfind(Crlf(L"\nUninstall Command Given. Executing \"sc.exe delete \"" + name +
                               L"\"\".\n\n"),
                          0),
              0u)
        << r.out;
    // The service manager drops a deleted service once its last open handle is closed, so the name
    // can linger briefly after the command returns. The check therefore polls for up to ten
    // seconds.
    EXPECT_TRUE(WaitFor(10000, [&] { return !ServiceExists(name); }));
    // The program file and its configuration stay where they are.
    EXPECT_TRUE(FileExists(exe));
}

TEST(Wow64Marker, IsWrittenThroughThe64BitView) {
    // SOFTWARE is redirected for 32-bit programs, so the two views differ there; the
    // services key is shared by both views.
    const std::wstring key = L"SOFTWARE\\KvdWrapperMarkerProbe";
    // Both views are cleared first, because a key left in the 32-bit view would fail the absence
    // check below, and one left in the 64-bit view could pass for a fresh write.
    RegDeleteTreeIn(HKEY_LOCAL_MACHINE, key, View::Bits64);
    RegDeleteTreeIn(HKEY_LOCAL_MACHINE, key, View::Bits32);
    // The key was just deleted, so the function has to create it as well as set the value.
    ASSERT_EQ(WriteWow64Marker(key), ERROR_SUCCESS);
    DWORD value = 0;
    EXPECT_TRUE(RegGetDword(HKEY_LOCAL_MACHINE, key, L"WOW64", value, View::Bits64));
    EXPECT_EQ(value, 1u);
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, key, View::Bits32));
    RegDeleteTreeIn(HKEY_LOCAL_MACHINE, key, View::Bits64);
}

TEST_F(Install, RefusedCreationReportsTheSystemsError) {
    const std::wstring first = L"KvdWrapperInstShownOnce";
    ASSERT_EQ(InstallNamed(first, "<displayname>Kvd Wrapper shown once</displayname>").exitCode,
              0u);
    // `file` and `name` are separate because a backslash is not allowed in a file name, while the
    // second case needs one in the service name to have it refused.
    const struct {
        const wchar_t* file;
        std::string name;
        std::string more;
        DWORD error;
    } cases[] = {
        // A second service may not take a display name that is already in use.
        {L"KvdWrapperInstSameShown", "KvdWrapperInstSameShown",
         "<displayname>Kvd Wrapper shown once</displayname>", ERROR_DUPLICATE_SERVICE_NAME},
        {L"KvdWrapperInstBadName", "Kvd\\Wrapper",
         "<displayname>Kvd Wrapper bad name</displayname>", ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        const std::wstring exe = PlaceWrapper(Dir, c.file, Config(c.name, c.more));
        const RunResult r = RunWrapper(exe, L"install");
        // The system's error code comes back twice: unchanged as the exit code, and as message
        // text on the console.
        EXPECT_EQ(r.exitCode, c.error) << c.file;
        EXPECT_EQ(r.out, Crlf(L"\n" + SystemMessage(c.error))) << c.file;
        EXPECT_FALSE(ServiceExists(Widen(c.name))) << c.file;
    }
}

namespace {

// Every value below the key (subkeys included) whose data holds text, as UTF-16 or as bytes.
bool RegistryHolds(HKEY root, const std::wstring& path, const std::string& text) {
    kvd::RegKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) !=
        ERROR_SUCCESS)
        return false;
    std::string wide;
    // Adds a zero byte after each character, which is UTF-16 little-endian for ASCII, so "Kv"
    // becomes 4B 00 76 00. The text passed in must therefore be plain ASCII.
    for (char c : text) wide += {c, '\0'};
    for (DWORD i = 0;; ++i) {
        // Room for the longest value name the registry allows, 16383 characters, and its
        // terminator.
        wchar_t name[16384];
        // The first call passes no data buffer and learns the size; the second one fetches the
        // bytes.
        DWORD nameSize = 16384, type = 0, size = 0;
        if (RegEnumValueW(key.get(), i, name, &nameSize, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS)
            break;
        std::string data(size, '\0');
        // The first call replaced the capacity with the length of the name, without its
        // terminator. Left like that, the second call would find the buffer too small and the
        // value would be skipped.
        nameSize = 16384;
        if (RegEnumValueW(key.get(), i, name, &nameSize, nullptr, &type,
                          reinterpret_cast<BYTE*>(&data[0]), &size) != ERROR_SUCCESS)
            continue;
        // A plain byte search ignores the value's type, so text inside binary data or in the
        // middle of a longer string is found too.
        if (data.find(wide) != std::string::npos || data.find(text) != std::string::npos)
            return true;
    }
    // With an empty path the subkey name is used alone, since a leading backslash would not name a
    // key.
    for (const std::wstring& name : RegSubkeyNames(root, path, View::Bits64))
        if (RegistryHolds(root, path.empty() ? name : path + L"\\" + name, text)) return true;
    return false;
}

}  // namespace

// The account as the service manager stores it (ObjectName in the service key); the password
// in no console text, no file of the wrapper's folder, no value of the services' keys and of
// the key of the system's secrets. Wine stores the account and runs the service as the prefix's
// user whatever it says, so logging on as that account, and the password reaching the system's
// secret store, cannot be shown here.
TEST_F(Install, TheConfiguredAccountIsStoredAndThePasswordNowhere) {
    const std::string password = "Kvd-Pass-58213";
    // The cases cover an account with a password, a built-in account without one, and no account
    // at all, which must end up as LocalSystem.
    const struct {
        const wchar_t* name;
        std::string more;
        const wchar_t* stored;
    } cases[] = {
        {L"KvdWrapperAcctUser",
         "<serviceaccount>.\\kvdweb</serviceaccount><servicepassword>" + password +
             "</servicepassword>",
         L".\\kvdweb"},
        {L"KvdWrapperAcctLocal", "<serviceaccount>NT AUTHORITY\\LocalService</serviceaccount>",
         L"NT AUTHORITY\\LocalService"},
        {L"KvdWrapperAcctSystem", "", L"LocalSystem"},
    };
    for (const auto& c : cases) {
        std::wstring exe;
        const RunResult r = InstallNamed(
            c.name, "<displayname>" + Narrow(c.name) + "</displayname>" + c.more, &exe);
        EXPECT_EQ(r.exitCode, 0u) << c.name << r.out << r.err;
        EXPECT_EQ(QueryStored(c.name).account, c.stored);
        std::wstring objectName;
        EXPECT_TRUE(RegGetString(HKEY_LOCAL_MACHINE, ServiceKey(c.name), L"ObjectName", objectName,
                                 View::Bits64));
        EXPECT_EQ(objectName, c.stored) << c.name;
        // The repeated `install` meets an existing service and so takes another path than the
        // first. For these commands the output is searched for the password, while the exit codes
        // are not looked at.
        for (const wchar_t* command : {L"validate", L"status", L"install"}) {
            const RunResult shown = RunWrapper(exe, command);
            EXPECT_EQ((shown.out + shown.err).find(password), std::string::npos) << shown.out;
            if (std::wstring(command) == L"validate") {
                // A configured account is shown in quotes, as in Account: ".\kvdweb", while the
                // default LocalSystem is shown without them.
                EXPECT_NE(
                    shown.out.find(c.more.empty() ? "Account: LocalSystem\r\n"
                                                  : "Account: \"" + Narrow(c.stored) + "\"\r\n"),
                    std::string::npos)
                    << shown.out;
            }
        }
        EXPECT_EQ((r.out + r.err).find(password), std::string::npos);
    }
    const RunResult shown = RunWrapper(Dir + L"\\KvdWrapperAcctUser.exe", L"validate");
    // The mask has eight asterisks for a password of 14 characters, so it does not follow the real
    // length.
    EXPECT_NE(shown.out.find("Password: ********\r\n"), std::string::npos) << shown.out;

    // Nowhere but in the configuration file itself.
    WIN32_FIND_DATAW found{};
    kvd::FindHandle search(FindFirstFileW((Dir + L"\\*").c_str(), &found));
    ASSERT_TRUE(search);
    // FindFirstFileW has already delivered the first entry, so the body must run before
    // FindNextFileW is asked. Subfolders are skipped and not descended into.
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::string bytes;
        ReadFileBytes(Dir + L"\\" + found.cFileName, bytes);
        const bool config = std::wstring(found.cFileName) == L"KvdWrapperAcctUser.xml";
        // The comparison works both ways: the configuration file must contain the password, which
        // proves that the search can find it, and the other files must not.
        EXPECT_EQ(bytes.find(password) != std::string::npos, config) << Narrow(found.cFileName);
    } while (FindNextFileW(search.get(), &found));
    // The walk reaches the services' own keys: the account stored in one is found.
    ASSERT_TRUE(
        RegistryHolds(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", ".\\kvdweb"));
    EXPECT_FALSE(
        RegistryHolds(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", password));
    EXPECT_FALSE(RegistryHolds(HKEY_LOCAL_MACHINE, L"SECURITY", password));

    // An existing service keeps its account; a password for an account that takes none, or
    // one without an account, keeps the file from loading.
    const std::wstring again =
        PlaceWrapper(FreshDir(L"wrapper_install_acct"), L"KvdWrapperAcctUser",
                     Config("KvdWrapperAcctUser",
                            "<displayname>KvdWrapperAcctUser</displayname>"
                            "<serviceaccount>NT AUTHORITY\\NetworkService"
                            "</serviceaccount>"));
    EXPECT_EQ(RunWrapper(again, L"install").exitCode, 0u);
    EXPECT_EQ(QueryStored(L"KvdWrapperAcctUser").account, L".\\kvdweb");
    for (const char* more : {"<serviceaccount>NT AUTHORITY\\NetworkService</serviceaccount>"
                             "<servicepassword>Kvd-Pass-58213</servicepassword>",
                             "<servicepassword>Kvd-Pass-58213</servicepassword>"}) {
        const RunResult r =
            InstallNamed(L"KvdWrapperAcctBad", std::string("<displayname>B</displayname>") + more);
        // This is -1 read as an unsigned 32-bit exit code, the result when the configuration does
        // not load.
        EXPECT_EQ(r.exitCode, 4294967295u) << more;
        EXPECT_EQ((r.out + r.err).find(password), std::string::npos) << r.err;
        // The message has to name the offending element, while the check above makes sure it does
        // not quote the value.
        EXPECT_NE(r.err.find("servicepassword"), std::string::npos) << r.err;
        EXPECT_FALSE(ServiceExists(L"KvdWrapperAcctBad"));
    }
}

// refresh applies the file to the installed service: display name, description,
// dependencies, account with its password, and the event source; the start type stays as
// the administrator set it, and a running service runs on in the same process.
TEST_F(Install, RefreshAppliesTheFileAndLeavesTheStartTypeAndTheRun) {
    const std::wstring name = L"KvdWrapperRefresh";
    const std::string password = "Kvd-Pass-71942";
    const std::wstring sourceKey =
        L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + name;
    // Builds a complete configuration with a real executable, because this service has to start
    // and keep running. Callers supply just the part that changes between refreshes.
    auto xml = [&](const std::string& more) {
        return "<?xml version=\"1.0\"?><configuration><service><name>" + Narrow(name) +
               "</name><executable>" + Narrow(TestBinDir()) +
               "\\kvd_idle_server.exe</executable><startargument>serve</startargument>"
               "<stopargument>_KILL_PROCESS_</stopargument><logpath>" +
               Narrow(Dir) + "</logpath>" + more + "</service></configuration>";
    };
    // These are the steps of InstallNamed done by hand, since the file comes from `xml` here.
    RemoveService(name);
    Installed.push_back(name);
    const std::wstring exe = PlaceWrapper(
        Dir, name,
        xml("<displayname>Kvd Refresh One</displayname><description>The first</description>"
            "<dependency>Tcpip</dependency>"));
    ASSERT_EQ(RunWrapper(exe, L"install").exitCode, 0u);
    // Install sets automatic start, so switching to manual gives a value that a refresh would
    // visibly overwrite if it touched the start type.
    ASSERT_EQ(RunWrapper(exe, L"manual").exitCode, 0u);
    ASSERT_EQ(StartServiceByName(name), 0u);
    ASSERT_TRUE(WaitServiceState(name, SERVICE_RUNNING, 30000));
    // Returns 0 when the service has no process or the query fails, as the structure starts
    // zeroed. An equal non-zero id before and after a refresh shows that the process was not
    // restarted.
    auto pid = [&] {
        SERVICE_STATUS_PROCESS st{};
        kvd::ScHandle m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        kvd::ScHandle s(OpenServiceW(m.get(), name.c_str(), SERVICE_QUERY_STATUS));
        DWORD needed = 0;
        QueryServiceStatusEx(s.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st),
                             sizeof st, &needed);
        return st.dwProcessId;
    };
    const DWORD running = pid();
    ASSERT_NE(running, 0u);

    // Differs from the first file in every setting under test: new display name, no description, a
    // longer and reordered dependency list, an account with password, and the event source.
    const std::string changed =
        xml("<displayname>Kvd Refresh Two</displayname><dependency>Afd;Tcpip</dependency>"
            "<serviceaccount>.\\kvdweb</serviceaccount><servicepassword>" +
            password + "</servicepassword><eventlog>true</eventlog>");
    ASSERT_TRUE(WriteFileBytes(Dir + L"\\" + name + L".xml", changed));
    RunResult r = RunWrapper(exe, L"refresh");
    EXPECT_EQ(r.exitCode, 0u) << r.out << r.err;
    EXPECT_EQ(r.out, Crlf(L"\n" + SystemMessage(0)));
    EXPECT_EQ((r.out + r.err).find(password), std::string::npos);
    StoredConfig c = QueryStored(name);
    EXPECT_EQ(c.displayName, L"Kvd Refresh Two");
    EXPECT_EQ(c.startType, DWORD(SERVICE_DEMAND_START));
    EXPECT_EQ(c.account, L".\\kvdweb");
    EXPECT_EQ(c.binaryPath, L"\"" + exe + L"\" run");
    EXPECT_EQ(StoredDependencies(name), (std::vector<std::wstring>{L"Afd", L"Tcpip"}));
    // A removed description may be an empty value or no value at all. The preset text stands for a
    // read that finds nothing, and both outcomes are accepted; the old "The first" is not.
    std::wstring description = L"(none)";
    RegGetString(HKEY_LOCAL_MACHINE, ServiceKey(name), L"Description", description, View::Bits64);
    EXPECT_TRUE(description.empty() || description == L"(none)") << Narrow(description);
    std::wstring messages;
    EXPECT_TRUE(
        RegGetString(HKEY_LOCAL_MACHINE, sourceKey, L"EventMessageFile", messages, View::Bits64));
    // The event source names the wrapper's own program as the file that holds its message texts.
    EXPECT_EQ(messages, exe);
    EXPECT_EQ(ServiceState(name), DWORD(SERVICE_RUNNING));
    EXPECT_EQ(pid(), running);
    EXPECT_FALSE(
        RegistryHolds(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", password));
    EXPECT_FALSE(RegistryHolds(HKEY_LOCAL_MACHINE, L"SECURITY", password));

    // Back to LocalSystem, no dependencies and no event log.
    ASSERT_TRUE(
        WriteFileBytes(Dir + L"\\" + name + L".xml", xml("<description>The third</description>")));
    r = RunWrapper(exe, L"REFRESH");
    EXPECT_EQ(r.exitCode, 0u) << r.out << r.err;
    c = QueryStored(name);
    // Without a display name the description takes its place, the same rule as on install.
    EXPECT_EQ(c.displayName, L"The third");
    EXPECT_EQ(c.account, L"LocalSystem");
    EXPECT_EQ(c.startType, DWORD(SERVICE_DEMAND_START));
    EXPECT_TRUE(StoredDependencies(name).empty());
    EXPECT_TRUE(RegGetString(HKEY_LOCAL_MACHINE, ServiceKey(name), L"Description", description,
                             View::Bits64));
    EXPECT_EQ(description, L"The third");
    // Dropping the event log setting must remove the whole source key and not just its values.
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, sourceKey, View::Bits64));
    EXPECT_EQ(pid(), running);

    // A broken file changes nothing and says why, like every command.
    ASSERT_TRUE(WriteFileBytes(Dir + L"\\" + name + L".xml", xml("")));
    r = RunWrapper(exe, L"refresh");
    EXPECT_EQ(r.exitCode, 4294967295u);
    EXPECT_EQ(r.out, Crlf(L"\nNo configuration file or configuration file error.\n"));
    EXPECT_NE(r.err.find("Neither \"displayname\" nor \"description\""), std::string::npos)
        << r.err;
    // The name from the last good file is still there, so loading fails before anything is applied
    // to the service.
    EXPECT_EQ(QueryStored(name).displayName, L"The third");
}
