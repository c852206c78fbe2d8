// The built bootstrapper's resources, read from the executable loaded as a data file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resource.h"
#include "testkit.h"

using namespace testkit;

namespace {

// These tests check the resources inside the built setup program without running it. A Module maps
// the executable, Resource copies one resource's bytes out of it, and ParseDialog walks those
// bytes with a Reader to give a Dialog the tests can compare field by field. The version block
// takes a separate path, through the file version functions and VersionString. Lookups that fail
// give an empty or default value, so a missing resource shows up as a failed expectation.
std::wstring ExePath() { return BinDir() + L"\\KorvathVelmoraDarvelloSetup.exe"; }

// Owns the mapping for one test: the destructor unloads it, so pointers into its resources die
// with it. Loading as data runs no code from the executable. A failed load leaves h null, which
// the tests assert on first.
struct Module {
    HMODULE h = LoadLibraryExW(ExePath().c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ~Module() {
        if (h) FreeLibrary(h);
    }
};

// Copies the bytes, because the locked pointer refers to the mapped module. An absent resource and
// one of zero length both come back as an empty string.
std::string Resource(HMODULE m, int id, const wchar_t* type) {
    HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), type);
    if (!r) return std::string();
    HGLOBAL g = LoadResource(m, r);
    const char* p = static_cast<const char*>(LockResource(g));
    return p ? std::string(p, SizeofResource(m, r)) : std::string();
}

// Reads a DIALOGEX template.
struct Reader {
    // Only a reference, so the bytes must outlive the Reader.
    const std::string& b;
    size_t pos = 0;
    WORD Word() {
        // Little-endian: bytes 34 12 give 0x1234. The BYTE casts stop a char of 0x80 or above from
        // being sign-extended and spoiling the other half.
        WORD w = WORD(BYTE(b[pos]) | (BYTE(b[pos + 1]) << 8));
        pos += 2;
        return w;
    }
    DWORD Dword() {
        // The low word is read in its own statement because each Word() call moves pos, and the
        // order of two calls within one expression is not fixed.
        const DWORD lo = Word();
        return lo | (DWORD(Word()) << 16);
    }
    short Short() { return short(Word()); }
    // A string or an ordinal (shown as "#n").
    std::wstring SzOrOrd() {
        WORD w = Word();
        // 0xFFFF marks an ordinal in the next word, so FFFF 0082 becomes "#130". A first word of 0
        // is an empty string and uses up just that word.
        if (w == 0xFFFF) return L"#" + std::to_wstring(Word());
        std::wstring s;
        for (; w != 0; w = Word()) s += wchar_t(w);
        return s;
    }
    // Rounds pos up to a multiple of four, counted from the start of the template: 37 becomes 40,
    // and 40 stays 40.
    void AlignDword() { pos = (pos + 3) & ~size_t(3); }
};

struct Item {
    DWORD exStyle, style;
    short x, y, cx, cy;
    DWORD id;
    std::wstring cls, title;
};
struct Dialog {
    DWORD exStyle = 0, style = 0;
    short cx = 0, cy = 0;
    std::wstring title, font;
    WORD pointSize = 0;
    std::vector<Item> items;
};

// Reads fields strictly in template order; even unused ones must be read, since each read sets
// where the next begins. A rejected header gives a default Dialog with no items.
Dialog ParseDialog(const std::string& b) {
    Dialog d;
    Reader r{b};
    // 26 bytes is the fixed header: two words, three DWORDs, the item count and four shorts. The
    // words 1 and 0xFFFF identify the extended template format.
    if (b.size() < 26 || r.Word() != 1 || r.Word() != 0xFFFF) return d;
    r.Dword();  // help id
    d.exStyle = r.Dword();
    d.style = r.Dword();
    const WORD count = r.Word();
    r.Short();
    r.Short();
    d.cx = r.Short();
    d.cy = r.Short();
    r.SzOrOrd();  // menu
    r.SzOrOrd();  // class
    d.title = r.SzOrOrd();
    // The font fields are present only with this style; reading them without it would shift the
    // items that follow.
    if (d.style & DS_SETFONT) {
        d.pointSize = r.Word();
        r.Word();  // weight
        r.Word();  // italic, charset
        d.font = r.SzOrOrd();
    }
    for (WORD i = 0; i < count; ++i) {
        // Items start on DWORD boundaries, while the strings before them can end on any word.
        r.AlignDword();
        Item it{};
        r.Dword();  // help id
        it.exStyle = r.Dword();
        it.style = r.Dword();
        it.x = r.Short();
        it.y = r.Short();
        it.cx = r.Short();
        it.cy = r.Short();
        it.id = r.Dword();
        it.cls = r.SzOrOrd();
        it.title = r.SzOrOrd();
        r.pos += r.Word();  // creation data
        d.items.push_back(it);
    }
    return d;
}

