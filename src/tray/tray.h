#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/server_config.h"
#include "config/store.h"
#include "tray/attempts.h"
#include "tray/config_dialog.h"
#include "tray/host_key_prompt.h"
#include "tray/reconnect.h"
#include "tray/notifications.h"
#include "tray/task_gate.h"
#include "tray/timer.h"
#include "tray/tray_layer.h"
#include "tunnel/direction.h"
#include "tunnel/known_hosts.h"
#include "tunnel/tunnel.h"

namespace tray {

// How long the notifications of a resume or a network change are gathered
// before the one round of attempts they cause: the system sends several in a
// burst while its interfaces come up.
inline constexpr std::chrono::seconds wakeGatherTime{2};

// Starts one tunnel: server, what it forwards, private key.
using TunnelStarter = std::function<common::Result<std::shared_ptr<tunnel::Tunnel>>(
    const std::string&, const tunnel::Forwarding&, const std::string&)>;

// What the tray is built with besides its layer. The configuration window is
// the program's, which lives above the tray: without one, "Open" and a click
// on a notification open nothing. Every other empty member means the
// production one: the process-wide configuration store, StartTunnel with the
// standard settings, real time and the process-wide random generator, which
// only tests put something else in place of.
struct TrayEnvironment {
    ConfigDialog* configDialog = nullptr;
    config::ConfigStore* store = nullptr;
    TunnelStarter startTunnel;
    TimerFacility* timers = nullptr;
    UniformSource uniform;
    // The store the tunnels check host keys against; the process-wide one when null.
    tunnel::KnownHosts* knownHosts = nullptr;
};

// The tray controller: keeps one tunnel running per stored server that has a
// host and a private key, retries failed and dropped ones with back-off (but
// not a key the server refuses or one that cannot be parsed, both kept as
// stored), and shows in the tray icon how many servers are connected. It keeps no copy of the
// configuration: every operation reads the server list afresh, and tunnels
// and schedulers are keyed by a server's position in that list.
//
// Locking: `mutex_` guards the two tables, the attempts in flight and the
// count of tunnels being stopped; `wakeMutex_` guards only the gathering of
// notifications, and nothing but the timers is called while it is held. A
// scheduler's lock may be taken while `mutex_` is held, never the other way
// round. `mutex_` is never held while the store, StartTunnel, Tunnel::Stop,
// updateStatus or the configuration window is called: the window takes it
// for its footer, and Stop may take a while, so a tunnel is taken out of the
// table under `mutex_` and stopped after it is let go. `statusMutex_` makes
// each status update read and show as one; it is taken before `mutex_` and
// the store, and the layer only posts while it is held.
//
// What the configuration window asks of it (WindowRequests) returns at once,
// without waiting for a tunnel's Stop or the network.
class Tray final : public WindowRequests {
public:
    explicit Tray(TrayLayer& layer, TrayEnvironment environment = {});
    // Exits as the Exit item does and waits for every task the tray started.
    ~Tray();

    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Runs the tray loop on the calling thread with onStarted as its ready
    // callback and onExiting as its exit callback; returns when the loop has
    // ended. A request from the system to close is handled as "Exit".
    void run();

