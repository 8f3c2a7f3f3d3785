#include <windows.h>

#include "dialog/config_window.h"

// The window is not a dialog box, so what the dialog manager does for one is
// done here: IsDialogMessageW moves the focus with Tab and the arrow keys and
// turns Enter and Esc into commands, and the window answers the messages
// that the dialog manager's own window procedure would.
namespace dialog {

bool ConfigWindow::translateKeyboard(MSG& message) {
    if (window_ == nullptr || (message.hwnd != window_ && !IsChild(window_, message.hwnd))) return false;
    if (message.message == WM_KEYDOWN && GetKeyState(VK_CONTROL) < 0) {
        // Before the focused control sees them, as in a property sheet: the
        // key box would take Ctrl+Tab for a tab character.
        const bool back = GetKeyState(VK_SHIFT) < 0;
        int step = 0;
        if (message.wParam == VK_TAB) step = back ? -1 : 1;
        if (message.wParam == VK_NEXT) step = 1;
        if (message.wParam == VK_PRIOR) step = -1;
        if (step != 0) {
            showNeighbourTab(step);
            return true;
        }
    }
    return IsDialogMessageW(window_, &message) != FALSE;
}

LRESULT ConfigWindow::defaultButton() {
    // As in a dialog box, a push button with the focus is the one Enter
    // presses; from anywhere else Enter saves the page that shows.
    int id = firstSaveButtonId + activeTab_;
    HWND focus = GetFocus();
    if (isShowing(focus) && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON) != 0) {
        id = GetDlgCtrlID(focus);
    }
    return MAKELRESULT(id, DC_HASDEFID);
}

void ConfigWindow::moveFocus(WPARAM wParam, LPARAM lParam) {
    // Sent by the key box for Tab and Enter, which it takes from the dialog
    // manager: wParam is the control itself, or the direction from the focus.
    HWND target = nullptr;
    if (LOWORD(lParam) != 0) {
        target = reinterpret_cast<HWND>(wParam);
    } else {
        HWND focus = GetFocus();
        target = GetNextDlgTabItem(window_, isShowing(focus) ? focus : nullptr, wParam != 0);
    }
    if (isShowing(target)) giveFocus(target);
}

void ConfigWindow::onActivate(WPARAM wParam) {
    if (LOWORD(wParam) == WA_INACTIVE) {
        if (HWND focus = GetFocus(); isShowing(focus)) focusOnActivate_ = focus;
        return;
    }
    if (HIWORD(wParam) != 0) return;  // minimised: no control takes the keys
    giveFocus(isShowing(focusOnActivate_) ? focusOnActivate_ : pages_[std::size_t(activeTab_)].serverEdit);
}

void ConfigWindow::showNeighbourTab(int step) {
    const int count = int(servers_.size());
    selectTab((activeTab_ + step + count) % count);
    focusControl(pages_[std::size_t(activeTab_)].serverEdit);
}

void ConfigWindow::keepFocusOnShowingControl() {
    // A hidden or destroyed control keeps the focus unless it is moved: keys
    // would go to a page that no longer shows.
    HWND focus = GetActiveWindow() == window_ ? GetFocus() : focusOnActivate_;
    if (!isShowing(focus)) focusControl(pages_[std::size_t(activeTab_)].serverEdit);
}

void ConfigWindow::focusPageAfterTabStripChange() {
    // The arrow keys on the tab strip go on changing the page; a click on a
    // tab puts the focus on the page.
    if (GetFocus() != tabStrip_) focusControl(pages_[std::size_t(activeTab_)].serverEdit);
}

void ConfigWindow::focusControl(HWND control) {
    // Taking the focus would activate the window; while another window is
    // active the control gets it when this one is activated.
    if (GetActiveWindow() == window_) {
        giveFocus(control);
    } else {
        focusOnActivate_ = control;
    }
}

void ConfigWindow::giveFocus(HWND control) {
    // An edit box that the focus moves to has its text selected, as Tab
    // leaves it in a dialog box: what is typed then replaces it.
    if ((SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) != 0) SendMessageW(control, EM_SETSEL, 0, -1);
    SetFocus(control);
}

bool ConfigWindow::isShowing(HWND control) const {
    return control != nullptr && IsChild(window_, control) && IsWindowVisible(control);
}

}  // namespace dialog
