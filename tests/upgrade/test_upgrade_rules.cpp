// Pure rules of the upgrade engine: GUID packing, log names, msiexec command texts,
// version prefixes.
#include <gtest/gtest.h>

#include "upgrade/Guid.h"
#include "upgrade/MsiCommands.h"

// Checks the text functions of the upgrade engine by their exact results, without starting a
// program or touching the registry. PackGuid and UnpackGuid convert between the two spellings of a
// product code, and IsRegistryGuid decides whether a code may go into a command. The msiexec lines
// are put together from pieces: MsiLogOption supplies the tail of the quiet commands,
// WizardProperties the properties of the wizard's. A piece brings its own leading blank and may be
// empty, so a changed blank, quote or order fails a comparison.
TEST(UpgradeGuid, PacksAndUnpacksTheDocumentedExample) {
    const std::wstring guid = L"{01234567-89AB-CDEF-0123-456789ABCDEF}";
    // The first three groups are reversed as a whole (01234567 to 76543210, 89AB to BA98), the
    // last two pair by pair (0123 to 1032).
    const std::wstring packed = L"76543210BA98FEDC1032547698BADCFE";
    EXPECT_EQ(PackGuid(guid), packed);
    EXPECT_EQ(UnpackGuid(packed), guid);

    // 38 characters of the braced form and the NUL. The # filling shows that PackGuid writes its
    // own terminator at index 32.
    wchar_t buffer[39];
    for (wchar_t& c : buffer) c = L'#';
    PackGuid(guid.c_str(), buffer);
    EXPECT_EQ(buffer[32], L'\0');
    UnpackGuid(packed.c_str(), buffer);
    EXPECT_EQ(std::wstring(buffer), guid);
}

// Packing only moves characters, so mixed case survives, and neither direction checks for hex
// digits. Whoever needs a real GUID must ask IsRegistryGuid.
TEST(UpgradeGuid, RoundTripKeepsCaseAndDoesNotValidate) {
    const std::wstring codes[] = {
        L"{5B7D1C3E-8A24-4F61-B0D9-3E2A7C64F180}",
        L"{c41e9a07-2f3b-4d8e-9c15-6b0f2d83a7e4}",
        L"{8E2F6B14-d05c-4A97-8b3e-91C7F4A25D06}",
    };
    for (const auto& c : codes) EXPECT_EQ(UnpackGuid(PackGuid(c)), c);
    // Anything 32 characters long unpacks; the braces and hyphens come from the form.
    const std::wstring odd = L"zyxwvutsrqponmlkjihgfedcba012345";
    EXPECT_EQ(PackGuid(UnpackGuid(odd)), odd);
    // 32 characters plus four hyphens and two braces.
    EXPECT_EQ(UnpackGuid(odd).size(), 38u);
}

// The uninstall command takes the code without quotes, so a quote or blank inside it would become
// further msiexec arguments. Form, length and hex digits must all match, with letters in either
// case; a single trailing blank is already refused.
TEST(UpgradeGuid, OnlyPlainRegistryGuidsMayStandInACommand) {
    EXPECT_TRUE(IsRegistryGuid(L"{01234567-89AB-CDEF-0123-456789abcdef}"));
    const wchar_t* bad[] = {
        L"",
        L"01234567-89AB-CDEF-0123-456789ABCDEF",
        L"{01234567-89AB-CDEF-0123-456789ABCDEF",
        L"{01234567-89AB-CDEF-0123-456789ABCDEG}",
        L"{01234567 89AB-CDEF-0123-456789ABCDEF}",
        L"{0123\" /I x-89AB-CDEF-0123-456789ABCDE}",
        L"{01234567-89AB-CDEF-0123-456789ABCDEF} ",
    };
    for (const wchar_t* b : bad)
        EXPECT_FALSE(IsRegistryGuid(b)) << testing::PrintToString(std::wstring(b));
}

