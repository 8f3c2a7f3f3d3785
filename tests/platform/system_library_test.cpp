// DLLs of the system's loaded from System32 alone, under Wine's real loader.
#include "platform/win32/system_library.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(SystemLibrary, AFunctionOfASystemDllIsFoundAndCalled) {
    auto library = SystemLibrary::load(L"kernel32.dll");
    ASSERT_TRUE(library) << library.error().text();
    auto currentProcessId = library->function<decltype(&GetCurrentProcessId)>("GetCurrentProcessId");
    ASSERT_TRUE(currentProcessId) << currentProcessId.error().text();
    EXPECT_EQ((*currentProcessId)(), GetCurrentProcessId());
}

TEST(SystemLibrary, WhatCannotBeFoundIsAnErrorValue) {
    auto library = SystemLibrary::load(L"crypt32.dll");
    ASSERT_TRUE(library) << library.error().text();
    auto missing = library->function<void (*)()>("NoSuchFunctionAnywhere");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(common::isCode(missing.error(), ERROR_PROC_NOT_FOUND)) << missing.error().text();
    EXPECT_EQ(missing.error().text().rfind("crypt32.dll: find NoSuchFunctionAnywhere: ", 0), 0u)
        << missing.error().text();

    auto absent = SystemLibrary::load(L"no_such_library_here.dll");
    ASSERT_FALSE(absent);
    EXPECT_TRUE(common::isCode(absent.error(), ERROR_MOD_NOT_FOUND)) << absent.error().text();
    EXPECT_EQ(absent.error().text().rfind("load no_such_library_here.dll: ", 0), 0u) << absent.error().text();
}

// The build puts a DLL of this name beside the test program, and nowhere else.
constexpr wchar_t besideOnly[] = L"tarnovale_beside_only.dll";

TEST(SystemLibrary, ADllBesideTheProgramIsNotTaken) {
    // The file is there and loads the usual way, which looks beside the
    // program first...
    HMODULE usual = LoadLibraryW(besideOnly);
    ASSERT_NE(usual, nullptr) << "the DLL beside the test program did not load: error " << GetLastError();
    FreeLibrary(usual);
    // ...but System32 alone has no such DLL.
    auto library = SystemLibrary::load(besideOnly);
    ASSERT_FALSE(library);
    EXPECT_TRUE(common::isCode(library.error(), ERROR_MOD_NOT_FOUND)) << library.error().text();
}

}  // namespace
}  // namespace platform
