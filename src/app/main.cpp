// Tarnovale: keeps SSH port-forwarding tunnels open from the notification area.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <utility>

#include "app/host_key_prompt.h"
#include "app/log_location.h"
#include "app/startup.h"
#include "app/win32_tray_layer.h"
#include "common/log.h"
#include "config/store.h"
#include "dialog/dialog.h"
#include "ssh/crypto/gcrypt.h"
#include "tray/tray.h"

namespace {

// A line on standard error, and in the log without its line end.
void say(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    common::logLine(std::string_view(line).substr(0, line.size() - 1));
}

}  // namespace

int main() {
    // Before anything can load a DLL: every DLL loaded by bare name from here
    // on, by us or by a library (libgcrypt loads NETAPI32 so), comes from
    // System32, never from the program's folder, where anyone who can write
    // to Downloads could have put one of that name.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The lines end in a bare line feed, as written, not the text mode's CR LF.
    _setmode(_fileno(stderr), _O_BINARY);
    // Each line as it happens, also into a pipe, where the C runtime would
    // otherwise hold it back until the process ends.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (auto file = app::logFilePath()) common::setProcessLog(*file);
    say("Tarnovale starting...\n");
    auto guard = app::acquireSingleInstance();
    if (!guard) {
        say("single instance error: " + guard.error().text() + "\n");
        return 0;
    }
    if (!guard->primary) {
        say("another instance already running\n");
        return 0;
    }
    // Before any thread could start it half-way; silent on standard error.
    ssh::crypto::ensureGcrypt();
    say("initialization complete, starting tray\n");

    // Never destroyed: tasks the tray started may still be running when the
    // loop ends (an open configuration window, a connect under way) and end
    // with the process, using these to the last.
    tray::installHostKeyPrompt(new app::MessageBoxHostKeyPrompt);
    auto* layer = new app::Win32TrayLayer;
    tray::TrayEnvironment environment;
    environment.configDialog = new dialog::Win32ConfigDialog;
    auto* tray = new tray::Tray(*layer, std::move(environment));
    tray->run();

    // Those tasks may still be saving: wait for a save under way and start no
    // other, so that nothing stored is left half-written when the process ends.
    config::closeStoreForProcessEnd();
    say("tray exited\n");
    return 0;
}
