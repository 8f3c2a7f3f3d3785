// The configuration window under Wine, driven with real window messages; the
// store is this user's real registry.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "config/keys.h"
#include "config/store.h"
#include "dialog/config_window.h"
#include "dialog_driver.h"
#include "store_fixture.h"
#include "support/screen.h"
#include "test_keys.h"

namespace dialogtest {
namespace {

using namespace std::chrono_literals;
using namespace dialog;

RECT clientRect(HWND control, HWND parent) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

class DialogTest : public ::testing::Test {
protected:
    DialogTest() { clearStore(); }
    ~DialogTest() override { clearStore(); }
};

// Where each control must be for a client area of w x h; the combo box's
// height includes its drop-down.
void expectLayout(DialogDriver& dialog, int w, int h) {
    struct Place {
        const char* name;
        HWND control;
        RECT expected;
    };
    const int kh = std::max(50, h - 221);
    const VisiblePage page = dialog.page();
    const Place places[] = {
        {"tab strip", dialog.control(tabStripId), {16, 12, 16 + w - 76, 40}},
        {"+", dialog.control(addButtonId), {w - 52, 12, w - 16, 40}},
        {"check box", dialog.control(autoEnableBoxId), {16, h - 38, 146, h - 16}},
        {"footer text", dialog.control(statusLabelId), {156, h - 36, 286, h - 18}},
        {"Connect All", dialog.control(connectAllButtonId), {w - 140, h - 37, w - 20, h - 13}},
        {"server box", page.serverEdit, {114, 46, w - 16, 68}},
        {"Copy Public Key", dialog.control(firstCopyPublicKeyButtonId), {w - 146, 70, w - 16, 92}},
        {"key box", page.keyEdit, {16, 94, w - 16, 94 + kh}},
        {"local port box", page.localPortEdit, {114, kh + 100, 174, kh + 122}},
        {"remote port box", page.remotePortEdit, {353, kh + 100, w - 32, kh + 122}},
        {"Save", dialog.control(firstSaveButtonId), {16, kh + 124, 96, kh + 146}},
        {"Delete", dialog.control(firstDeleteButtonId), {w - 112, kh + 124, w - 32, kh + 146}},
    };
    for (const Place& place : places) {
        ASSERT_NE(place.control, nullptr) << place.name;
        const RECT r = clientRect(place.control, dialog.window());
        EXPECT_EQ(r.left, place.expected.left) << place.name;
        EXPECT_EQ(r.top, place.expected.top) << place.name;
        EXPECT_EQ(r.right, place.expected.right) << place.name;
        EXPECT_EQ(r.bottom, place.expected.bottom) << place.name;
    }
}

TEST_F(DialogTest, OpeningAnEmptyStoreMakesOneKeyedRecordInACentredWindowLaidOutToItsSize) {
    DialogDriver dialog;
    ASSERT_NE(dialog.window(), nullptr);
    EXPECT_EQ(dialog.tabLabels(), std::vector<std::string>{"1"});
    ASSERT_TRUE(dialog.waitUntilKeyed());
    const auto servers = storedServers();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].Server, "");
    EXPECT_EQ(servers[0].LocalPort, 1234);
    EXPECT_EQ(servers[0].RemotePort, 1234);
    EXPECT_EQ(servers[0].TunnelType, "Forward");
    EXPECT_EQ(config::derivePublicKeyFromPrivate(servers[0].PrivateKey).value_or(""), servers[0].PublicKey);

    const VisiblePage page = dialog.page();
    EXPECT_EQ(windowText(page.serverEdit), "");
    EXPECT_EQ(windowText(page.keyEdit), "");  // the generated key is never shown
    EXPECT_EQ(windowText(page.localPortEdit), "1234");
    EXPECT_EQ(windowText(page.remotePortEdit), "1234");
    EXPECT_EQ(windowText(page.tunnelTypeBox), "Forward");
    EXPECT_EQ(windowText(dialog.window()), "Tarnovale v0.9");
    EXPECT_EQ(windowText(dialog.control(statusLabelId)), "0/1 connected");