    // The ready callback: the menu, the first status, the three click
    // listeners and the automatic start of the keyed servers.
    void onStarted();
    // The exit callback, also called when the user's session ends: from here
    // on nothing is connected, shown or notified any more.
    void onExiting();
    // The user's session has ended and the process may end as soon as this
    // returns: waits for a store operation under way and lets no other begin.
    void onSessionEnded();
    // The system resumed or the network changed. Once the burst has been
    // gathered, every server whose reconnect is pending is tried at once with
    // its back-off started over, and every connected tunnel sends a
    // keep-alive probe at once, so that a session lost meanwhile is found.
    // Does nothing once the exit has begun.
    void onResumeOrNetworkChange();
    // One configuration window at a time: a second request brings the open
    // one to the front. With `tab`, the window shows that server's page.
    void showConfigDialog(std::optional<std::int64_t> tab = std::nullopt);
    // The orderly exit; only the first call acts.
    void onExitClicked();
    // When its server, ports, tunnel type or key changed and a tunnel for
    // record `index` is recorded, or an attempt or a reconnect for it is
    // under way, the new settings win: the tunnel is stopped, what the
    // attempt brings back is discarded, the reconnect is cancelled, and the
    // server is connected with what was saved. Otherwise it is connected when
    // auto-enable is on. Returns at once: the work runs on a task of the tray's.
    void applySavedServer(std::int64_t index, bool settingsChanged) override;
    // Only that server's tunnel, attempt and reconnect end; every other keeps
    // running, uninterrupted, under its new index (one lower after `index`).
    // Returns at once: the tunnel is stopped on a task of the tray's.
    void serverDeleted(std::int64_t index) override;
    // The user clicked notification `id`: a changed host key's asks whether
    // to trust the presented key (and, trusted, records it and connects the
    // server again); any other opens the configuration window at its
    // server's page. Runs on a task of the tray's, never the layer's thread.
    void onNotificationClicked(std::uint64_t id);
    bool hostKeyRefused(const std::string& server) override;
    void reviewHostKey(std::int64_t index, const std::string& server) override;

    // Waits for tunnels being stopped elsewhere to let go of their ports
    // before it starts one; for the tray's tasks.
    void connectServer(std::int64_t index);
    // The attempt of `due`'s expiry, under the index that scheduler is kept
    // at now; nothing when it is kept no more.
    void reconnectServer(const std::weak_ptr<ReconnectScheduler>& due);
    // Returns once the tunnel is stopped; for the tray's tasks.
    void disconnectServer(std::int64_t index);
    // Stops every tunnel, forgets every scheduler (indices may have moved) and
    // starts the keyed servers again when auto-enable is on. Returns once no
    // tunnel is left running.
    void reloadServers();
    void startAutoServers();
    std::size_t connectAllServers() override;
    // Returns at once; the tunnels are stopped on a task.
    void disconnectAllServers() override;
    void restartAllServers();
    // Follows one recorded tunnel's events until its queue is closed and
    // drained, writing each to the log under the tunnel's current index
    // (`index`, where it was recorded, once it is no longer) and `host`.
    void monitorTunnel(std::int64_t index, const std::string& host, std::shared_ptr<tunnel::Tunnel> tunnel);

    Activity anyConnecting() override;
    Status status() override;
    void updateStatus() override;

