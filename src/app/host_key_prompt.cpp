#include "app/host_key_prompt.h"

#include <windows.h>

#include "common/utf.h"
#include "dialog/message_box.h"

namespace app {

std::wstring hostKeyPromptText(const tray::HostKeyQuestion& question) {
    return common::widen("The host key of the server \"" + question.host + "\" (address " + question.address +
                         ") has changed.\n\nRecorded:\t" + question.key.recordedFingerprint + "\nPresented:\t" +
                         question.key.presentedFingerprint +
                         "\n\nA server that was reinstalled presents a new key; so does an impostor. Trust the new "
                         "key only when the server's administrator confirms its fingerprint (ssh-keygen -lf on the "
                         "server shows it).\n\nTrust the presented key and reconnect?");
}

bool MessageBoxHostKeyPrompt::trustPresentedKey(const tray::HostKeyQuestion& question) {
    // No owner: the tray has no visible window. Topmost and in the
    // foreground, since it answers a click on a notification or
    // on the window's Review host key.
    const int answer =
        dialog::showMessageBox(nullptr, hostKeyPromptText(question), hostKeyPromptTitle,
                               MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | MB_SETFOREGROUND | MB_TOPMOST);
    return answer == IDYES;
}

void MessageBoxHostKeyPrompt::tellNothingRecorded(const std::string& text) {
    dialog::showMessageBox(nullptr, common::widen(text), hostKeyPromptTitle,
                           MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace app