std::wstring VersionString(const std::vector<BYTE>& block, const wchar_t* name) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    void* p = nullptr;
    UINT n = 0;
    if (!VerQueryValueW(block.data(), path.c_str(), &p, &n) || n == 0) return L"<none>";
    return std::wstring(static_cast<const wchar_t*>(p));
}

const DWORD kFrameStyles =
    WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;

}  // namespace

TEST(SetupResources, VersionBlockAndManifest) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(ExePath().c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(ExePath().c_str(), 0, size, block.data()));
    EXPECT_EQ(VersionString(block, L"FileDescription"),
              L"Korvath Velmora Darvello Setup Executable");
    EXPECT_EQ(VersionString(block, L"FileVersion"), L"1.5.0.0");
    EXPECT_EQ(VersionString(block, L"ProductVersion"), L"1.5.0.0");
    EXPECT_EQ(VersionString(block, L"InternalName"), L"KorvathVelmoraDarvelloSetup.exe");
    EXPECT_EQ(VersionString(block, L"OriginalFilename"), L"KorvathVelmoraDarvelloSetup.exe");
    EXPECT_EQ(VersionString(block, L"ProductName"), L"Korvath Velmora Darvello");
    EXPECT_EQ(VersionString(block, L"CompanyName"), L"<none>");  // the block names no maker

    Module m;
    ASSERT_NE(m.h, nullptr);
    // An executable's own manifest has resource id 1. The searches below match literal text, so
    // attribute order and spacing count too.
    const std::string manifest = Resource(m.h, 1, RT_MANIFEST);
    EXPECT_NE(manifest.find("level=\"requireAdministrator\" uiAccess=\"false\""),
              std::string::npos);
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string::npos);
    EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);
}