    // The exit path: cancels every pending reconnect, takes every tunnel out
    // of the table and returns once they and those being stopped elsewhere
    // are stopped, leaving the schedulers in place. The exit must have begun
    // already, so no attempt under way records a tunnel afterwards.
    void cancelAndStopAll();

private:
    common::Result<std::vector<config::ServerConfig>> loadServers();
    common::Result<bool> loadAutoEnable();
    // False when no task could be had.
    bool spawnConnect(std::int64_t index);
    // Connects the server at `index`; `held` holds `mutex_` when called and
    // again on return.
    void connectRegistered(std::unique_lock<std::mutex>& held, std::int64_t index);
    // One try of `attempt`, without `mutex_`; true when its server moved to
    // another index meanwhile and is to be tried there.
    bool connectOnce(RegisteredAttempt& attempt);
    // What a failed start of `attempt` for `index` leads to; true as connectOnce.
    bool startFailed(std::int64_t index, const std::string& host, RegisteredAttempt& attempt,
                     const common::Error& error);
    // Whether what `attempt` brings back may be recorded. `mutex_` is held.
    bool attemptCurrentLocked(const RegisteredAttempt& attempt) const;
    // Whether `attempt`, which is not current, moved to another index to be
    // tried there; it is current again if so. `mutex_` is held.
    bool attemptMovedLocked(RegisteredAttempt& attempt);
    // Arms the reconnect of the index `tunnel` is recorded at for a failure
    // of it, unless it was taken out of the table or replaced meanwhile; the
    // index and the delay it was armed with, or nothing. The log is written
    // by the caller, without `mutex_`.
    std::optional<std::pair<std::int64_t, std::chrono::nanoseconds>> scheduleIfRecorded(
        const std::shared_ptr<tunnel::Tunnel>& tunnel);
    std::optional<std::int64_t> recordedIndexLocked(const std::shared_ptr<tunnel::Tunnel>& tunnel) const;
    std::optional<std::int64_t> recordedIndex(const std::shared_ptr<tunnel::Tunnel>& tunnel);
    // Takes the tunnel, attempts and reconnect of `index` out. `mutex_` is held.
    std::shared_ptr<tunnel::Tunnel> takeOutLocked(std::int64_t index);
    // Stops `taken` on a task; they were counted in `tunnelsStopping_` under
    // the same hold of `mutex_` that took them out.
    void stopOnTask(std::vector<std::shared_ptr<tunnel::Tunnel>> taken);
    // Stops `taken`, then counts them out of `tunnelsStopping_`.
    void stopTaken(const std::vector<std::shared_ptr<tunnel::Tunnel>>& taken);
    // Waits while tunnels taken out are being stopped elsewhere. `held` holds `mutex_`.
    void waitForStopsLocked(std::unique_lock<std::mutex>& held);
    // Retires every attempt, cancels every reconnect (and forgets the
    // schedulers when asked: indices may hold other servers after a reload),
    // takes every tunnel out under `mutex_` and stops them after letting it
    // go; returns once every stop, also one begun elsewhere, has ended.
    void stopEverything(bool forgetSchedulers);
    // The round that a gathered burst of resume and network notifications causes.
    void retryPendingNow();
    // The scheduler kept for `index`, made when there is none.
    std::shared_ptr<ReconnectScheduler> scheduler(std::int64_t index);
    std::shared_ptr<ReconnectScheduler> schedulerLocked(std::int64_t index);
    // Tells the notifications why an attempt that is still current failed.
    void noteStartFailure(std::int64_t index, const std::string& host, const common::Error& error);
    // Asks about the key `host`'s address was last refused with, for record
    // `index`; false when there was nothing to ask (no such key, or no prompt
    // installed). A Yes records exactly the key the question showed, and
    // only while record `index` still holds `host`.
    bool decideOnHostKey(std::int64_t index, const std::string& host);
    // Records the key a Yes was given to; what the user is told when nothing was.
    std::optional<std::string> recordTrustedKey(std::int64_t index, const HostKeyQuestion& question);
    // Performs `action` for every click on `item` until its clicks are closed.
    void listen(MenuItem& item, const std::function<void()>& action);
    // Refreshes the footer of an open configuration window.
    void refreshConfigDialog();

    TrayLayer& layer_;
    ConfigDialog* const configDialog_;
    config::ConfigStore* const store_;
    const TunnelStarter startTunnel_;
    TimerFacility& timers_;
    const UniformSource uniform_;
    tunnel::KnownHosts& knownHosts_;
    std::atomic<bool> exitBegun_{false};
    std::atomic<bool> configDialogOpen_{false};
    // One trust question at a time: two answers about one key must not race.
    std::atomic<bool> hostKeyQuestionOpen_{false};
    // Set by onStarted, before any listener or the layer's loop reads them.
    std::shared_ptr<MenuItem> openItem_;
    std::shared_ptr<MenuItem> restartItem_;
    std::shared_ptr<MenuItem> exitItem_;
    // Before the tables: the schedulers' timers hand their attempts to it
    // until the very end.
    TaskGate tasks_;

    // The gathering of a burst of resume and network notifications; the
    // timer's expiry takes `wakeMutex_`, so it is declared after it.
    std::mutex wakeMutex_;
    bool wakePending_ = false;
    std::unique_ptr<Timer> wakeTimer_;

    std::mutex statusMutex_;

    std::mutex mutex_;
    std::map<std::int64_t, std::shared_ptr<tunnel::Tunnel>> tunnels_;
    std::map<std::int64_t, std::shared_ptr<ReconnectScheduler>> schedulers_;
    AttemptsInFlight attempts_;
    // Tunnels taken out of the table and not yet stopped; a start waits for
    // them, as its local port may be the one a stopping tunnel still holds.
    std::size_t tunnelsStopping_ = 0;
    std::condition_variable tunnelsStopped_;

    // Called without `mutex_`; its own lock is a leaf.
    ServerNotifications notifications_;
};

}  // namespace tray
