// What the shell reads from tarnovale.exe as built: the manifest (scaling
// per monitor, the common controls of today, no elevation, Windows 10 and
// 11), the icon at the sizes the shell shows, and the version block.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/utf.h"

namespace {

struct ModuleFreer {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using UniqueModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFreer>;

// The program's file as resources only, never run.
UniqueModule programResources() {
    return UniqueModule(LoadLibraryExW(common::widen(TARNOVALE_EXE).c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

std::string_view resourceBytes(HMODULE module, const wchar_t* type, WORD id) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found)};
}

TEST(ProgramResources, TheManifestAsksForScalingPerMonitorCommonControlsSixAndNoElevation) {
    UniqueModule program = programResources();
    ASSERT_TRUE(program) << TARNOVALE_EXE;
    const std::string manifest(resourceBytes(program.get(), RT_MANIFEST, 1));
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    const char* wanted[] = {
        ">PerMonitorV2</dpiAwareness>",
        ">true/pm</dpiAware>",
        R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
        R"(publicKeyToken="6595b64144ccf1df")",
        R"(<requestedExecutionLevel level="asInvoker")",
        R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
    };
    for (const char* part : wanted) EXPECT_NE(manifest.find(part), std::string::npos) << part;
    // Narrow Win32 calls keep the system's code page.
    EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos);
}

// The icon group's directory: a header of three 16-bit fields, then 14 bytes per image.
std::vector<int> groupIconSizes(std::string_view group) {
    std::vector<int> sizes;
    if (group.size() < 6) return sizes;
    const auto byte = [&](std::size_t at) { return std::uint8_t(group[at]); };
    const int count = byte(4) | byte(5) << 8;
    for (int index = 0; index < count && 6 + 14 * std::size_t(index + 1) <= group.size(); ++index) {
        const int width = byte(6 + 14 * std::size_t(index));
        sizes.push_back(width == 0 ? 256 : width);
    }
    return sizes;
}

TEST(ProgramResources, TheIconComesAtEverySizeTheShellShows) {
    UniqueModule program = programResources();
    ASSERT_TRUE(program) << TARNOVALE_EXE;
    EXPECT_EQ(groupIconSizes(resourceBytes(program.get(), RT_GROUP_ICON, 1)),
              (std::vector<int>{16, 20, 24, 32, 48, 256}));
    // Each size loads as an icon of that size.
    for (const int size : {16, 20, 24, 32, 48, 256}) {
        HICON icon =
            static_cast<HICON>(LoadImageW(program.get(), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        ASSERT_NE(icon, nullptr) << size;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info)) << size;
        BITMAP bitmap{};
        GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

std::string versionString(const std::vector<std::uint8_t>& block, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0) {
        return "(none)";
    }
    return common::narrow(std::wstring(value, wcsnlen(value, length)));
}

TEST(ProgramResources, TheVersionBlockNamesTheProgramItsMakerAndItsVersion) {
    const std::wstring path = common::widen(TARNOVALE_EXE);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version block";
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    struct Field {
        const wchar_t* name;
        std::string value;
    };
    const Field fields[] = {
        {L"FileDescription", "Tarnovale"},
        {L"ProductName", "Tarnovale"},
        {L"CompanyName", "Corvix"},
        {L"OriginalFilename", "tarnovale.exe"},
        {L"FileVersion", TARNOVALE_VERSION},
        {L"ProductVersion", TARNOVALE_VERSION},
        {L"LegalCopyright", "Copyright (C) 2027 Corvix"},
    };
    for (const Field& field : fields)
        EXPECT_EQ(versionString(block, field.name), field.value) << common::narrow(field.name);

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::string numeric = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numeric, TARNOVALE_VERSION);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));
}

}  // namespace
