#include "ssh/transport/buffer_pool.h"

#include <utility>

namespace ssh::transport {

wire::Bytes BufferPool::take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};
    // The one given back last is the likeliest to be in a cache still.
    wire::Bytes buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
}

void BufferPool::give(wire::Bytes&& buffer) {
    if (buffer.capacity() == 0) return;
    buffer.clear();
    std::lock_guard lock(mutex_);
    if (free_.size() < keep_) free_.push_back(std::move(buffer));
}

}  // namespace ssh::transport