// Only a dot after the last backslash counts, and of several the last: setup.old.log becomes
// setup.old_MSXML6.log, while the dot in C:\my.logs\setup is passed over. Without an extension the
// suffix goes at the end; a name that is all extension, such as .log, gets it in front.
TEST(UpgradeMsiLog, SuffixGoesBeforeTheExtensionOfTheFileNameOnly) {
    struct Case {
        const wchar_t* log;
        const wchar_t* suffix;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\t\\VelmoraLog\\DarvelloInstall.log", kSuffixDarvello10Uninstall,
         L"C:\\t\\VelmoraLog\\DarvelloInstall_DARVELLO10_UNINSTALL.log"},
        {L"C:\\logs\\setup", kSuffixMySqlUninstall, L"C:\\logs\\setup_MYSQL_UNINSTALL"},
        {L"C:\\my.logs\\setup", kSuffixMsxml6, L"C:\\my.logs\\setup_MSXML6"},
        {L"setup.old.log", kSuffixMsxml6, L"setup.old_MSXML6.log"},
        {L"C:\\a.b\\c.txt", kSuffixMsxml6, L"C:\\a.b\\c_MSXML6.txt"},
        {L"plain", kSuffixMsxml6, L"plain_MSXML6"},
        {L"trailing.", kSuffixMsxml6, L"trailing_MSXML6."},
        {L"C:\\dir\\.log", kSuffixMsxml6, L"C:\\dir\\_MSXML6.log"},
        {L"", kSuffixMsxml6, L"_MSXML6"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MsiLogFileName(c.log, c.suffix), c.expected)
            << testing::PrintToString(std::wstring(c.log));
}

// Without a user interface Windows Installer restarts the machine by itself when a restart
// is needed (Wine never restarts, so only the command lines can show this): every quiet
// command suppresses it, whatever the logging.
TEST(UpgradeMsiCommand, QuietCommandsWithAndWithoutLoggingNeverRestart) {
    const std::wstring log = L"C:\\T\\VelmoraLog\\DarvelloInstall.log";
    const std::wstring code = L"{C0FFEE00-1111-2222-3333-444455556666}";
    // The option text carries /log with the quoted path. The suffix gives each msiexec step a log
    // of its own, so one step does not write over another's.
    EXPECT_EQ(UninstallCommandLine(code, MsiLogOption(true, log, kSuffixDarvello10Uninstall)),
              L"msiexec.exe /X {C0FFEE00-1111-2222-3333-444455556666} /log "
              L"\"C:\\T\\VelmoraLog\\DarvelloInstall_DARVELLO10_UNINSTALL.log\" /qn REBOOT=ReallySuppress");
    EXPECT_EQ(UninstallCommandLine(code, MsiLogOption(true, log, kSuffixMySqlUninstall)),
              L"msiexec.exe /X {C0FFEE00-1111-2222-3333-444455556666} /log "
              L"\"C:\\T\\VelmoraLog\\DarvelloInstall_MYSQL_UNINSTALL.log\" /qn REBOOT=ReallySuppress");
    // With logging off the path and suffix are still passed, but must leave no trace in the
    // command.
    EXPECT_EQ(UninstallCommandLine(code, MsiLogOption(false, log, kSuffixMySqlUninstall)),
              L"msiexec.exe /X {C0FFEE00-1111-2222-3333-444455556666} /qn REBOOT=ReallySuppress");

    const std::wstring msxml = L"C:\\T\\VelmoraDarvelloSetup\\msxml6_x64.msi";
    EXPECT_EQ(InstallPackageCommandLine(msxml, MsiLogOption(true, log, kSuffixMsxml6)),
              L"msiexec.exe /I \"C:\\T\\VelmoraDarvelloSetup\\msxml6_x64.msi\" /log "
              L"\"C:\\T\\VelmoraLog\\DarvelloInstall_MSXML6.log\" /qn REBOOT=ReallySuppress");
    EXPECT_EQ(InstallPackageCommandLine(msxml, MsiLogOption(false, log, kSuffixMsxml6)),
              L"msiexec.exe /I \"C:\\T\\VelmoraDarvelloSetup\\msxml6_x64.msi\" /qn REBOOT=ReallySuppress");
}

// A refusal is an empty string, which callers must take as "no command". The second code has
// braces and hyphens, but its quote would let a second /I with another package into the line.
TEST(UpgradeMsiCommand, ProductCodeThatIsNoGuidGivesNoCommand) {
    EXPECT_EQ(UninstallCommandLine(L"", L" /qn"), L"");
    EXPECT_EQ(
        UninstallCommandLine(L"{x\" /I \\\\h\\s\\e.msi /qn REM=\"-1111-2222-33334444}", L" /qn"),
        L"");
}

