#pragma once

#include <atomic>
#include <chrono>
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
#include "tray/reconnect.h"
#include "tray/task_gate.h"
#include "tray/timer.h"
#include "tray/tray_layer.h"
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
};

// The tray controller: keeps one tunnel running per stored server that has a
// host and a private key, retries failed and dropped ones with back-off (but
// not a key the server refuses), clears keys that cannot be parsed, and shows
// in the tray icon how many servers are connected. It keeps no copy of the
// configuration: every operation reads the server list afresh, and tunnels
// and schedulers are keyed by a server's position in that list.
//
// Locking: `mu` guards the two tables, the generations and `pendingLabel`;
// `wakeMu` guards only the gathering of notifications, and nothing but the
// timers is called while it is held. A scheduler's lock may be taken while
// `mu` is held, never the other way round. `mu` is never held while the
// store, StartTunnel, updateStatus or refreshConfigDialog is called (those may
// wait for the dialog's thread, which may be waiting for `mu`). Tunnels may be
// stopped while it is held: Stop waits only for the tunnel's own tasks, which
// never take it. `statusMu` makes each status update read and show as one; it
// is taken before `mu` and the store, and the layer only posts while it is held.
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
    // The system resumed or the network changed. Once the burst has been
    // gathered, every server whose reconnect is pending is tried at once with
    // its back-off started over, and every connected tunnel sends a
    // keep-alive probe at once, so that a session lost meanwhile is found.
    // Does nothing once the exit has begun.
    void onResumeOrNetworkChange();
    // One configuration window at a time: a second request brings the open
    // one to the front.
    void showConfigDialog();
    // The orderly exit; only the first call acts.
    void onExitClicked();
    // The caption that Connect All shows at the next footer refresh.
    void updateButtonLabel(std::string label);
    // Takes the pending caption, leaving none; empty when none is pending.
    std::string clearPendingLabel();
    // The configuration window saved record `index`. When its server, ports,
    // tunnel type or key changed and a tunnel for it is recorded, that tunnel
    // is stopped and started again with the new settings; otherwise it is
    // connected when auto-enable is on. Returns at once: the work runs on a
    // task of the tray's.
    void applySavedServer(std::int64_t index, bool settingsChanged);

    struct Status {
        std::int64_t connected = 0;
        std::int64_t total = 0;
    };
    struct Activity {
        bool connecting = false;
        bool reconnecting = false;
    };

    void connectServer(std::int64_t index);
    void disconnectServer(std::int64_t index);
    // Stops every tunnel, forgets every scheduler (indices may have moved) and
    // starts the keyed servers again when auto-enable is on.
    void reloadServers();
    void startAutoServers();
    void connectAllServers();
    void disconnectAllServers();
    void restartAllServers();
    // Follows one recorded tunnel's events until its queue is closed and
    // drained, writing each to the log under the index and `host`.
    void monitorTunnel(std::int64_t index, const std::string& host, std::shared_ptr<tunnel::Tunnel> tunnel);

    std::shared_ptr<ReconnectScheduler> scheduler(std::int64_t index);
    bool reconnecting(std::int64_t index);
    Activity anyConnecting();
    // Connected stored servers, and stored servers; (0, 0) when the list
    // cannot be read.
    Status status();
    void updateStatus();

    // The exit path: cancels every pending reconnect and stops every tunnel
    // while holding `mu`, leaving the tunnel table empty and the schedulers
    // in place. `stopped` must already be 1, so no attempt under way records
    // a tunnel afterwards.
    void cancelAndStopAll();
    // Tunnels recorded, in whatever state.
    std::size_t tunnelCount();

    std::shared_ptr<MenuItem> cItem;
    std::shared_ptr<MenuItem> rItem;
    std::shared_ptr<MenuItem> eItem;
    std::atomic<std::int32_t> stopped{0};
    std::atomic<std::int32_t> configDialogOpen{0};

private:
    friend std::shared_ptr<ReconnectScheduler> NewReconnectScheduler(Tray& tray, std::int64_t index);

    common::Result<std::vector<config::ServerConfig>> loadServers();
    common::Result<bool> loadAutoEnable();
    void clearServerKey(std::int64_t index);
    void spawnConnect(std::int64_t index);
    // What a failed start of the attempt begun at `generation` leads to.
    void startFailed(std::int64_t index, const std::string& host, std::uint64_t generation, const common::Error& error);
    // Arms the index's reconnect for a failure of `tunnel`, unless that
    // tunnel was taken out of the table or replaced meanwhile; the delay it
    // was armed with, or nothing. The log is written by the caller, without `mu`.
    std::optional<std::chrono::nanoseconds> scheduleIfRecorded(std::int64_t index,
                                                               const std::shared_ptr<tunnel::Tunnel>& tunnel);
    // The round that a gathered burst of resume and network notifications causes.
    void retryPendingNow();
    std::shared_ptr<ReconnectScheduler> schedulerLocked(std::int64_t index);

    // A connect attempt may take half a minute. Taking an index out (a
    // disconnect of it; a reload or the exit, of every index) moves it to a
    // new generation, so that what an attempt begun before brings back is
    // known to belong to nobody: after a reload the index may hold another
    // server. `mu` is held for all four.
    std::uint64_t generationLocked(std::int64_t index) const;
    void retireLocked(std::int64_t index);
    void retireAllLocked();
    // Whether an attempt begun at `generation` may still act on its index.
    bool attemptCurrentLocked(std::int64_t index, std::uint64_t generation) const;
    // Performs `action` for every click on `item` until its clicks are closed.
    void listen(MenuItem& item, const std::function<void()>& action);

    TrayLayer& layer;
    config::ConfigStore* const store;
    const TunnelStarter startTunnel;
    TimerFacility& timers;
    const UniformSource uniform;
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
    // An index's generation is the larger of its own entry and the shared one.
    std::map<std::int64_t, std::uint64_t> generations;
    std::uint64_t sharedGeneration = 0;
    std::uint64_t lastGeneration = 0;
};

// The one tray of the process once it has started; never cleared. The
// configuration dialog reaches the tray only through it.
extern std::atomic<Tray*> globalTray;

// The one tray of the process, over the process-wide store, real tunnels,
// real time and `layer`, the notification-area icon.
std::unique_ptr<Tray> NewTray(TrayLayer& layer);

}  // namespace tray
