#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace common {

// A bounded first-in first-out queue for several producers and one consumer.
// A producer waits a limited time for room and then drops its item, so a
// consumer that stopped reading can never wedge it. After close() every send
// is dropped at once (a sender still waiting drops its item too), while the
// consumer drains what is queued and then sees the end of the stream.
template <typename T>
class EventQueue {
public:
    explicit EventQueue(std::size_t capacity) : capacity_(capacity) {}

    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Returns false when the item was dropped.
    bool send(T item, std::chrono::milliseconds maxWait) {
        std::unique_lock lock(mutex_);
        const bool room = roomChanged_.wait_for(lock, maxWait, [&] { return closed_ || items_.size() < capacity_; });
        if (!room || closed_) return false;
        items_.push_back(std::move(item));
        itemAdded_.notify_one();
        return true;
    }

    // The next item; empty once the queue is closed and drained.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        itemAdded_.wait(lock, [&] { return closed_ || !items_.empty(); });
        return takeFront();
    }

    // As receive(), but also empty when nothing arrived within `maxWait`.
    std::optional<T> receiveFor(std::chrono::milliseconds maxWait) {
        std::unique_lock lock(mutex_);
        itemAdded_.wait_for(lock, maxWait, [&] { return closed_ || !items_.empty(); });
        return takeFront();
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        itemAdded_.notify_all();
        roomChanged_.notify_all();
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    std::optional<T> takeFront() {
        if (items_.empty()) return std::nullopt;
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        roomChanged_.notify_one();
        return item;
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable itemAdded_;
    std::condition_variable roomChanged_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace common
