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
#include "tray/reconnect.h"
#include "tray/notifications.h"
#include "tray/task_gate.h"
#include "tray/timer.h"
#include "tray/tray_layer.h"
#include "tunnel/known_hosts.h"
#include "tunnel/tunnel.h"

namespace tray {

// How long the notifications of a resume or a network change are gathered
// before the one round of attempts they cause: the system sends several in a
// burst while its interfaces come up.
inline constexpr std::chrono::seconds wakeGatherTime{2};

// Starts one tunnel: server, local port, remote port, tunnel type, private key.
using TunnelStarter = std::function<common::Result<std::shared_ptr<tunnel::Tunnel>>(
    const std::string&, std::uint16_t, std::uint16_t, const std::string&, const std::string&)>;

// What a test may put in place of the real thing; each empty member means the
// production one: the process-wide configuration store, StartTunnel with the
// standard settings, real time and the process-wide random generator.
struct TrayEnvironment {
    config::ConfigStore* store = nullptr;
    TunnelStarter startTunnel;
    TimerFacility* timers = nullptr;
    UniformSource uniform;
    // The store the tunnels check host keys against; the process-wide one when null.
    tunnel::KnownHosts* knownHosts = nullptr;
};

// The tray controller: keeps one tunnel running per stored server that has a
// host and a private key, retries failed and dropped ones with back-off (but
// not a key the server refuses), clears keys that cannot be parsed, and shows
// in the tray icon how many servers are connected. It keeps no copy of the
// configuration: every operation reads the server list afresh, and tunnels
// and schedulers are keyed by a server's position in that list.
//
// Locking: `mu` guards the two tables, the attempts in flight, the count of
// tunnels being stopped and `pendingLabel`; `wakeMu` guards only the
// gathering of notifications, and nothing but the timers is called while it
// is held. A scheduler's lock may be taken while `mu` is held, never the other
// way round. `mu` is never held while the store, StartTunnel, Tunnel::Stop,
// updateStatus or refreshConfigDialog is called: the configuration window
// takes it for its footer, and Stop may take a while, so a tunnel is taken out
// of the table under `mu` and stopped after it is let go. `statusMu` makes
// each status update read and show as one; it is taken before `mu` and the
// store, and the layer only posts while it is held.
//
// What the configuration window calls returns at once, without waiting for a
// tunnel's Stop or the network: status, anyConnecting, clearPendingLabel,
// updateButtonLabel, applySavedServer, connectAllServers,
// disconnectAllServers, updateStatus and serverDeleted. Work that stops or
// connects tunnels for them runs on the tray's tasks.
class Tray {
public:
    explicit Tray(TrayLayer& layer, TrayEnvironment environment = {});
    // Exits as the Exit item does and waits for every task the tray started.
    ~Tray();

    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Runs the tray loop on the calling thread with onStarted as its ready
    // callback and onExiting as its exit callback; returns when the loop has
    // ended. A request from the system to close is handled as "Exit".
    void Run();

    // The ready callback: the menu, globalTray, the first status, the three
    // click listeners and the automatic start of the keyed servers.
    void onStarted();
    // The exit callback, also called when the user's session ends.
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
    // The caption that Connect All shows at the next footer refresh.
    void updateButtonLabel(std::string label);
    // Takes the pending caption, leaving none; empty when none is pending.
    std::string clearPendingLabel();
    // The configuration window saved record `index`. When its server, ports,
    // tunnel type or key changed and a tunnel for it is recorded, or an
    // attempt or a reconnect for it is under way, the new settings win: the
    // tunnel is stopped, what the attempt brings back is discarded, the
    // reconnect is cancelled, and the server is connected with what was
    // saved. Otherwise it is connected when auto-enable is on. Returns at
    // once: the work runs on a task of the tray's.
    void applySavedServer(std::int64_t index, bool settingsChanged);
    // The configuration window took record `index` out of the stored list.
    // Only that server's tunnel, attempt and reconnect end; every other keeps
    // running, uninterrupted, under its new index (one lower after `index`).
    // Returns at once: the tunnel is stopped on a task of the tray's.
    void serverDeleted(std::int64_t index);
    // The user clicked notification `id`: a changed host key's asks whether
    // to trust the presented key (and, trusted, records it and connects the
    // server again); any other opens the configuration window at its
    // server's page. Runs on a task of the tray's, never the layer's thread.
    void onNotificationClicked(std::uint64_t id);

    struct Status {
        std::int64_t connected = 0;
        std::int64_t total = 0;
    };
    struct Activity {
        bool connecting = false;
        bool reconnecting = false;
    };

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
    // Attempts for every stored server with a host and a key that has no
    // connected tunnel, each on a task; how many were begun.
    std::size_t connectAllServers();
    // Returns at once; the tunnels are stopped on a task.
    void disconnectAllServers();
    void restartAllServers();
    // Follows one recorded tunnel's events until its queue is closed and
    // drained, writing each to the log under the tunnel's current index
    // (`index`, where it was recorded, once it is no longer) and `host`.
    void monitorTunnel(std::int64_t index, const std::string& host, std::shared_ptr<tunnel::Tunnel> tunnel);

    std::shared_ptr<ReconnectScheduler> scheduler(std::int64_t index);
    bool reconnecting(std::int64_t index);
    Activity anyConnecting();
    // Connected stored servers, and stored servers; (0, 0) when the list
    // cannot be read.
    Status status();
    void updateStatus();