TEST(SetupResources, DialogTemplates) {
    Module m;
    ASSERT_NE(m.h, nullptr);

    const Dialog progress = ParseDialog(Resource(m.h, IDD_VELMORADARVELLOSETUP_DIALOG, RT_DIALOG));
    EXPECT_EQ(progress.cx, 320);
    EXPECT_EQ(progress.cy, 74);
    // The mask includes WS_SYSMENU but the expected value does not, so the frame bits must be set
    // and that one clear. Style bits outside the mask are ignored.
    EXPECT_EQ(progress.style & (kFrameStyles | WS_SYSMENU), kFrameStyles);  // no close box
    EXPECT_EQ(progress.exStyle, DWORD(WS_EX_APPWINDOW));
    EXPECT_EQ(progress.title, L"Korvath Velmora Darvello Setup");
    EXPECT_EQ(progress.font, L"MS Shell Dlg");
    EXPECT_EQ(progress.pointSize, 8);
    // Stops the test here on a wrong count, before items are indexed.
    ASSERT_EQ(progress.items.size(), 2u);
    const Item& status = progress.items[0];
    EXPECT_EQ(status.id, 1000u);
    EXPECT_EQ(status.cls, L"#130");  // static
    // SS_LEFT is zero, so it can't be tested as a bit: the whole type field is masked out and
    // compared.
    EXPECT_EQ(status.style & (WS_VISIBLE | WS_GROUP | SS_TYPEMASK),
              DWORD(WS_VISIBLE | WS_GROUP | SS_LEFT));
    EXPECT_EQ(std::vector<short>({status.x, status.y, status.cx, status.cy}),
              std::vector<short>({20, 20, 279, 8}));
    const Item& bar = progress.items[1];
    EXPECT_EQ(bar.id, 1001u);
    EXPECT_EQ(_wcsicmp(bar.cls.c_str(), L"msctls_progress32"), 0) << Narrow(bar.cls);  // any case
    EXPECT_EQ(bar.style & (WS_VISIBLE | WS_BORDER), DWORD(WS_BORDER));  // hidden at first
    EXPECT_EQ(bar.exStyle & WS_EX_CLIENTEDGE, DWORD(WS_EX_CLIENTEDGE));
    EXPECT_EQ(std::vector<short>({bar.x, bar.y, bar.cx, bar.cy}),
              std::vector<short>({20, 38, 279, 14}));

    const Dialog help = ParseDialog(Resource(m.h, IDD_HELP_DIALOG, RT_DIALOG));
    EXPECT_EQ(help.cx, 256);
    EXPECT_EQ(help.cy, 205);
    // Here WS_SYSMENU is on both sides, so this dialog must have the close box that the progress
    // dialog lacks.
    EXPECT_EQ(help.style & (kFrameStyles | WS_SYSMENU), kFrameStyles | WS_SYSMENU);
    EXPECT_EQ(help.exStyle, DWORD(WS_EX_APPWINDOW));
    EXPECT_EQ(help.title, L"Korvath Velmora Darvello Setup");
    EXPECT_EQ(help.font, L"MS Shell Dlg");
    ASSERT_EQ(help.items.size(), 2u);
    const Item& text = help.items[0];
    EXPECT_EQ(text.id, 1002u);
    EXPECT_EQ(text.cls, L"#130");
    EXPECT_EQ(text.style & SS_TYPEMASK, DWORD(SS_LEFT));
    EXPECT_EQ(std::vector<short>({text.x, text.y, text.cx, text.cy}),
              std::vector<short>({0, 0, 256, 172}));
    const Item& ok = help.items[1];
    EXPECT_EQ(ok.id, DWORD(IDOK));
    EXPECT_EQ(ok.cls, L"#128");  // button
    EXPECT_EQ(ok.title, L"OK");
    EXPECT_EQ(ok.style & BS_TYPEMASK, DWORD(BS_DEFPUSHBUTTON));
    EXPECT_EQ(std::vector<short>({ok.x, ok.y, ok.cx, ok.cy}),
              std::vector<short>({197, 186, 50, 14}));
}

TEST(SetupResources, IconAndEmbeddedPackages) {
    Module m;
    ASSERT_NE(m.h, nullptr);
    EXPECT_FALSE(Resource(m.h, 128, RT_GROUP_ICON).empty());
    // Finding the group only proves the directory exists; loading an icon also needs a usable
    // image behind it. Zero sizes with LR_DEFAULTSIZE ask for the system's icon size.
    HICON icon = static_cast<HICON>(
        LoadImageW(m.h, MAKEINTRESOURCEW(128), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    EXPECT_NE(icon, nullptr);
    // Loaded without LR_SHARED, so the test owns the icon and must destroy it.
    if (icon) DestroyIcon(icon);

    struct Pkg {
        int id;
        const wchar_t* input;
    } pkgs[] = {{IDR_PRODUCT_MSI, KVD_PRODUCT_MSI_PATH}, {IDR_MSXML6_MSI, KVD_MSXML6_MSI_PATH}};
    for (const Pkg& p : pkgs) {
        // Adds the resource id to failure messages, telling the two packages apart.
        SCOPED_TRACE(p.id);
        std::string input;
        ASSERT_TRUE(ReadFileBytes(p.input, input));
        const std::string embedded = Resource(m.h, p.id, RT_RCDATA);
        EXPECT_EQ(embedded.size(), input.size());
        // Compared inside EXPECT_TRUE, so a mismatch doesn't print both packages; the size check
        // above gives the readable hint.
        EXPECT_TRUE(embedded == input);
        // both are Windows Installer packages (OLE compound files)
        EXPECT_EQ(embedded.substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    }
}
