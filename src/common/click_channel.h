#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace common {

// A channel for menu clicks. An offer reaches a receiver only if one is
// waiting at that moment; otherwise it is dropped. Offering never blocks, so
// the tray's window thread can never be held up by a busy listener.
class ClickChannel {
public:
    ClickChannel() = default;
    ClickChannel(const ClickChannel&) = delete;
    ClickChannel& operator=(const ClickChannel&) = delete;

    // True when a waiting receiver took the click.
    bool offer();

    // Waits for a click; false once the channel is closed.
    bool receive();
    // As receive(), but also false when no click came within `maxWait`.
    bool receiveFor(std::chrono::milliseconds maxWait);

    // Wakes every receiver; later receives return false at once.
    void close();

private:
    bool receiveUntil(std::chrono::steady_clock::time_point deadline);

    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;    // receivers blocked in receive
    int delivered_ = 0;  // clicks handed to waiting receivers, not yet taken
    bool closed_ = false;
};

}  // namespace common
