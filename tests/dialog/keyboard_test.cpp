// The configuration window used from the keyboard alone: the keys go in
// through SendInput, as a user's do, to the window in the foreground, and the
// store is this user's real registry.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/store.h"
#include "dialog/config_window.h"
#include "dialog_driver.h"
#include "real_keyboard.h"
#include "store_fixture.h"

namespace dialogtest {
namespace {

using namespace std::chrono_literals;
using namespace dialog;

using KeyboardTest = ClearedStoreTest;

struct NamedControl {
    std::string name;
    HWND control;
};

// The controls Tab reaches on the page of tab `tab`, in reading order.
std::vector<NamedControl> tabOrder(const DialogDriver& dialog, int tab) {
    const VisiblePage page = dialog.page();
    return {
        {"server box", page.serverEdit},
        {"Copy Public Key", dialog.control(firstCopyPublicKeyButtonId + tab)},
        {"key box", page.keyEdit},
        {"local port box", page.localPortEdit},
        {"type box", page.tunnelTypeBox},
        {"remote port box", page.remotePortEdit},
        {"Save", dialog.control(firstSaveButtonId + tab)},
        {"Delete", dialog.control(firstDeleteButtonId + tab)},
        {"Auto-enable", dialog.control(autoEnableBoxId)},
        {"Connect All", dialog.control(connectAllButtonId)},
        {"tab strip", dialog.control(tabStripId)},
        {"+", dialog.control(addButtonId)},
    };
}

std::string nameOf(const std::vector<NamedControl>& controls, HWND control) {
    for (const NamedControl& known : controls) {
        if (known.control == control) return known.name;
    }
    return "another control (" + windowText(control) + ")";
}

// Presses Tab `count` times, each time once the last one has moved the
// focus; false as soon as one did not.
bool tabForward(HWND window, int count) {
    for (int press = 0; press < count; ++press) {
        HWND before = focusedControl(window);
        pressKey(VK_TAB);
        if (waitForFocusToLeave(window, before) == before) return false;
    }
    return true;
}

TEST_F(KeyboardTest, TabGoesThroughTheShowingPageAndTheFooterInReadingOrderBothWays) {
    ASSERT_TRUE(config::SaveServers({keyedRecord("a.example", 1, "Forward"), keyedRecord("b.example", 2, "Forward")}));
    DialogDriver dialog;
    // The second page: the first one's controls, hidden, come before it.
    dialog.selectTab(1);
    ASSERT_TRUE(bringToFront(dialog.window()));
    const std::vector<NamedControl> order = tabOrder(dialog, 1);
    EXPECT_EQ(nameOf(order, focusedControl(dialog.window())), "server box");

    std::vector<std::string> expectedForward;
    for (std::size_t step = 1; step <= order.size(); ++step) expectedForward.push_back(order[step % order.size()].name);
    std::vector<std::string> expectedBackward;
    for (std::size_t step = 1; step <= order.size(); ++step) {
        expectedBackward.push_back(order[order.size() - step].name);
    }
    struct Direction {
        const char* name;
        std::vector<WORD> modifiers;
        const std::vector<std::string>& expected;
    };
    const Direction directions[] = {{"Tab", {}, expectedForward}, {"Shift+Tab", {VK_SHIFT}, expectedBackward}};
    for (const Direction& direction : directions) {
        std::vector<std::string> visited;
        for (std::size_t press = 0; press < order.size(); ++press) {
            HWND before = focusedControl(dialog.window());
            pressKey(VK_TAB, direction.modifiers);
            HWND after = waitForFocusToLeave(dialog.window(), before);
            visited.push_back(nameOf(order, after));
            if (after == before) break;  // stuck: what follows would only wait
        }
        EXPECT_EQ(visited, direction.expected) << direction.name;
    }
    EXPECT_EQ(dialog.selectedTab(), 1);
}

TEST_F(KeyboardTest, EscClosesTheWindowAsItsCloseBoxDoes) {
    ASSERT_TRUE(config::SaveServers({keyedRecord("a.example", 1, "Forward")}));
    // The key box takes every key for itself and has its own way to Esc.
    struct Case {
        const char* from;
        int tabs;
    };
    for (const Case& c : {Case{"server box", 0}, Case{"key box", 2}, Case{"type box", 4}, Case{"Save", 6}}) {
        DialogDriver dialog;
        ASSERT_TRUE(bringToFront(dialog.window())) << c.from;
        ASSERT_TRUE(tabForward(dialog.window(), c.tabs)) << c.from;
        EXPECT_EQ(nameOf(tabOrder(dialog, 0), focusedControl(dialog.window())), c.from);
        pressKey(VK_ESCAPE);
        EXPECT_TRUE(waitUntil([&] { return !IsWindow(dialog.window()); }, 10s)) << c.from;
        const auto closed = dialog.close();
        EXPECT_TRUE(closed) << c.from << ": " << (closed ? "" : closed.error().text());
    }
    EXPECT_EQ(storedServers(), std::vector{keyedRecord("a.example", 1, "Forward")});
}

TEST_F(KeyboardTest, EnterSavesThePageThatShowsFromWhereverTheFocusIsOnIt) {
    ASSERT_TRUE(config::SaveServers({keyedRecord("a.example", 1, "Forward"), keyedRecord("b.example", 2, "Forward")}));
    DialogDriver dialog;
    ASSERT_TRUE(bringToFront(dialog.window()));
    struct Case {
        int tab;
        const char* from;
        int tabs;  // from the server box
    };
    const Case cases[] = {
        {0, "server box", 0}, {0, "key box", 2},         {1, "key box", 2},
        {1, "type box", 4},   {1, "remote port box", 5}, {0, "Auto-enable", 8},
    };
    int typed = 0;
    for (const Case& c : cases) {
        dialog.selectTab(c.tab);  // the focus goes to the server box, its text selected
        const std::string server = "enter-" + std::to_string(++typed) + ".example";
        typeText(std::wstring(server.begin(), server.end()));
        ASSERT_TRUE(waitUntil([&] { return windowText(dialog.page().serverEdit) == server; }, 5s)) << server;
        ASSERT_TRUE(tabForward(dialog.window(), c.tabs)) << c.from;
        ASSERT_EQ(nameOf(tabOrder(dialog, c.tab), focusedControl(dialog.window())), c.from);
        pressKey(VK_RETURN);
        const bool saved = waitUntil(
            [&] {
                const auto servers = storedServers();
                return servers.size() == 2 && servers[std::size_t(c.tab)].Server == server;
            },
            10s);
        EXPECT_TRUE(saved) << "Enter in the " << c.from << " of tab " << c.tab;
        EXPECT_EQ(windowText(dialog.page().keyEdit), "") << c.from;  // no new line typed into it
    }
    const auto servers = storedServers();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].Server, "enter-6.example");
    EXPECT_EQ(servers[1].Server, "enter-5.example");
}