    // The exit path: cancels every pending reconnect, takes every tunnel out
    // of the table and returns once they and those being stopped elsewhere
    // are stopped, leaving the schedulers in place. `stopped` must already be
    // 1, so no attempt under way records a tunnel afterwards.
    void cancelAndStopAll();
    // Tunnels recorded, in whatever state.
    std::size_t tunnelCount();

    std::shared_ptr<MenuItem> cItem;
    std::shared_ptr<MenuItem> rItem;
    std::shared_ptr<MenuItem> eItem;
    std::atomic<std::int32_t> stopped{0};
    std::atomic<std::int32_t> configDialogOpen{0};

private:
    friend std::shared_ptr<ReconnectScheduler> NewReconnectScheduler(Tray& tray);

    common::Result<std::vector<config::ServerConfig>> loadServers();
    common::Result<bool> loadAutoEnable();
    void clearServerKey(std::int64_t index);
    // False when no task could be had.
    bool spawnConnect(std::int64_t index);
    // Connects the server at `index`; `held` holds `mu` when called and again
    // on return.
    void connectRegistered(std::unique_lock<std::mutex>& held, std::int64_t index);
    // One try of `attempt`, without `mu`; true when its server moved to
    // another index meanwhile and is to be tried there.
    bool connectOnce(RegisteredAttempt& attempt);
    // What a failed start of `attempt` for `index` leads to; true as connectOnce.
    bool startFailed(std::int64_t index, const std::string& host, RegisteredAttempt& attempt,
                     const common::Error& error);
    // Whether what `attempt` brings back may be recorded. `mu` is held.
    bool attemptCurrentLocked(const RegisteredAttempt& attempt) const;
    // Whether `attempt`, which is not current, moved to another index to be
    // tried there; it is current again if so. `mu` is held.
    bool attemptMovedLocked(RegisteredAttempt& attempt);
    // Arms the reconnect of the index `tunnel` is recorded at for a failure
    // of it, unless it was taken out of the table or replaced meanwhile; the
    // index and the delay it was armed with, or nothing. The log is written
    // by the caller, without `mu`.
    std::optional<std::pair<std::int64_t, std::chrono::nanoseconds>> scheduleIfRecorded(
        const std::shared_ptr<tunnel::Tunnel>& tunnel);
    std::optional<std::int64_t> recordedIndexLocked(const std::shared_ptr<tunnel::Tunnel>& tunnel) const;
    std::optional<std::int64_t> recordedIndex(const std::shared_ptr<tunnel::Tunnel>& tunnel);
    // Takes the tunnel, attempts and reconnect of `index` out. `mu` is held.
    std::shared_ptr<tunnel::Tunnel> takeOutLocked(std::int64_t index);
    // Stops `taken` on a task; they were counted in `tunnelsStopping` under
    // the same hold of `mu` that took them out.
    void stopOnTask(std::vector<std::shared_ptr<tunnel::Tunnel>> taken);
    // Stops `taken`, then counts them out of `tunnelsStopping`.
    void stopTaken(const std::vector<std::shared_ptr<tunnel::Tunnel>>& taken);
    // Waits while tunnels taken out are being stopped elsewhere. `held` holds `mu`.
    void waitForStopsLocked(std::unique_lock<std::mutex>& held);
    // Retires every attempt, cancels every reconnect (and forgets the
    // schedulers when asked: indices may hold other servers after a reload),
    // takes every tunnel out under `mu` and stops them after letting it go;
    // returns once every stop, also one begun elsewhere, has ended.
    void stopEverything(bool forgetSchedulers);
    // The round that a gathered burst of resume and network notifications causes.
    void retryPendingNow();
    std::shared_ptr<ReconnectScheduler> schedulerLocked(std::int64_t index);
    // Tells the notifications why an attempt that is still current failed.
    void noteStartFailure(std::int64_t index, const std::string& host, const common::Error& error);
    // Asks about the key `host`'s address was last refused with; false when
    // there was nothing to ask (no such key, or no prompt installed).
    bool decideOnHostKey(std::int64_t index, const std::string& host);
    // Performs `action` for every click on `item` until its clicks are closed.
    void listen(MenuItem& item, const std::function<void()>& action);

    TrayLayer& layer;
    config::ConfigStore* const store;
    const TunnelStarter startTunnel;
    TimerFacility& timers;
    const UniformSource uniform;
    tunnel::KnownHosts& knownHosts;
    // Before the tables: the schedulers' timers hand their attempts to it
    // until the very end.
    TaskGate tasks;

    // The gathering of a burst of resume and network notifications; the
    // timer's expiry takes `wakeMu`, so it is declared after it.
    std::mutex wakeMu;
    bool wakePending = false;
    std::unique_ptr<Timer> wakeTimer;

    std::mutex statusMu;

    std::mutex mu;
    std::map<std::int64_t, std::shared_ptr<tunnel::Tunnel>> tunnels;
    std::map<std::int64_t, std::shared_ptr<ReconnectScheduler>> schedulers;
    std::string pendingLabel;
    AttemptsInFlight attempts;
    // Tunnels taken out of the table and not yet stopped; a start waits for
    // them, as its local port may be the one a stopping tunnel still holds.
    std::size_t tunnelsStopping = 0;
    std::condition_variable tunnelsStopped;

    // Called without `mu`; its own lock is a leaf.
    ServerNotifications notifications;
};

// The one tray of the process once it has started; never cleared. The
// configuration dialog reaches the tray only through it.
extern std::atomic<Tray*> globalTray;

// The one tray of the process, over the process-wide store, real tunnels,
// real time and `layer`, the notification-area icon.
std::unique_ptr<Tray> NewTray(TrayLayer& layer);

}  // namespace tray
