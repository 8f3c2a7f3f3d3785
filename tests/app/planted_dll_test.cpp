// DLLs of system DLLs' names put beside the program, as anyone who can write
// to the folder it runs from (Downloads) can do, are never loaded: what is
// not a KnownDLL comes from System32 alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/utf.h"
#include "program.h"
#include "store_key.h"
#include "support/temp_dir.h"

namespace apptest {
namespace {

using namespace std::chrono_literals;

// The DLLs that the program, or a library in it, asks for and that are not
// KnownDLLs: Windows would look for each beside the program first.
const std::vector<std::string> plantedNames = {"comctl32.dll", "crypt32.dll", "iphlpapi.dll", "netapi32.dll"};

// A path of the build tree as Wine sees it: drive Z: is the root.
std::filesystem::path buildPath(const std::string& unixPath) {
    std::wstring path = L"Z:" + common::widen(unixPath);
    for (auto& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

// A folder holding a copy of a program and, beside it, a planted DLL under
// each name. A planted DLL that is loaded leaves <name>.loaded beside itself.
class PlantedFolder {
public:
    explicit PlantedFolder(const std::filesystem::path& program) : program_(dir_.path() / program.filename()) {
        std::filesystem::copy_file(program, program_);
        for (const auto& name : plantedNames) {
            std::filesystem::copy_file(buildPath(PLANTED_DLL_DIR) / name, dir_.path() / name);
        }
    }

    std::wstring program() const { return program_.wstring(); }
    // The names of the planted DLLs that were loaded.
    std::vector<std::string> loaded() const {
        std::vector<std::string> names;
        for (const auto& name : plantedNames) {
            if (std::filesystem::exists(dir_.path() / (name + ".loaded"))) names.push_back(name);
        }
        return names;
    }

private:
    testsupport::TempDir dir_;
    std::filesystem::path program_;
};

// Wine prefers its own DLLs to those in a program's folder unless told, per
// program, to take a native one first, as Windows does: set in the registry
// for the object's life (the WINEDLLOVERRIDES variable reaches no program
// started from a Windows one). Windows itself never reads these keys.
class PreferPlantedDlls {
public:
    explicit PreferPlantedDlls(std::vector<std::wstring> programs) : programs_(std::move(programs)) {
        for (const auto& program : programs_) {
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, (appDefaults + program + L"\\DllOverrides").c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
                continue;
            }
            for (const auto& name : plantedNames) {
                const std::wstring module = common::widen(name.substr(0, name.size() - 4));  // without ".dll"
                RegSetValueExW(key, module.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(nativeFirst),
                               sizeof nativeFirst);
            }
            RegCloseKey(key);
        }
    }
    ~PreferPlantedDlls() {
        for (const auto& program : programs_) {
            RegDeleteTreeW(HKEY_CURRENT_USER, (appDefaults + program).c_str());
            RegDeleteKeyW(HKEY_CURRENT_USER, (appDefaults + program).c_str());
        }
    }
    PreferPlantedDlls(const PreferPlantedDlls&) = delete;
    PreferPlantedDlls& operator=(const PreferPlantedDlls&) = delete;

private:
    static constexpr wchar_t nativeFirst[] = L"native,builtin";
    const std::wstring appDefaults = L"Software\\Wine\\AppDefaults\\";
    std::vector<std::wstring> programs_;
};

TEST(PlantedDlls, NoneIsLoadedByTheProgramThoughAProgramThatDoesNotLookWhereItLoadsTakesThemAll) {
    const std::filesystem::path probe = buildPath(PLANTED_DLL_PROBE);
    const std::filesystem::path tarnovale = buildPath(TARNOVALE_EXE);
    PreferPlantedDlls preferPlanted({probe.filename().wstring(), tarnovale.filename().wstring()});

    // The probe imports COMCTL32, CRYPT32 and IPHLPAPI and loads NETAPI32 by
    // bare name, with no say over where they come from. Were its planted DLLs
    // not taken either, no mark below could show a fault.
    {
        PlantedFolder folder(probe);
        ASSERT_EQ(runCommand(L"\"" + folder.program() + L"\"", 60s), std::optional<DWORD>(0));
        ASSERT_EQ(folder.loaded(), plantedNames) << "planted DLLs are not loaded here, so this test could show nothing";
    }

    clearStore();
    PlantedFolder folder(tarnovale);
    auto program = Program::start(folder.program());
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->waitForStart(30s)) << program->standardError();
    // The tray watches the network (IPHLPAPI) from its start. The window,
    // opened on an empty store, has a tab control (COMCTL32; Wine's own
    // SHELL32 has it loaded from System32 by then), makes a key, the random
    // generator's first use (libgcrypt loads NETAPI32 then), and saves it
    // protected (CRYPT32).
    HWND window = nullptr;
    const bool opened = program->chooseUntil(
        openItem, [&] { return (window = program->waitForWindowOfClass(L"Tarnovale", 0ms)) != nullptr; }, 5s, 30s);
    // A planted DLL may keep it from opening (a CRYPT32 that protects nothing
    // fails the first save): the marks below say which.
    EXPECT_TRUE(opened) << "the configuration window did not open";
    if (opened) {
        StoreKey store;
        for (int i = 0; i < 300 && store.type("Server.0.PrivateKey") != REG_BINARY; ++i) Sleep(100);
        EXPECT_EQ(store.type("Server.0.PrivateKey"), DWORD(REG_BINARY));
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    EXPECT_EQ(program->exitByMenu(15s), std::optional<DWORD>(0));

    EXPECT_EQ(folder.loaded(), std::vector<std::string>{});
    clearStore();
}

}  // namespace
}  // namespace apptest
