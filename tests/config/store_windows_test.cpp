// What only the real Windows registry and DPAPI can show.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/utf.h"
#include "config/layout.h"
#include "config/store.h"
#include "platform/executable_path.h"
#include "platform/registry_values.h"
#include "platform/win32/dpapi.h"
#include "store_backend.h"
#include "support/temp_dir.h"
#include "test_keys.h"

namespace config::storetest {
namespace {

using platform::ValueType;

bool contains(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& part) {
    return std::search(data.begin(), data.end(), part.begin(), part.end()) != data.end();
}

// One line of the test key's base64 body, in UTF-8 and in UTF-16LE.
void expectNoKeyText(const std::vector<std::uint8_t>& data) {
    const std::string line = "MIIEpAIBAAKCAQEAtgFKAuREZ9Bfr1cZ28QWwjsX8qddAMvYA1QL4FQBRBqeucAG";
    EXPECT_FALSE(contains(data, {line.begin(), line.end()}));
    std::vector<std::uint8_t> wide = platform::encodeString(line);
    wide.resize(wide.size() - 2);
    EXPECT_FALSE(contains(data, wide));
}

ServerConfig keyedServer() {
    ServerConfig c;
    c.Server = "keyed.example";
    c.PrivateKey = std::string(testkeys::rsaPrivateKey);
    c.PublicKey = std::string(testkeys::rsaPublicKey);
    return c;
}

TEST_F(StoreTest, PrivateKeyIsKeptAsDpapiBlobOnly) {
    ASSERT_TRUE(store.SaveServers({keyedServer()}));

    const auto stored = config.value("Server.0.PrivateKey");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, ValueType::Binary);
    expectNoKeyText(stored->data);
    // It is this user's DPAPI blob, not some other encoding.
    platform::DpapiProtection dpapi;
    auto plain = dpapi.unprotect(stored->data);
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(std::string(plain->begin(), plain->end()), testkeys::rsaPrivateKey);

    auto loaded = store.LoadServers();
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(*loaded, std::vector<ServerConfig>{keyedServer()});
}

TEST_F(StoreTest, PlainKeyTextIsReadAndProtectedAtTheNextSave) {
    for (ValueType type : {ValueType::String, ValueType::ExpandString}) {
        SCOPED_TRACE(static_cast<int>(type));
        config.setDword(serverCountValue, 1);
        config.setText("Server.0.Server", "keyed.example");
        config.setText("Server.0.PrivateKey", testkeys::rsaPrivateKey, type);
        config.setText("Server.0.PublicKey", testkeys::rsaPublicKey);

        auto loaded = store.LoadServers();
        ASSERT_TRUE(loaded) << loaded.error().text();
        EXPECT_EQ(*loaded, std::vector<ServerConfig>{keyedServer()});

        ASSERT_TRUE(store.SaveServers(*loaded));
        const auto stored = config.value("Server.0.PrivateKey");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->type, ValueType::Binary);
        expectNoKeyText(stored->data);
    }
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// Runs `program` with `arguments` and returns its exit code, or -1 when it
// could not be started or did not end within two minutes.
long runProgram(const std::filesystem::path& program, const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
        return -1;
    }
    const OwnedHandle process(started.hProcess);
    const OwnedHandle thread(started.hThread);
    if (WaitForSingleObject(process.get(), 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        return -1;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return -1;
    return static_cast<long>(code);
}

constexpr const wchar_t* expectedRunEntryVariable = L"TARNOVALE_EXPECTED_RUN_ENTRY";

// A path with spaces must stay one quoted word. This suite copies itself into
// such a directory and runs only the case below there.
TEST_F(StoreTest, RunEntryOfAProgramInADirectoryWithSpaces) {
    auto self = platform::executableFileName();
    ASSERT_TRUE(self) << self.error().text();
    testsupport::TempDir temp;
    const std::filesystem::path directory = temp / "Program Files (test)" / "Tarnovale copy";
    std::filesystem::create_directories(directory);
    const std::filesystem::path copy = directory / "store tests copy.exe";
    std::filesystem::copy_file(std::filesystem::path(common::widen(*self)), copy);

    const std::wstring expected = L"\"" + copy.wstring() + L"\"";
    ASSERT_TRUE(SetEnvironmentVariableW(expectedRunEntryVariable, expected.c_str()));
    const long code = runProgram(copy,
                                 L"--gtest_also_run_disabled_tests "
                                 L"--gtest_filter=StoreTest.DISABLED_RunEntryOfThisCopy");
    SetEnvironmentVariableW(expectedRunEntryVariable, nullptr);
    EXPECT_EQ(code, 0);
}

// Runs only in the copy made above, which names the entry it must write.
TEST_F(StoreTest, DISABLED_RunEntryOfThisCopy) {
    wchar_t expected[4096];
    const DWORD length = GetEnvironmentVariableW(expectedRunEntryVariable, expected, std::size(expected));
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, std::size(expected));

    auto written = store.setAutostartRunKey(true);
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(run.text(runValue), common::narrow(std::wstring_view(expected, length)));
}

}  // namespace
}  // namespace config::storetest