TEST(UpgradeMsiCommand, WizardPropertiesAndLogging) {
    const std::wstring pkg = L"C:\\T\\VelmoraDarvelloSetup\\KorvathVelmoraDarvello.msi";
    // Starts with a blank because it is appended as it stands.
    const std::wstring msicl = L" P=\"1\" Q=\"x y\"";
    struct Case {
        bool mysql, d10, msiProps, log;
        const wchar_t* expectedTail;
    } cases[] = {
        {true, true, true, true,
         L" TQX_DARVELLO_PRIOR_VERSION_INSTALLED=True TQX_BACKUP_DIR=\"\" P=\"1\" Q=\"x y\" /log "
         L"\"C:\\L\\DarvelloInstall.log\""},
        {true, true, false, false,
         L" TQX_DARVELLO_PRIOR_VERSION_INSTALLED=True TQX_BACKUP_DIR=\"\""},
        {false, true, true, false, L" P=\"1\" Q=\"x y\""},
        {true, false, false, true, L" /log \"C:\\L\\DarvelloInstall.log\""},
        {false, false, false, false, L""},
    };
    for (const Case& c : cases) {
        // The two TQX properties appear only when MySQL and 1.0 were both found; the rows with
        // just one of them lack both. The backup property is written even for an empty folder, as
        // TQX_BACKUP_DIR="". The caller's own properties depend on msiProps alone.
        const std::wstring props = WizardProperties(c.mysql, c.d10, L"", c.msiProps, msicl);
        EXPECT_EQ(WizardCommandLine(pkg, props, c.log, L"C:\\L\\DarvelloInstall.log"),
                  L"msiexec.exe /I \"" + pkg + L"\"" + c.expectedTail);
    }
    // unattended: the same line with the restart suppression before the properties and the
    // quiet switch last
    const std::wstring props = WizardProperties(true, true, L"", true, L" P=\"1\"");
    EXPECT_EQ(UnattendedWizardCommandLine(pkg, props, true, L"C:\\L\\x.log"),
              L"msiexec.exe /I \"" + pkg +
                  L"\" REBOOT=ReallySuppress TQX_DARVELLO_PRIOR_VERSION_INSTALLED=True "
                  L"TQX_BACKUP_DIR=\"\" P=\"1\" /log \"C:\\L\\x.log\" /qn");
    // With no properties and no log, only the restart suppression and the quiet switch are left.
    EXPECT_EQ(UnattendedWizardCommandLine(pkg, L"", false, L"C:\\L\\x.log"),
              L"msiexec.exe /I \"" + pkg + L"\" REBOOT=ReallySuppress /qn");
    // The interactive wizard keeps its own restart handling.
    EXPECT_EQ(WizardCommandLine(pkg, L"", false, L""), L"msiexec.exe /I \"" + pkg + L"\"");
    // A folder that is given goes inside the quotes, and msiProps being false adds nothing after
    // it.
    EXPECT_EQ(WizardProperties(true, true, L"C:\\T\\b\\x", false, L""),
              L" TQX_DARVELLO_PRIOR_VERSION_INSTALLED=True TQX_BACKUP_DIR=\"C:\\T\\b\\x\"");
}

// Text is compared, not numbers: 1.05 begins with 1.0, while 10.0 differs at its second character.
// A version shorter than the prefix, such as "1." or an empty one, does not match, and neither
// does one with anything in front, such as v1.0.
TEST(UpgradeVersion, PrefixIsComparedAsCharacters) {
    EXPECT_TRUE(VersionBeginsWith(L"1.05", L"1.0"));
    EXPECT_TRUE(VersionBeginsWith(L"1.0", L"1.0"));
    EXPECT_TRUE(VersionBeginsWith(L"1.5.3", L"1.5"));
    EXPECT_FALSE(VersionBeginsWith(L"10.0", L"1.0"));
    EXPECT_FALSE(VersionBeginsWith(L"2.0.1", L"1.0"));
    EXPECT_FALSE(VersionBeginsWith(L"1.6.0", L"1.5"));
    EXPECT_FALSE(VersionBeginsWith(L"v1.0", L"1.0"));
    EXPECT_FALSE(VersionBeginsWith(L"1.", L"1.0"));
    EXPECT_FALSE(VersionBeginsWith(L"", L"1.0"));
}
