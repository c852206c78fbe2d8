// Programs named msiexec.exe, sc.exe and cmd.exe beside the two programs and in their
// current folders are never started in place of the system's own; hostile registry
// values for the installed-product lookups never make them read or write past a buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "testkit.h"
#include "upgrade/Detection.h"
#include "wrapped_service.h"

using namespace testkit;

namespace {

// Three kinds of hostile surroundings are set up around the real programs. Copies of a helper tool
// under system tool names lie where a careless search would find them, and a .ran file beside a
// copy tells that it was started. Malformed registry values go through ReadDisplayVersion and
// FindInstalledProduct, whose output buffers are followed by guard characters. Last, pipe names
// that a wrapper's next run could use are taken in advance. The tests change the real machine,
// with services, HKEY_LOCAL_MACHINE keys and installed packages, so they need administrator rights
// and clean up what they add.
const wchar_t* const kImpostors[] = {L"msiexec.exe", L"sc.exe", L"cmd.exe"};

// Puts the three impostors into a folder.
void PlantImpostors(const std::wstring& dir) {
    // The copies are working programs, so starting one by mistake succeeds and leaves its trace
    // instead of failing unnoticed.
    for (const wchar_t* name : kImpostors)
        ASSERT_TRUE(CopyTo(TestBinDir() + L"\\kvd_hardening_tool.exe", dir + L"\\" + name));
}

// Names of the impostors in a folder that were started.
std::wstring ImpostorsThatRan(const std::wstring& dir) {
    // Stays empty when none ran. Otherwise it lists the names, such as "sc.exe cmd.exe ", so a
    // failed comparison with L"" says which ones.
    std::wstring ran;
    for (const wchar_t* name : kImpostors)
        if (FileExists(dir + L"\\" + name + L".ran")) ran += std::wstring(name) + L" ";
    return ran;
}

TEST(SystemTools, WrapperRunsTheSystemsScExe) {
    WrappedService s(L"KvdHardeningScTool");
    // Windows looks for a program given without a path in the caller's own folder and then in its
    // current folder, before the system folder. Both places therefore get impostors.
    const std::wstring cwd = MakeTempDir(L"sccwd");
    PlantImpostors(s.Dir());
    PlantImpostors(cwd);
    ServiceConfig c;
    c.Executable = TestBinDir() + L"\\kvd_test_server.exe";
    c.StartArgument = L"hang";
    c.StopArgument = L"_KILL_PROCESS_";
    ASSERT_EQ(s.Install(c), 0u);

    const std::wstring exe = L"\"" + s.Exe() + L"\" ";
    // Only the real tool starts, stops and deletes the service.
    RunResult r = RunProgram(exe + L"start", 60000, cwd);
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    EXPECT_TRUE(WaitServiceState(s.Name(), SERVICE_RUNNING, 20000));
    r = RunProgram(exe + L"stop", 60000, cwd);
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    EXPECT_TRUE(WaitServiceState(s.Name(), SERVICE_STOPPED, 20000));
    r = RunProgram(exe + L"uninstall", 60000, cwd);
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    // Windows removes a deleted service only when the last handle to it is closed, so it may still
    // be listed for a moment.
    EXPECT_TRUE(WaitFor(10000, [&] { return !ServiceExists(s.Name()); }));

    EXPECT_EQ(ImpostorsThatRan(s.Dir()), L"");
    EXPECT_EQ(ImpostorsThatRan(cwd), L"");
}

TEST(SystemTools, BatchServerRunsThroughTheSystemsCmdExe) {
    WrappedService s(L"KvdHardeningCmdTool");
    const std::wstring work = MakeTempDir(L"cmdwork");
    PlantImpostors(s.Dir());
    PlantImpostors(work);
    const std::string server = Narrow(TestBinDir() + L"\\kvd_test_server.exe");
    // The first argument chooses the path: "start" falls through, writes "ran start" to batch.ran
    // beside the batch file and serves; "stop" jumps to the label and signals that server. %~dp0
    // is the batch file's own folder, so the trace does not depend on the working folder.
    const std::string batch =
        "@echo off\r\n"
        "if \"%1\"==\"stop\" goto stop\r\n"
        "echo ran %1>> \"%~dp0batch.ran\"\r\n"
        "\"" +
        server +
        "\" serve KvdHardeningCmdEv\r\n"
        "goto :eof\r\n"
        ":stop\r\n"
        "\"" +
        server + "\" signal KvdHardeningCmdEv\r\n";
    ASSERT_TRUE(WriteFileBytes(s.Dir() + L"\\server.bat", batch));
    ServiceConfig c;
    c.Executable = s.Dir() + L"\\server.bat";
    c.StartArgument = L"start";
    c.StopArgument = L"stop";
    // Makes the second impostor folder the server's current folder; the first is the wrapper's
    // own.
    c.WorkingDir = work;
    ASSERT_EQ(s.Install(c), 0u);
    ASSERT_EQ(s.Start(), 0u);
    ASSERT_TRUE(WaitServiceState(s.Name(), SERVICE_RUNNING, 20000));
    // Only a real command interpreter can produce this file, so it proves more than the absence of
    // impostor traces.
    EXPECT_TRUE(WaitFor(20000, [&] { return FileExists(s.Dir() + L"\\batch.ran"); }))
        << "the batch file did not run";
    EXPECT_TRUE(WaitFor(10000, [&] {
        const auto lines = s.LogLines(L"out");
        return std::find(lines.begin(), lines.end(), "KvdHardeningCmdEv serving") != lines.end();
    }));
    // The stop runs the batch file again with "stop", so the command interpreter is looked up a
    // second time.
    EXPECT_EQ(ControlServiceCode(s.Name(), SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(WaitServiceState(s.Name(), SERVICE_STOPPED, 30000));

    EXPECT_EQ(ImpostorsThatRan(s.Dir()), L"");
    EXPECT_EQ(ImpostorsThatRan(work), L"");
}

// The stand-in packages that the bootstrapper carries.
const wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// These two codes must be those of the packages inside the setup program, or the wait for their
// uninstall keys would run out.
const wchar_t kMsxmlStandIn[] = L"{C81F4A26-3B95-4D7E-8A60-E2D59B1C7F34}";
const wchar_t kProductStandIn[] = L"{5B2D7C43-91E8-4F06-A3B5-0C4E6D8F1A27}";

TEST(SystemTools, BootstrapperRunsTheSystemsMsiexec) {
    WarmUp();
    const std::wstring dir = MakeTempDir(L"setup");
    const std::wstring cwd = MakeTempDir(L"setupcwd");
    const std::wstring setup = dir + L"\\KorvathVelmoraDarvelloSetup.exe";
    ASSERT_TRUE(CopyTo(BinDir() + L"\\KorvathVelmoraDarvelloSetup.exe", setup));
    PlantImpostors(dir);
    PlantImpostors(cwd);
    ASSERT_FALSE(
        RegKeyExists(HKEY_LOCAL_MACHINE, kUninstall + std::wstring(kMsxmlStandIn), View::Bits64));

    // A machine without older installations: the run installs the prerequisite quietly
    // and opens the product's wizard, which for the stand-in installs and ends.
    const RunResult r = RunProgram(L"\"" + setup + L"\"", 240000, cwd);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(WaitFor(120000, [] {
        return RegKeyExists(HKEY_LOCAL_MACHINE, kUninstall + std::wstring(kMsxmlStandIn),
                            View::Bits64) &&
               RegKeyExists(HKEY_LOCAL_MACHINE, kUninstall + std::wstring(kProductStandIn),
                            View::Bits64);
    })) << "the system's msiexec did not install the stand-ins";
    EXPECT_EQ(ImpostorsThatRan(dir), L"");
    EXPECT_EQ(ImpostorsThatRan(cwd), L"");

    RunSystemTool(L"msiexec.exe", L"/x " + std::wstring(kProductStandIn) + L" /qn", 120000);
    RunSystemTool(L"msiexec.exe", L"/x " + std::wstring(kMsxmlStandIn) + L" /qn", 120000);
}

// --- Hostile registry values -----------------------------------------------------------

// Upgrade code {7D3F0A52-9C1E-4B86-A5D4-2E8F6B1C0A93} and product code
// {2C9E4B71-6A3D-4F58-9B02-D7E1C5A8F364}, with their packed forms.
const wchar_t kUpgradeCode[] = L"{7D3F0A52-9C1E-4B86-A5D4-2E8F6B1C0A93}";
// The packed form reverses each of the first three groups and swaps the characters of each pair in
// the rest: 7D3F0A52 becomes 25A0F3D7, 9C1E becomes E1C9 and A5D4 becomes 5A4D.
const wchar_t kUpgradeKey[] = L"Installer\\UpgradeCodes\\25A0F3D7E1C968B45A4DE2F8B6C1A039";
// Uninstall keys use the form with braces and upgrade keys the packed one below. The two must name
// the same product, as the lookup turns one into the other.
const wchar_t kProductCode[] = L"{2C9E4B71-6A3D-4F58-9B02-D7E1C5A8F364}";
const wchar_t kPackedProduct[] = L"17B4E9C2D3A685F4B9207D1E5C8A3F46";

std::wstring ProductKey() { return kUninstall + std::wstring(kProductCode); }

// A buffer of the documented size followed by guard characters that must stay as they are.
struct Guarded {
    static constexpr size_t kGuard = 64;
    // The whole buffer is filled, not only the guard, so it holds no terminator until the tested
    // function writes one.
    explicit Guarded(size_t size) : Size(size), Chars(size + kGuard, L'\x2603') {}
    wchar_t* get() { return Chars.data(); }
    // Looks at what lies behind the usable part: for a size of 39, the characters 39 to 102.
    bool GuardIntact() const {
        for (size_t i = Size; i < Chars.size(); ++i)
            if (Chars[i] != L'\x2603') return false;
        return true;
    }
    size_t Size;
    std::vector<wchar_t> Chars;
};

// Cleans before each test as well as after it, so keys left by a run that broke off cannot change
// a result.
class HostileRegistry : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    // The product key goes from both registry views, because a leftover in the 64-bit one would
    // spoil the check that nothing is found there.
    static void Clean() {
        RegDeleteTreeIn(HKEY_LOCAL_MACHINE, ProductKey(), View::Bits32);
        RegDeleteTreeIn(HKEY_LOCAL_MACHINE, ProductKey(), View::Bits64);
        RegDeleteTreeIn(HKEY_CLASSES_ROOT, kUpgradeKey, View::Bits64);
    }
    // Stores type and bytes just as given, so a value can lack its terminator or have an odd
    // length.
    static void SetVersion(DWORD type, const std::string& bytes) {
        ASSERT_TRUE(RegSetRaw(HKEY_LOCAL_MACHINE, ProductKey(), L"DisplayVersion", type,
                              bytes.data(), DWORD(bytes.size()), View::Bits32));
    }
};

// Two bytes for each character: 259 characters give 518 bytes, or 520 with the terminator.
std::string WideBytes(const std::wstring& text, bool terminated) {
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    if (terminated) bytes.append(2, '\0');
    return bytes;
}

TEST_F(HostileRegistry, DisplayVersionValuesStayInsideTheBuffer) {
    struct Case {
        const char* What;
        DWORD Type;
        std::string Bytes;
        BOOL Expected;
        std::wstring Version;  // when TRUE
    };
    // Read as UTF-16, the four bytes are the two characters 0x2E31 and 0x0030, which is the text
    // expected below.
    const DWORD dword = 0x00302E31;  // the bytes '1' '.' '0' 0
    // The buffer holds 260 characters, or 520 bytes, terminator included. So 259 characters fit
    // with or without a stored terminator, while 260 unterminated ones fill all 520 bytes and must
    // be refused. Of the three binary bytes, the first two make "1" and the odd last one is
    // dropped.
    const Case cases[] = {
        {"REG_SZ of 520 bytes, no terminator", REG_SZ, WideBytes(std::wstring(260, L'7'), false),
         FALSE, L""},
        {"REG_SZ of 518 bytes, no terminator", REG_SZ, WideBytes(std::wstring(259, L'7'), false),
         TRUE, std::wstring(259, L'7')},
        {"REG_SZ of 259 characters and terminator", REG_SZ,
         WideBytes(std::wstring(259, L'7'), true), TRUE, std::wstring(259, L'7')},
        {"REG_SZ of 260 characters and terminator", REG_SZ,
         WideBytes(std::wstring(260, L'7'), true), FALSE, L""},
        {"REG_EXPAND_SZ 1.0.2", REG_EXPAND_SZ, WideBytes(L"1.0.2", true), TRUE, L"1.0.2"},
        {"REG_DWORD", REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4), TRUE,
         std::wstring(L"\x2E31\x0030")},
        {"REG_BINARY of 3 bytes", REG_BINARY, std::string("\x31\x00\x2E", 3), TRUE, L"1"},
        {"REG_BINARY of 1000 bytes", REG_BINARY, std::string(1000, '\x41'), FALSE, L""},
        {"REG_SZ empty, no bytes", REG_SZ, std::string(), TRUE, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        SetVersion(c.Type, c.Bytes);
        Guarded version(kVersionChars);
        EXPECT_EQ(ReadDisplayVersion(kProductCode, VIEW_32, version.get()), c.Expected);
        EXPECT_TRUE(version.GuardIntact()) << "written past the 260-character buffer";
        // After FALSE the buffer need not hold a terminated text, and building a string from it
        // could read on past its end.
        if (c.Expected) {
            const std::wstring got(version.get());
            EXPECT_EQ(got, c.Version);
        }
        // Existence alone does not read the value.
        EXPECT_EQ(ReadDisplayVersion(kProductCode, VIEW_32, nullptr), TRUE);
        // The value was written to the 32-bit view only, so the other view must not find it.
        EXPECT_EQ(ReadDisplayVersion(kProductCode, VIEW_64, nullptr), FALSE);
    }
}

TEST_F(HostileRegistry, OnlyAThirtyTwoCharacterFirstValueNameCounts) {
    // The product itself is present and complete, so a FALSE below can only come from the value
    // name.
    ASSERT_TRUE(
        RegSetString(HKEY_LOCAL_MACHINE, ProductKey(), L"DisplayVersion", L"1.0.7", View::Bits32));
    struct Case {
        const char* What;
        std::wstring Name;
        BOOL Expected;
    };
    const std::wstring packed = kPackedProduct;
    // The names differ in length around the 32 characters of a packed code; 16383 is the longest
    // value name the registry allows.
    const Case cases[] = {
        {"empty name (the default value)", L"", FALSE},
        {"31 characters", packed.substr(0, 31), FALSE},
        {"33 characters", packed + L"0", FALSE},
        {"16383 characters", std::wstring(16383, L'A'), FALSE},
        {"32 characters", packed, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Without this, the value of the case before would still be there and could be listed
        // first.
        RegDeleteTreeIn(HKEY_CLASSES_ROOT, kUpgradeKey, View::Bits64);
        ASSERT_TRUE(RegSetString(HKEY_CLASSES_ROOT, kUpgradeKey, c.Name, L"", View::Bits64));
        // A product code with its braces has 38 characters; the terminator makes 39.
        Guarded code(39);
        Guarded version(kVersionChars);
        EXPECT_EQ(FindInstalledProduct(kUpgradeCode, code.get(), version.get(), VIEW_32),
                  c.Expected);
        EXPECT_TRUE(code.GuardIntact());
        EXPECT_TRUE(version.GuardIntact());
        if (c.Expected) {
            // The registry held the packed name, so this also checks that it is unpacked into the
            // form with braces.
            EXPECT_EQ(std::wstring(code.get()), kProductCode);
            EXPECT_EQ(std::wstring(version.get()), L"1.0.7");
        }
    }
}

TEST_F(HostileRegistry, FirstValueNameDecidesEvenWhenAValidOneFollows) {
    ASSERT_TRUE(
        RegSetString(HKEY_LOCAL_MACHINE, ProductKey(), L"DisplayVersion", L"1.0.7", View::Bits32));
    // Named so that it sorts first too: Wine lists values in name order.
    ASSERT_TRUE(RegSetString(HKEY_CLASSES_ROOT, kUpgradeKey, L"0", L"", View::Bits64));
    ASSERT_TRUE(RegSetString(HKEY_CLASSES_ROOT, kUpgradeKey, kPackedProduct, L"", View::Bits64));
    // The test means something only if "0" is listed first, so the order is read back before the
    // lookup is judged.
    const std::vector<std::wstring> names =
        RegValueNames(HKEY_CLASSES_ROOT, kUpgradeKey, View::Bits64);
    ASSERT_EQ(names.size(), 2u);
    ASSERT_EQ(names[0], L"0") << "the registry lists values in another order here";
    // The valid second name would lead to an existing product, so FALSE shows that the search ends
    // at the first one. Both buffers may be null when only the answer is wanted.
    EXPECT_EQ(FindInstalledProduct(kUpgradeCode, nullptr, nullptr, VIEW_32), FALSE);
}

}  // namespace

// A process of the machine creates pipes under the names the server's next run would get
// if they could be foretold (the wrapper's process id, a running number, a window of tick
// counts): the run's output must still reach the log.
TEST(OutputPipes, AnotherProcessCannotTakeTheNamesOfTheNextRun) {
    // The server writes one line and ends with code 3, which makes the wrapper restart it after a
    // delay: 8 seconds the first time, 16 the next.
    WrappedService s(L"KvdHardeningPipes",
                     ServerElements("out:KvdHardeningPipes_line exit:3", "sleep:0",
                                    "<restartdelay>8</restartdelay>"));
    ASSERT_TRUE(s.Installed());
    ASSERT_EQ(s.Start(), 0u);
    // At this entry the first run is over and the second is still 8 seconds away, which is the
    // time available for taking the names.
    ASSERT_TRUE(s.WaitLog(L"wrapper", "Restarting in 8 seconds.", 15000));
    const DWORD pid = s.WrapperPid();
    ASSERT_NE(pid, 0u);
    // The first run took two names; the next takes the two after them, 8 seconds on: its
    // output pipe's name is taken for every tick from 3 to 11 seconds from now.
    std::vector<kvd::Handle> squatted;
    const ULONGLONG now = GetTickCount64();
    // One name for each millisecond: from 3000 up to but not including 11000, which makes 8000.
    for (ULONGLONG tick = now + 3000; tick < now + 11000; ++tick) {
        const std::wstring name = L"\\\\.\\pipe\\VelmoraServiceWrapper." + std::to_wstring(pid) +
                                  L".3." + std::to_wstring(tick);
        HANDLE h =
            CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 4096, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) squatted.emplace_back(h);
    }
    // A name that could not be taken would leave a hole in the window, so the full count is
    // required.
    ASSERT_EQ(squatted.size(), 8000u);
    std::printf("[ figure   ] %zu names taken in %llu ms\n", squatted.size(),
                static_cast<unsigned long long>(GetTickCount64() - now));

    // This entry comes only after the second run has ended, so that run's output can be counted
    // now.
    ASSERT_TRUE(s.WaitLog(L"wrapper", "Restarting in 16 seconds.", 20000));
    // One line from each run; a second run that lost its output pipe would leave only one.
    EXPECT_EQ(s.Count(L"out", "KvdHardeningPipes_line"), 2u);
    EXPECT_EQ(s.Count(L"wrapper", "Couldn't create the output pipes"), 0u);
    // The stop arrives during the 16-second restart delay, and the service must end within 15
    // seconds without another run.
    EXPECT_EQ(ControlServiceCode(s.Name(), SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(WaitServiceState(s.Name(), SERVICE_STOPPED, 15000));
}
