// The wrapper's version block and manifest, and the Windows versions that it and the
// bootstrapper name as supported, read from the built programs.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "testkit.h"

using testkit::BinDir;

namespace {

std::wstring WrapperPath() { return BinDir() + L"\\VelmoraServiceWrapper.exe"; }
std::wstring SetupPath() { return BinDir() + L"\\KorvathVelmoraDarvelloSetup.exe"; }

std::vector<BYTE> VersionBlock(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> block(size);
    // Size 0 means that there is no version resource or no such file. Clearing the block after a
    // failed read leaves emptiness as the one sign of failure that callers test.
    if (!size || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) block.clear();
    return block;
}

std::wstring VersionString(const std::vector<BYTE>& block, const wchar_t* name) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    void* p = nullptr;
    UINT n = 0;
    if (block.empty() || !VerQueryValueW(block.data(), path.c_str(), &p, &n) || n == 0)
        return L"<none>";
    return std::wstring(static_cast<const wchar_t*>(p));
}

// The fixed part's file and product versions, as "a.b.c.d a.b.c.d".
std::string FixedVersions(const std::vector<BYTE>& block) {
    void* p = nullptr;
    UINT n = 0;
    if (block.empty() || !VerQueryValueW(block.data(), L"\\", &p, &n) || n < sizeof(VS_FIXEDFILEINFO))
        return "<none>";
    const auto* f = static_cast<const VS_FIXEDFILEINFO*>(p);
    auto four = [](DWORD ms, DWORD ls) {
        return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." +
               std::to_string(HIWORD(ls)) + "." + std::to_string(LOWORD(ls));
    };
    return four(f->dwFileVersionMS, f->dwFileVersionLS) + " " +
           four(f->dwProductVersionMS, f->dwProductVersionLS);
}

std::string Manifest(const std::wstring& path) {
    // Mapped as data, so no code of the program runs and its bitness does not matter.
    HMODULE m = LoadLibraryExW(path.c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!m) return std::string();
    std::string text;
    if (HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(1), RT_MANIFEST))
        if (const char* p = static_cast<const char*>(LockResource(LoadResource(m, r))))
            text.assign(p, SizeofResource(m, r));
    // The resource pointer leads into the mapped file, so the text has to be copied before this
    // call.
    FreeLibrary(m);
    return text;
}

// The ids of the supportedOS entries, in order.
std::vector<std::string> SupportedOs(const std::string& manifest) {
    std::vector<std::string> ids;
    const std::string tag = "<supportedOS Id=\"";
    // The position moves past the tag before the next search, so each entry is found once. Only
    // this exact spelling of the tag is recognised.
    for (size_t at = manifest.find(tag); at != std::string::npos; at = manifest.find(tag, at)) {
        at += tag.size();
        ids.push_back(manifest.substr(at, manifest.find('"', at) - at));
    }
    return ids;
}

}  // namespace

TEST(WrapperResources, VersionBlockMatchesTheBootstrappersVersions) {
    const std::vector<BYTE> wrapper = VersionBlock(WrapperPath());
    const std::vector<BYTE> setup = VersionBlock(SetupPath());
    ASSERT_FALSE(wrapper.empty());
    ASSERT_FALSE(setup.empty());
    EXPECT_EQ(VersionString(wrapper, L"FileDescription"), L"Korvath Velmora Darvello Service Wrapper");
    EXPECT_EQ(VersionString(wrapper, L"ProductName"), L"Korvath Velmora Darvello");
    EXPECT_EQ(VersionString(wrapper, L"OriginalFilename"), L"VelmoraServiceWrapper.exe");
    EXPECT_EQ(VersionString(wrapper, L"InternalName"), L"VelmoraServiceWrapper.exe");
    for (const wchar_t* name : {L"FileVersion", L"ProductVersion"})
        EXPECT_EQ(VersionString(wrapper, name), VersionString(setup, name)) << testkit::Narrow(name);
    EXPECT_EQ(FixedVersions(wrapper), FixedVersions(setup));
    EXPECT_EQ(FixedVersions(wrapper), "1.5.0.0 1.5.0.0");
    EXPECT_EQ(VersionString(wrapper, L"CompanyName"), L"<none>");  // the block names no maker
}

TEST(WrapperResources, ManifestsRunAsInvokerAndNameWindows7To11) {
    const std::string wrapper = Manifest(WrapperPath());
    const std::string setup = Manifest(SetupPath());
    EXPECT_NE(wrapper.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
              std::string::npos)
        << wrapper;
    const std::vector<std::string> windows7To11 = {
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
    };
    // The comparison is exact: a missing, additional or reordered entry fails it.
    EXPECT_EQ(SupportedOs(wrapper), windows7To11) << wrapper;
    EXPECT_EQ(SupportedOs(setup), windows7To11) << setup;
    // The bootstrapper keeps what its manifest said before.
    EXPECT_NE(setup.find("level=\"requireAdministrator\""), std::string::npos);
}
