#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace common {

// A first-in first-out queue for one thread (or one lock) that holds no
// memory until something is queued and little once it has emptied again,
// where a std::deque takes over half a kilobyte as soon as it is made: a
// thousand idle forwarded connections would each keep one.
//
// Elements leave from the front by an index into a vector. The dead ones
// before it are moved out only when the vector is full and they are at least
// half of it, so each element is moved a bounded number of times; once the
// queue empties after a burst, the vector itself is let go.
template <typename T>
class CompactQueue {
public:
    bool empty() const { return head_ == items_.size(); }
    T& front() { return items_[head_]; }
    T& back() { return items_.back(); }
    auto begin() { return items_.begin() + std::ptrdiff_t(head_); }
    auto end() { return items_.end(); }
    // What the queue holds memory for, the dead elements before the front included.
    std::size_t capacity() const { return items_.capacity(); }

    void push_back(T&& item) {
        if (head_ > 0 && items_.size() == items_.capacity() && head_ >= items_.size() / 2) {
            items_.erase(items_.begin(), items_.begin() + std::ptrdiff_t(head_));
            head_ = 0;
        }
        items_.push_back(std::move(item));
    }

    void pop_front() {
        items_[head_] = T();  // what it owned goes now, not at the next compaction
        if (++head_ == items_.size()) clear();
    }

    void clear() {
        head_ = 0;
        if (items_.capacity() > keptWhenEmpty) {
            std::vector<T>().swap(items_);
        } else {
            items_.clear();
        }
    }

private:
    // A queue that only ever held a few keeps room for them.
    static constexpr std::size_t keptWhenEmpty = 8;

    std::vector<T> items_;
    std::size_t head_ = 0;
};

}  // namespace common