TEST_F(KeyboardTest, EnterOnAFocusedButtonPressesThatButton) {
    ASSERT_TRUE(config::SaveServers({keyedRecord("a.example", 8080, "Forward")}));
    DialogDriver dialog;
    ASSERT_TRUE(bringToFront(dialog.window()));
    // Tab from the server box, and Shift+Tab out of the key box, which moves
    // the focus by a message of its own.
    for (const bool fromKeyBox : {false, true}) {
        dialog.selectTab(0);  // the focus back in the server box
        setClipboardText("left alone");
        ASSERT_TRUE(tabForward(dialog.window(), fromKeyBox ? 2 : 1));
        if (fromKeyBox) {
            HWND keyBox = focusedControl(dialog.window());
            pressKey(VK_TAB, {VK_SHIFT});
            waitForFocusToLeave(dialog.window(), keyBox);
        }
        ASSERT_EQ(nameOf(tabOrder(dialog, 0), focusedControl(dialog.window())), "Copy Public Key") << fromKeyBox;
        // Polled by its number alone: opening the clipboard here could keep the window from it.
        const DWORD before = GetClipboardSequenceNumber();
        pressKey(VK_RETURN);
        ASSERT_TRUE(waitUntil([&] { return GetClipboardSequenceNumber() != before; }, 10s)) << fromKeyBox;
        EXPECT_NE(clipboardText().value_or("").find("permitopen=\"localhost:8080\""), std::string::npos);
    }
}

TEST_F(KeyboardTest, CtrlTabChangesTheTabAsInAPropertySheetAndPutsTheFocusInTheServerBox) {
    ASSERT_TRUE(config::SaveServers({keyedRecord("a.example", 1, "Forward"), keyedRecord("b.example", 2, "Forward"),
                                     keyedRecord("c.example", 3, "Forward")}));
    DialogDriver dialog;
    ASSERT_TRUE(bringToFront(dialog.window()));
    struct Step {
        const char* keys;
        WORD key;
        std::vector<WORD> modifiers;
        int tabs;  // from the server box: 2 to the key box, which would take Ctrl+Tab as a tab character,
                   // 8 to Auto-enable, which stays showing
        int expectedTab;
    };
    const Step steps[] = {
        {"Ctrl+Tab", VK_TAB, {VK_CONTROL}, 0, 1},
        {"Ctrl+Tab", VK_TAB, {VK_CONTROL}, 2, 2},
        {"Ctrl+Tab", VK_TAB, {VK_CONTROL}, 0, 0},
        {"Ctrl+Shift+Tab", VK_TAB, {VK_CONTROL, VK_SHIFT}, 2, 2},
        {"Ctrl+Shift+Tab", VK_TAB, {VK_CONTROL, VK_SHIFT}, 8, 1},
        {"Ctrl+PageDown", VK_NEXT, {VK_CONTROL}, 2, 2},
        {"Ctrl+PageUp", VK_PRIOR, {VK_CONTROL}, 8, 1},
    };
    for (const Step& step : steps) {
        const int from = dialog.selectedTab();
        ASSERT_EQ(focusedControl(dialog.window()), dialog.page().serverEdit) << step.keys << " from tab " << from;
        ASSERT_TRUE(tabForward(dialog.window(), step.tabs)) << step.keys;
        HWND keyBox = dialog.page().keyEdit;
        pressKey(step.key, step.modifiers);
        const bool moved = waitUntil(
            [&] {
                return dialog.selectedTab() == step.expectedTab &&
                       focusedControl(dialog.window()) == dialog.page().serverEdit;
            },
            5s);
        EXPECT_TRUE(moved) << step.keys << " from tab " << from << " (" << step.tabs << " Tabs)";
        EXPECT_EQ(windowText(keyBox), "") << step.keys;
        EXPECT_EQ(windowText(dialog.page().serverEdit), std::string(1, char('a' + step.expectedTab)) + ".example");
    }
}

}  // namespace
}  // namespace dialogtest