    RECT outer{};
    GetWindowRect(dialog.window(), &outer);
    EXPECT_EQ(outer.right - outer.left, 500);
    EXPECT_EQ(outer.bottom - outer.top, 500);
    EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - 500) / 2);
    EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - 500) / 2);
    RECT client{};
    GetClientRect(dialog.window(), &client);
    expectLayout(dialog, client.right, client.bottom);
    std::this_thread::sleep_for(300ms);  // drawn by now
    (void)testsupport::requestScreenshot("dialog-initial");

    MINMAXINFO limits{};
    SendMessageW(dialog.window(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, 444);
    EXPECT_EQ(limits.ptMinTrackSize.y, 360);
    SetWindowPos(dialog.window(), nullptr, 0, 0, 444, 360, SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(dialog.window(), &client);
    expectLayout(dialog, client.right, client.bottom);
    EXPECT_GE(clientRect(dialog.page().keyEdit, dialog.window()).bottom - 94, 50);
    std::this_thread::sleep_for(300ms);
    (void)testsupport::requestScreenshot("dialog-minimum");
    EXPECT_TRUE(dialog.close());
}

TEST_F(DialogTest, SaveRefusesWhatCannotBeStoredAndStoresNothingThen) {
    ASSERT_TRUE(config::SaveServers({keyedRecord("first.example", 22, "Forward")}));
    DialogDriver dialog;
    const VisiblePage page = dialog.page();
    // 64 KiB pasted into the key box, in lines as a key file has them.
    std::string pasted;
    while (pasted.size() < 64 * 1024) pasted += std::string(64, 'A') + "\r\n";
    struct Case {
        const char* server;
        const char* localPort;
        const char* remotePort;
        std::string key;
        std::string message;
    };
    const Case cases[] = {
        {"host.example", "abc", "22", "", "Configuration error: config: LocalPort 0 out of range"},
        {"host.example", "", "22", "", "Configuration error: config: LocalPort 0 out of range"},
        {"host.example", " 80", "22", "", "Configuration error: config: LocalPort 0 out of range"},
        {"host.example", "70000", "22", "", "Configuration error: config: LocalPort 70000 out of range"},
        {"host.example", "+-1", "22", "", "Configuration error: config: LocalPort 0 out of range"},
        {"host.example", "-5", "22", "", "Configuration error: config: LocalPort -5 out of range"},
        {"host.example", "99999999999999999999", "22", "",
         "Configuration error: config: LocalPort 9223372036854775807 out of range"},
        {"host.example", "8080", "0", "", "Configuration error: config: RemotePort 0 out of range"},
        {"", "8080", "22", "", "Configuration error: config: Server is empty"},
        {"host.example", "8080", "22", "not a key", "Invalid private key: "},
        {"host.example", "8080", "22", "-----BEGIN RSA PRIVATE KEY-----\r\n" + pasted, "Invalid private key: "},
    };
    for (const Case& c : cases) {
        dialog.type(page.serverEdit, c.server);
        dialog.type(page.localPortEdit, c.localPort);
        dialog.type(page.remotePortEdit, c.remotePort);
        dialog.type(page.keyEdit, c.key);
        const auto message = dialog.clickForError(firstSaveButtonId);
        ASSERT_TRUE(message) << c.localPort;
        EXPECT_EQ(message->substr(0, c.message.size()), c.message) << c.localPort << " " << c.server;
        EXPECT_EQ(message->find("AAAAAAAAAAAA"), std::string::npos);  // no key text in any message
        const auto servers = storedServers();
        ASSERT_EQ(servers.size(), 1u);
        EXPECT_EQ(servers[0], keyedRecord("first.example", 22, "Forward"));
    }
    dialog.type(page.keyEdit, "");
    dialog.type(page.localPortEdit, "abc");
    EXPECT_TRUE(dialog.clickForError(firstSaveButtonId, "dialog-error"));
}

TEST_F(DialogTest, SaveStoresTheFieldsAndAPastedKeyWithItsOwnPublicKey) {
    ASSERT_TRUE(config::SaveServers({keyedRecord("first.example", 22, "Forward")}));
    DialogDriver dialog;
    const VisiblePage page = dialog.page();

    // An empty key box keeps the stored key.
    dialog.type(page.serverEdit, "sérveur.example");
    dialog.type(page.localPortEdit, "+8022");
    dialog.type(page.remotePortEdit, "2222");
    dialog.chooseTunnelType(1);
    ASSERT_TRUE(dialog.click(firstSaveButtonId));
    auto servers = storedServers();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].Server, "sérveur.example");
    EXPECT_EQ(servers[0].LocalPort, 8022);
    EXPECT_EQ(servers[0].RemotePort, 2222);
    EXPECT_EQ(servers[0].TunnelType, "Reverse");
    EXPECT_EQ(servers[0].PrivateKey, config::testkeys::rsaPrivateKey);
    EXPECT_EQ(dialog.tabLabels(), std::vector<std::string>{"1"});

    // A pasted key, with the line ends an edit box gives, replaces both halves.
    auto fresh = config::generateKeys();
    ASSERT_TRUE(fresh);
    std::string crlf;
    for (char ch : fresh->privateKey) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    dialog.type(page.keyEdit, crlf);
    ASSERT_TRUE(dialog.clickAndAnswer(firstSaveButtonId, IDYES));  // asked first: it replaces the stored key
    servers = storedServers();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].PublicKey, fresh->publicKey);
    EXPECT_EQ(config::derivePublicKeyFromPrivate(servers[0].PrivateKey).value_or(""), fresh->publicKey);
    EXPECT_EQ(windowText(page.keyEdit), "");
}

