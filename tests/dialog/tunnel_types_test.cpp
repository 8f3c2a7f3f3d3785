// The type box's three types and the remote box's forms under Wine, on the
// real registry and clipboard.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf.h"
#include "config/store.h"
#include "dialog/config_window.h"
#include "dialog_driver.h"
#include "real_keyboard.h"
#include "store_fixture.h"
#include "test_keys.h"

namespace dialogtest {
namespace {

using namespace std::chrono_literals;
using namespace dialog;

using TunnelTypesTest = ClearedStoreTest;

std::vector<std::string> typeBoxEntries(HWND box) {
    std::vector<std::string> entries;
    const LRESULT count = SendMessageW(box, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count && i < 10; ++i) {
        wchar_t text[32] = {};
        if (SendMessageW(box, CB_GETLBTEXTLEN, WPARAM(i), 0) < LRESULT(std::size(text))) {
            SendMessageW(box, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
        }
        entries.push_back(common::narrow(text));
    }
    return entries;
}

config::ServerConfig withRemoteHost(config::ServerConfig record, const std::string& host) {
    record.RemoteHost = host;
    return record;
}

TEST_F(TunnelTypesTest, TheTypeBoxOffersThreeTypesAndGreysTheRemoteBoxForDynamicKeepingItsText) {
    const auto database = withRemoteHost(keyedRecord("a.example", 5432, "Forward"), "db.internal");
    ASSERT_TRUE(config::SaveServers({database}));
    {
        DialogDriver dialog;
        const VisiblePage page = dialog.page();
        EXPECT_EQ(typeBoxEntries(page.tunnelTypeBox), (std::vector<std::string>{"Forward", "Reverse", "Dynamic"}));
        EXPECT_EQ(windowText(page.remotePortEdit), "db.internal:5432");
        EXPECT_TRUE(IsWindowEnabled(page.remotePortEdit));

        // Picked with the keyboard, as a user does: the last entry.
        ASSERT_TRUE(bringToFront(dialog.window()));
        PostMessageW(dialog.window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(page.tunnelTypeBox), TRUE);
        ASSERT_TRUE(waitUntil([&] { return focusedControl(dialog.window()) == page.tunnelTypeBox; }, 5s));
        pressKey(VK_END);
        ASSERT_TRUE(waitUntil([&] { return windowText(page.tunnelTypeBox) == "Dynamic"; }, 5s));
        EXPECT_TRUE(waitUntil([&] { return !IsWindowEnabled(page.remotePortEdit); }, 5s));
        EXPECT_EQ(windowText(page.remotePortEdit), "db.internal:5432");

        // Save keeps the remote end the greyed box shows.
        ASSERT_TRUE(dialog.click(firstSaveButtonId));
        auto dynamic = database;
        dynamic.TunnelType = "Dynamic";
        EXPECT_EQ(storedServers(), std::vector{dynamic});

        // Its line opens anywhere and listens nowhere.
        ASSERT_TRUE(dialog.click(firstCopyPublicKeyButtonId));
        EXPECT_EQ(clipboardText(), "command=\"/bin/false\",restrict,port-forwarding,permitlisten=\"localhost:1\" " +
                                       std::string(config::testkeys::rsaPublicKey));

        // Back to a forward tunnel, the box is there again as it was.
        dialog.chooseTunnelType(0);
        EXPECT_TRUE(IsWindowEnabled(page.remotePortEdit));
        EXPECT_EQ(windowText(page.remotePortEdit), "db.internal:5432");
        ASSERT_TRUE(dialog.click(firstCopyPublicKeyButtonId));
        EXPECT_NE(clipboardText().value_or("").find("permitopen=\"db.internal:5432\""), std::string::npos);
        dialog.chooseTunnelType(2);
        EXPECT_FALSE(IsWindowEnabled(page.remotePortEdit));
        // Nothing differs from what is stored: closing asks nothing.
        ASSERT_TRUE(dialog.close());
    }
    DialogDriver reopened;
    EXPECT_EQ(windowText(reopened.page().tunnelTypeBox), "Dynamic");
    EXPECT_FALSE(IsWindowEnabled(reopened.page().remotePortEdit));
    EXPECT_EQ(windowText(reopened.page().remotePortEdit), "db.internal:5432");
}

TEST_F(TunnelTypesTest, ALoginPortAndRemoteHostWrittenByTheWindowRoundTripThroughTheStore) {
    ASSERT_TRUE(config::SaveServers({keyedRecord("a.example", 22, "Forward")}));
    const struct {
        const char* remote;
        std::string host;
        std::int64_t port;
    } cases[] = {
        {"db.internal:5432", "db.internal", 5432},
        {"[fd00::7]:443", "fd00::7", 443},
        {"10.0.0.7:80", "10.0.0.7", 80},
        // A bare port is localhost's again, and the record names no host.
        {"8080", "", 8080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        {
            DialogDriver dialog;
            dialog.type(dialog.page().serverEdit, "alice@host:2222");
            dialog.type(dialog.page().remotePortEdit, c.remote);
            ASSERT_TRUE(dialog.click(firstSaveButtonId));
            const auto servers = storedServers();
            ASSERT_EQ(servers.size(), 1u);
            EXPECT_EQ(servers[0].Server, "alice@host:2222");
            EXPECT_EQ(servers[0].RemoteHost, c.host);
            EXPECT_EQ(servers[0].RemotePort, c.port);
            EXPECT_EQ(servers[0].TunnelType, "Forward");
        }
        DialogDriver reopened;
        EXPECT_EQ(windowText(reopened.page().serverEdit), "alice@host:2222");
        EXPECT_EQ(windowText(reopened.page().remotePortEdit), c.remote);
    }
}

TEST_F(TunnelTypesTest, SaveRefusesARemoteEndItCannotStoreAndStoresNothing) {
    const auto stored = withRemoteHost(keyedRecord("a.example", 5432, "Forward"), "db.internal");
    ASSERT_TRUE(config::SaveServers({stored}));
    DialogDriver dialog;
    const struct {
        int type;
        const char* remote;
        std::string message;
    } cases[] = {
        {0, "db.internal:0",
         "Remote port \"db.internal:0\" has the port \"0\", which is not a number from 1 to 65535."},
        {0, "[fd00::7:443", "Remote port \"[fd00::7:443\" has a \"[\" that no \"]\" closes."},
        {0, "*:80", "Remote port \"*:80\" has the character \"*\" in the host \"*\", which no host name holds."},
        {0, "fd00::7", "Remote port \"fd00::7\" is an IPv6 address without a port. Please type [address]:port."},
        {1, "db.internal:5432",
         "Remote port \"db.internal:5432\" names a host, but a reverse tunnel listens on the server's localhost. "
         "Please type the port alone."},
        {1, "ab-1", "Remote port \"ab-1\" is not a number. Please type a port from 1 to 65535."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        dialog.chooseTunnelType(c.type);
        dialog.type(dialog.page().remotePortEdit, c.remote);
        EXPECT_EQ(dialog.clickForError(firstSaveButtonId), c.message);
        EXPECT_EQ(storedServers(), std::vector{stored});
    }
}

}  // namespace
}  // namespace dialogtest
