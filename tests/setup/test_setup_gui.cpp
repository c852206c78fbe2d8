// The help dialog and extract mode of the built bootstrapper, on the testbed display.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "setup_driver.h"
#include "testkit.h"

using namespace testkit;
using namespace setupdriver;

namespace {

std::wstring ExpectedHelpText() {
    const wchar_t* const lines[] = {
        L"",
        L"",
        L"    Installation options:",
        L"",
        L"        /extract \"<Directory>\"",
        L"            Extracts installation package to the specified directory",
        L"",
        L"        /msicl PROPERTY=\"PropertyValue\" ...",
        L"            Sets properties for installation",
        L"",
        L"        /log \"<LogFile>\"",
        L"            Creates an installation log at specified location",
        L"",
        L"        /nolog",
        L"            Suppresses creation of default log in temporary directory",
        L"",
        L"        /?",
        L"            Displays this message",
    };
    std::wstring text = lines[0];
    for (size_t i = 1; i < sizeof(lines) / sizeof(lines[0]); ++i)
        text += L"\r\n" + std::wstring(lines[i]);
    return text;
}

std::string ProductPackage() {
    std::string bytes;
    ReadFileBytes(KVD_PRODUCT_MSI_PATH, bytes);
    return bytes;
}

bool IsFolder(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Folders are named by process id, which repeats across runs in the testbed's prefix.
bool MakeFolder(const std::wstring& path) {
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

std::wstring Target(const std::wstring& dir) { return dir + L"\\KorvathVelmoraDarvello.msi"; }

}  // namespace

TEST(SetupHelp, ShowsTheOptionsAndEndsWithOkOrEscape) {
    const std::wstring expected = ExpectedHelpText();
    ASSERT_EQ(expected.size(), 455u);
    const std::wstring dir = MakeTempDir(L"s1help");
    DeleteFileW(Target(dir).c_str());
    struct Case {
        std::wstring args;
        int button;
    } cases[] = {
        {L"/?", IDOK},
        {L"-? /extract \"" + dir + L"\"", IDCANCEL},  // help beats extract mode
        {L"/LOG /?", IDOK},                           // an operand that is the help word
        {L"/QUIET /?", IDOK},                         // help beats the unattended run
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.args));
        kvd::ProcessHandles p = StartSetup(c.args);
        ASSERT_TRUE(p.process);
        EndOnExit guard{p};
        HWND w = WaitForWindow(L"#32770", kDialogTitle, 60000, p.processId);
        ASSERT_NE(w, nullptr);
        EXPECT_LE(OffCentre(w), 1) << "the dialog opens centred on the screen";
        EXPECT_EQ(ControlText(w, 1002), expected);
        EXPECT_EQ(ControlText(w, IDOK), L"OK");
        // the text sits on a white field: a pixel of the text control right of every line,
        // read from the screen once the dialog has been painted
        HWND text = GetDlgItem(w, 1002);
        RECT r{};
        GetWindowRect(text, &r);
        COLORREF field = CLR_INVALID;
        WaitFor(5000, [&] {
            HDC screen = GetDC(nullptr);
            field = GetPixel(screen, r.right - 3, r.bottom - 3);
            ReleaseDC(nullptr, screen);
            return field == RGB(255, 255, 255);
        });
        EXPECT_EQ(field, RGB(255, 255, 255));
        // the dialog's own background is not white
        HDC screen = GetDC(nullptr);
        EXPECT_NE(GetPixel(screen, r.left + 3, r.bottom + 6), RGB(255, 255, 255));
        ReleaseDC(nullptr, screen);

        PostMessageW(w, WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED), 0);
        EXPECT_EQ(WaitExit(p, 10000), 0u);
    }
    EXPECT_FALSE(FileExists(Target(dir)));
}

TEST(SetupExtract, WritesThePackageUnchangedWithoutAWindow) {
    const std::string package = ProductPackage();
    ASSERT_FALSE(package.empty());
    const std::wstring base = MakeTempDir(L"s1extract");
    // a folder name outside the ANSI code page
    const std::wstring wide = base + L"\\\x0416\x4E2D\x05D0";
    ASSERT_TRUE(MakeFolder(wide));
    const std::wstring spaced = base + L"\\with space";
    ASSERT_TRUE(MakeFolder(spaced));
    struct Case {
        std::wstring args, dir;
        bool longerFileThere;  // an existing longer file is truncated
    } cases[] = {
        {L"/extract \"" + base + L"\"", base, false},
        {L"-EXTRACT \"" + base + L"\\\\\" /nolog /msicl P=1", base, false},
        {L"/Extract \"" + wide + L"\"", wide, false},
        {L"/extract \"" + spaced + L"\"", spaced, true},
    };
    // the default log folder is made in every run, extract mode included
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring logDir = std::wstring(temp) + L"VelmoraLog";
    RemoveDirectoryW(logDir.c_str());  // when empty; the check below needs it gone
    const bool logDirWasThere = GetFileAttributesW(logDir.c_str()) != INVALID_FILE_ATTRIBUTES;
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.args));
        DeleteFileW(Target(c.dir).c_str());
        if (c.longerFileThere) {
            ASSERT_TRUE(WriteFileBytes(Target(c.dir), package + std::string(4096, 'x')));
        }
        const Watched w = RunWatched(c.args);
        ASSERT_TRUE(w.ended);
        EXPECT_EQ(w.exitCode, 0u);
        EXPECT_FALSE(w.windowSeen);
        std::string written;
        ASSERT_TRUE(ReadFileBytes(Target(c.dir), written));
        EXPECT_EQ(written.size(), package.size());
        EXPECT_TRUE(written == package);
    }
    EXPECT_TRUE(IsFolder(logDir));
    if (logDirWasThere)
        std::printf("note: %s held files, so its creation was not seen\n", Narrow(logDir).c_str());
}

TEST(SetupExtract, FailuresWriteNothingAndGiveTheErrorCode) {
    const std::wstring base = MakeTempDir(L"s1extractfail");
    // the target name is taken by a folder: the file cannot be opened
    const std::wstring blocked = base + L"\\blocked";
    ASSERT_TRUE(MakeFolder(blocked));
    ASSERT_TRUE(MakeFolder(Target(blocked)));
    struct Case {
        std::wstring dir;
        DWORD code;
    } cases[] = {
        {base + L"\\missing", ERROR_PATH_NOT_FOUND},  // the folder is not created
        {blocked, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.dir));
        const Watched w = RunWatched(L"/extract \"" + c.dir + L"\"");
        ASSERT_TRUE(w.ended);
        EXPECT_EQ(w.exitCode, c.code);
        EXPECT_FALSE(w.windowSeen);
    }
    EXPECT_EQ(GetFileAttributesW((base + L"\\missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(IsFolder(Target(blocked)));
}
