// The connection manager: connecting and disconnecting servers by index, the
// attempts in flight that tell a late attempt it belongs to nobody, the
// deletion of one server under the others' tunnels, following each
// tunnel's events, and the round of attempts after a resume or a network
// change.
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "common/destination.h"
#include "common/log.h"
#include "tray/invalid_key.h"
#include "tray/tray.h"

namespace tray {

namespace {

// A record without a server names no host to dial; the dialog creates such
// records, with a generated key, before the user has typed a host.
bool connectable(const config::ServerConfig& server) { return !server.Server.empty() && !server.PrivateKey.empty(); }

// Takes the entry of `deleted` out of `table` and moves each after it down
// one index; the entry taken out, or an empty one.
template <typename Value>
Value closeGap(std::map<std::int64_t, Value>& table, std::int64_t deleted) {
    Value removed{};
    if (auto found = table.find(deleted); found != table.end()) {
        removed = std::move(found->second);
        table.erase(found);
    }
    // In ascending order, each into the place its predecessor has just left.
    for (auto next = table.upper_bound(deleted); next != table.end();) {
        auto moving = table.extract(next++);
        --moving.key();
        table.insert(std::move(moving));
    }
    return removed;
}

}  // namespace

void Tray::connectServer(std::int64_t index) {
    std::unique_lock held(mutex_);
    connectRegistered(held, index);
}

void Tray::reconnectServer(const std::weak_ptr<ReconnectScheduler>& due) {
    // Before the lock: a scheduler forgotten meanwhile may end with this
    // reference, and its destruction must not hold `mutex_`.
    const std::shared_ptr<ReconnectScheduler> expired = due.lock();
    if (!expired) return;
    std::unique_lock held(mutex_);
    // Looked up under the hold that registers the attempt, so that no
    // deletion can come between them.
    for (const auto& [index, kept] : schedulers_) {
        if (kept != expired) continue;
        const std::int64_t current = index;
        connectRegistered(held, current);
        return;
    }
}

void Tray::connectRegistered(std::unique_lock<std::mutex>& held, std::int64_t index) {
    if (exitBegun_.load()) return;
    // Registered before the store is read: a deletion after the read, which
    // may have been of a list that already lacked the record, moves it.
    RegisteredAttempt attempt(held, attempts_, index);
    held.unlock();
    bool moved = true;
    while (moved) moved = connectOnce(attempt);
}

bool Tray::connectOnce(RegisteredAttempt& attempt) {
    std::int64_t index = 0;
    {
        std::unique_lock held(mutex_);
        waitForStopsLocked(held);
        index = attempt->index;
    }
    auto servers = loadServers();
    if (!servers || index < 0 || index >= std::int64_t(servers->size())) return false;
    const config::ServerConfig& server = (*servers)[std::size_t(index)];
    if (!connectable(server)) return false;
    // A port stored beyond 65535 (the registry holds any 32-bit number) must
    // not be cut down to another port: 65616 would become 80.
    if (auto valid = server.Validate(); !valid) {
        common::logServer(index, server.Server, "not connected: " + valid.error().text());
        return false;
    }
    // Text stored by hand or by an older version may not parse; trying it
    // again and again would not change that.
    if (auto destination = common::Destination::parse(server.Server); !destination) {
        common::logServer(index, server.Server, "not connected: " + destination.error().text());
        return false;
    }

    std::shared_ptr<tunnel::Tunnel> existing;
    {
        std::lock_guard lock(mutex_);
        if (!attemptCurrentLocked(attempt)) return attemptMovedLocked(attempt);
        if (auto found = tunnels_.find(index); found != tunnels_.end()) {
            if (found->second->State() == tunnel::StateConnected) return false;
            existing = std::move(found->second);
            tunnels_.erase(found);
        }
    }
    // Frees its local listener before the replacement needs the same port.
    if (existing) existing->Stop();

    const tunnel::Forwarding forwarding{tunnel::tunnelDirection(server.TunnelType), std::uint16_t(server.LocalPort),
                                        server.RemoteHost, std::uint16_t(server.RemotePort)};
    auto started = startTunnel_(server.Server, forwarding, server.PrivateKey);
    if (!started) return startFailed(index, server.Server, attempt, started.error());

    std::shared_ptr<tunnel::Tunnel> fresh = std::move(*started);
    std::shared_ptr<tunnel::Tunnel> unwanted;
    bool moved = false;
    {
        std::lock_guard lock(mutex_);
        if (attemptCurrentLocked(attempt)) {
            // A concurrent attempt for the index may have got there first.
            unwanted = std::exchange(tunnels_[index], fresh);
            schedulerLocked(index)->reset();
        } else {
            // Taken out while this attempt was under way: by the exit, a
            // disconnect, a save with other settings or a deletion, or moved
            // to another index. The tunnel belongs to nobody.
            moved = attemptMovedLocked(attempt);
            unwanted = std::exchange(fresh, nullptr);
        }
    }
    if (unwanted) unwanted->Stop();
    if (!fresh) return moved;
    notifications_.connected(index, server.Server);
    updateStatus();
    tasks_.spawn([this, index, host = server.Server, fresh] { monitorTunnel(index, host, fresh); });
    return false;
}

bool Tray::startFailed(std::int64_t index, const std::string& host, RegisteredAttempt& attempt,
                       const common::Error& error) {
    common::logServer(index, host, "connection failed: " + error.text());
    std::optional<std::chrono::nanoseconds> armed;
    {
        std::lock_guard lock(mutex_);
        if (!attemptCurrentLocked(attempt)) return attemptMovedLocked(attempt);
        // Armed under the same hold as the check, so that a disconnect cannot
        // come between them and be outlived by the reconnect.
        if (!isInvalidKeyError(error)) armed = schedulerLocked(index)->schedule();
    }
    noteStartFailure(index, host, error);
    if (armed) {
        common::logServer(index, host, reconnectLine(*armed));
    } else if (isUnusableKeyError(error)) {
        common::logServer(index, host,
                          "no reconnect: the stored key could not be read: " + unusableKeyReason(error) +
                              "; it is kept, and a key in a form Tarnovale reads may be pasted in its place");
    } else if (isInvalidKeyError(error)) {
        common::logServer(index, host, "no reconnect: the server refused the key");
    }
    updateStatus();
    return false;
}

std::shared_ptr<tunnel::Tunnel> Tray::takeOutLocked(std::int64_t index) {
    if (auto pending = schedulers_.find(index); pending != schedulers_.end()) pending->second->cancel();
    attempts_.retire(index);
    auto found = tunnels_.find(index);
    if (found == tunnels_.end()) return nullptr;
    auto taken = std::move(found->second);
    tunnels_.erase(found);
    return taken;
}

void Tray::stopOnTask(std::vector<std::shared_ptr<tunnel::Tunnel>> taken) {
    if (taken.empty()) return;
    auto stop = [this, taken] { stopTaken(taken); };
    // The gate closes only once the tray is going: then there is no task to
    // hand them to.
    if (!tasks_.spawn(stop)) stop();
}

void Tray::stopTaken(const std::vector<std::shared_ptr<tunnel::Tunnel>>& taken) {
    for (const auto& running : taken) running->Stop();
    std::lock_guard lock(mutex_);
    tunnelsStopping_ -= taken.size();
    tunnelsStopped_.notify_all();
}

void Tray::waitForStopsLocked(std::unique_lock<std::mutex>& held) {
    tunnelsStopped_.wait(held, [this] { return tunnelsStopping_ == 0; });
}

void Tray::disconnectServer(std::int64_t index) {
    std::shared_ptr<tunnel::Tunnel> taken;
    {
        std::lock_guard lock(mutex_);
        taken = takeOutLocked(index);
    }
    if (taken) taken->Stop();
    notifications_.disconnected(index);
    updateStatus();
}

void Tray::serverDeleted(std::int64_t deleted) {
    std::vector<std::shared_ptr<tunnel::Tunnel>> taken;
    std::shared_ptr<ReconnectScheduler> forgotten;  // destroyed after `mutex_` is let go
    {
        std::lock_guard lock(mutex_);
        attempts_.deleted(deleted);
        forgotten = closeGap(schedulers_, deleted);
        if (forgotten) forgotten->cancel();
        // The others keep their tunnels and pending reconnects: their
        // monitors and expiries look up where they are kept now.
        if (auto gone = closeGap(tunnels_, deleted)) taken.push_back(std::move(gone));
        tunnelsStopping_ += taken.size();
    }
    notifications_.serverDeleted(deleted);
    updateStatus();
    stopOnTask(std::move(taken));
}

void Tray::reloadServers() {
    stopEverything(true);
    notifications_.forgetAll();
    updateStatus();
    startAutoServers();
}

void Tray::startAutoServers() {
    auto autoEnable = loadAutoEnable();
    if (!autoEnable || !*autoEnable) return;
    connectAllServers();
}

std::size_t Tray::connectAllServers() {
    auto servers = loadServers();
    if (!servers) return 0;
    std::vector<std::int64_t> due;
    {
        std::lock_guard lock(mutex_);
        for (std::int64_t index = 0; index < std::int64_t(servers->size()); ++index) {
            const config::ServerConfig& server = (*servers)[std::size_t(index)];
            if (!connectable(server) || !server.Validate()) continue;
            const auto found = tunnels_.find(index);
            if (found == tunnels_.end() || found->second->State() != tunnel::StateConnected) due.push_back(index);
        }
    }
    std::size_t begun = 0;
    for (const std::int64_t index : due) {
        if (spawnConnect(index)) ++begun;
    }
    return begun;
}

void Tray::disconnectAllServers() {
    auto servers = loadServers();
    if (!servers) return;
    const auto count = std::int64_t(servers->size());
    std::vector<std::shared_ptr<tunnel::Tunnel>> taken;
    {
        std::lock_guard lock(mutex_);
        for (std::int64_t index = 0; index < count; ++index) {
            if (auto tunnel = takeOutLocked(index)) taken.push_back(std::move(tunnel));
        }
        tunnelsStopping_ += taken.size();
    }
    for (std::int64_t index = 0; index < count; ++index) notifications_.disconnected(index);
    updateStatus();
    stopOnTask(std::move(taken));
}

void Tray::restartAllServers() {
    if (exitBegun_.load()) return;
    auto servers = loadServers();
    if (!servers) return;
    for (std::size_t index = 0; index < servers->size(); ++index) {
        if (!connectable((*servers)[index])) continue;
        disconnectServer(std::int64_t(index));
        spawnConnect(std::int64_t(index));
    }
}

bool Tray::attemptCurrentLocked(const RegisteredAttempt& attempt) const {
    return !exitBegun_.load() && attempt->standing == AttemptsInFlight::Standing::current;
}

bool Tray::attemptMovedLocked(RegisteredAttempt& attempt) {
    if (exitBegun_.load() || attempt->standing != AttemptsInFlight::Standing::moved) return false;
    attempt->standing = AttemptsInFlight::Standing::current;
    return true;
}

void Tray::monitorTunnel(std::int64_t index, const std::string& host, std::shared_ptr<tunnel::Tunnel> tunnel) {
    bool connected = false;
    bool dropSeen = false;
    while (auto event = tunnel->StateChannel().receive()) {
        common::logServer(recordedIndex(tunnel).value_or(index), host, event->Reason);
        if (event->State == tunnel::StateConnected) connected = true;
        // A forwarded connection that fails reports StateError too, while the
        // session stays up: nothing to reconnect, and an attempt would only
        // count up the back-off. The tunnel's own state tells the loss of the
        // session itself; a tunnel is never revived, so it needs one reconnect.
        if (event->State == tunnel::StateError && connected && !dropSeen && tunnel->State() == tunnel::StateError) {
            dropSeen = true;
            if (const auto armed = scheduleIfRecorded(tunnel)) {
                const auto& [current, delay] = *armed;
                common::logServer(current, host, reconnectLine(delay));
                notifications_.dropped(current, host);
            }
        }
        updateStatus();
        refreshConfigDialog();
    }
}

std::optional<std::pair<std::int64_t, std::chrono::nanoseconds>> Tray::scheduleIfRecorded(
    const std::shared_ptr<tunnel::Tunnel>& tunnel) {
    // Checked and armed under one hold of `mutex_`: a disconnect, reload or exit
    // that takes the tunnel out first leaves nothing to reconnect, and a
    // deletion cannot move it in between.
    std::lock_guard lock(mutex_);
    const auto index = recordedIndexLocked(tunnel);
    if (!index) return std::nullopt;
    const auto armed = schedulerLocked(*index)->schedule();
    if (!armed) return std::nullopt;
    return std::pair(*index, *armed);
}

std::optional<std::int64_t> Tray::recordedIndexLocked(const std::shared_ptr<tunnel::Tunnel>& tunnel) const {
    for (const auto& [index, running] : tunnels_) {
        if (running == tunnel) return index;
    }
    return std::nullopt;
}

std::optional<std::int64_t> Tray::recordedIndex(const std::shared_ptr<tunnel::Tunnel>& tunnel) {
    std::lock_guard lock(mutex_);
    return recordedIndexLocked(tunnel);
}

Tray::Activity Tray::anyConnecting() {
    Activity activity;
    std::lock_guard lock(mutex_);
    for (auto& [index, running] : tunnels_) {
        if (running->State() == tunnel::StateConnecting) activity.connecting = true;
    }
    for (auto& [index, pending] : schedulers_) {
        if (pending->scheduled()) activity.reconnecting = true;
    }
    return activity;
}

void Tray::onResumeOrNetworkChange() {
    if (exitBegun_.load()) return;
    std::unique_ptr<Timer> expired;  // destroyed after the lock is released
    std::lock_guard lock(wakeMutex_);
    if (wakePending_) return;
    wakePending_ = true;
    expired = std::move(wakeTimer_);
    wakeTimer_ = timers_.start(wakeGatherTime, [this] {
        {
            std::lock_guard gathered(wakeMutex_);
            wakePending_ = false;
        }
        tasks_.spawn([this] { retryPendingNow(); });
    });
}

void Tray::retryPendingNow() {
    if (exitBegun_.load()) return;
    std::vector<std::int64_t> due;
    std::vector<std::shared_ptr<tunnel::Tunnel>> connected;
    {
        std::lock_guard lock(mutex_);
        for (auto& [index, pending] : schedulers_) {
            if (pending->resetIfScheduled()) due.push_back(index);
        }
        for (auto& [index, running] : tunnels_) {
            if (running->State() == tunnel::StateConnected) connected.push_back(running);
        }
    }
    for (const auto& running : connected) running->probeNow();
    if (due.empty()) return;
    const auto servers = loadServers();
    for (const std::int64_t index : due) {
        const bool known = servers && index < std::int64_t(servers->size());
        common::logServer(index, known ? (*servers)[std::size_t(index)].Server : std::string(),
                          "reconnecting now: the system resumed or the network changed");
        spawnConnect(index);
    }
}

}  // namespace tray