TEST_F(DialogTest, AddAndDeleteKeepTabsStoreAndLabelsInStep) {
    ASSERT_TRUE(config::SaveServers({keyedRecord("a.example", 1, "Forward"), keyedRecord("b.example", 2, "Forward"),
                                     keyedRecord("c.example", 3, "Reverse")}));
    DialogDriver dialog;
    EXPECT_EQ(dialog.tabLabels(), (std::vector<std::string>{"1", "2", "3"}));

    ASSERT_TRUE(dialog.click(addButtonId));
    EXPECT_EQ(dialog.tabLabels(), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(dialog.selectedTab(), 3);
    ASSERT_TRUE(dialog.waitUntilKeyed());
    auto servers = storedServers();
    ASSERT_EQ(servers.size(), 4u);
    EXPECT_EQ(servers[3].Server, "");
    EXPECT_EQ(servers[3].LocalPort, 1234);
    EXPECT_FALSE(servers[3].PrivateKey.empty());
    EXPECT_EQ(windowText(dialog.page().keyEdit), "");

    // Delete of a middle tab: the next server takes its place and its tab.
    ASSERT_TRUE(dialog.clickAndAnswer(firstDeleteButtonId + 1, IDYES));
    EXPECT_EQ(dialog.tabLabels(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(dialog.selectedTab(), 1);
    EXPECT_EQ(windowText(dialog.page().serverEdit), "c.example");
    servers = storedServers();
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[0].Server, "a.example");
    EXPECT_EQ(servers[1].Server, "c.example");

    // Delete of the last tab selects the new last one.
    ASSERT_TRUE(dialog.clickAndAnswer(firstDeleteButtonId + 2, IDYES));
    EXPECT_EQ(dialog.tabLabels(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(dialog.selectedTab(), 1);
    EXPECT_EQ(storedServers().size(), 2u);

    ASSERT_TRUE(dialog.clickAndAnswer(firstDeleteButtonId + 1, IDYES));
    ASSERT_TRUE(dialog.clickAndAnswer(firstDeleteButtonId + 0, IDYES));
    // The only server gone: one blank tab showing the blank record, an empty store.
    EXPECT_EQ(dialog.tabLabels(), std::vector<std::string>{"1"});
    EXPECT_TRUE(storedServers().empty());
    EXPECT_EQ(windowText(dialog.page().serverEdit), "");
    EXPECT_EQ(windowText(dialog.page().localPortEdit), "1234");
    EXPECT_EQ(windowText(dialog.page().remotePortEdit), "1234");
    EXPECT_EQ(windowText(dialog.control(statusLabelId)), "0/0 connected");
    EXPECT_EQ(dialog.clickForError(firstCopyPublicKeyButtonId),
              "No public key available for this server. Generate a new server to create one.");

    // "+" on that blank record gives it keys instead of adding a second one.
    ASSERT_TRUE(dialog.click(addButtonId));
    EXPECT_EQ(dialog.tabLabels(), std::vector<std::string>{"1"});
    ASSERT_TRUE(dialog.waitUntilKeyed());
    servers = storedServers();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_FALSE(servers[0].PrivateKey.empty());
    EXPECT_EQ(config::derivePublicKeyFromPrivate(servers[0].PrivateKey).value_or(""), servers[0].PublicKey);
}

TEST_F(DialogTest, AFailedDeleteLeavesListTabsAndStoreInAgreement) {
    ASSERT_TRUE(config::SaveServers({keyedRecord("a.example", 1, "Forward"), keyedRecord("b.example", 2, "Forward"),
                                     keyedRecord("c.example", 3, "Forward")}));
    DialogDriver dialog;
    setStoreWritable(false);
    ASSERT_TRUE(dialog.clickAndAnswer(firstDeleteButtonId + 1, IDYES));
    const auto message = dialog.answerBox(IDOK);
    setStoreWritable(true);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->rfind("Failed to delete server: ", 0), 0u) << *message;
    EXPECT_EQ(dialog.tabLabels(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(dialog.selectedTab(), 1);
    EXPECT_EQ(windowText(dialog.page().serverEdit), "b.example");

    // Save on the same page writes its own record, and every other stays.
    dialog.type(dialog.page().localPortEdit, "4321");
    ASSERT_TRUE(dialog.click(firstSaveButtonId + 1));
    const auto servers = storedServers();
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[0], keyedRecord("a.example", 1, "Forward"));
    config::ServerConfig second = keyedRecord("b.example", 2, "Forward");
    second.LocalPort = 4321;
    EXPECT_EQ(servers[1], second);
    EXPECT_EQ(servers[2], keyedRecord("c.example", 3, "Forward"));
}

TEST_F(DialogTest, AutoEnableWritesAndRemovesThePreferenceAndTheRunEntry) {
    ASSERT_TRUE(config::SaveServers({keyedRecord("a.example", 1, "Forward")}));
    DialogDriver dialog;
    const auto runEntry = [] {
        wchar_t value[1024] = {};
        DWORD size = sizeof value;
        return RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Tarnovale",
                            RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS;
    };
    SendMessageW(dialog.control(autoEnableBoxId), BM_SETCHECK, BST_CHECKED, 0);
    ASSERT_TRUE(dialog.click(autoEnableBoxId));
    EXPECT_EQ(config::LoadAutoEnable().value_or(false), true);
    EXPECT_TRUE(runEntry());

    SendMessageW(dialog.control(autoEnableBoxId), BM_SETCHECK, BST_UNCHECKED, 0);
    ASSERT_TRUE(dialog.click(autoEnableBoxId));
    EXPECT_EQ(config::LoadAutoEnable().value_or(true), false);
    EXPECT_FALSE(runEntry());
}

TEST_F(DialogTest, CopyPublicKeyPutsTheRestrictedLineForWhatThePageShows) {
    ASSERT_TRUE(
        config::SaveServers({keyedRecord("a.example", 8080, "Forward"), keyedRecord("b.example", 2222, "Reverse")}));
    DialogDriver dialog;
    const std::string key(config::testkeys::rsaPublicKey);
    const std::string forward =
        "command=\"/bin/false\",restrict,port-forwarding,permitopen=\"localhost:8080\",permitlisten=\"localhost:1\" " +
        key;
    const std::string reverse =
        "command=\"/bin/false\",restrict,port-forwarding,permitopen=\"localhost:1\",permitlisten=\"localhost:2222\" " +
        key;

    ASSERT_TRUE(dialog.click(firstCopyPublicKeyButtonId + 0));
    EXPECT_EQ(clipboardText(), forward);
    ASSERT_TRUE(dialog.click(firstCopyPublicKeyButtonId + 1));
    EXPECT_EQ(clipboardText(), reverse);
    EXPECT_EQ(reverse.back(), '\n');

    // A port changed on the page but not saved is the port the line names.
    dialog.type(dialog.page().remotePortEdit, "9090");
    ASSERT_TRUE(dialog.click(firstCopyPublicKeyButtonId + 0));
    EXPECT_NE(clipboardText().value_or("").find("permitopen=\"localhost:9090\""), std::string::npos);

    setClipboardText("left alone");
    for (const char* port : {"0", "", "65536"}) {
        dialog.type(dialog.page().remotePortEdit, port);
        const auto message = dialog.clickForError(firstCopyPublicKeyButtonId + 0);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->rfind("Configuration error: config: RemotePort ", 0), 0u) << *message;
    }
    EXPECT_EQ(clipboardText(), "left alone");
}

}  // namespace
}  // namespace dialogtest
