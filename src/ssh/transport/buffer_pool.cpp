#include "ssh/transport/buffer_pool.h"

#include <utility>

namespace ssh::transport {

namespace {
constexpr std::size_t sharedPoolBytes = 4 * 1024 * 1024;
}  // namespace

wire::Bytes BufferPool::take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};
    // The one given back last is the likeliest to be in a cache still.
    wire::Bytes buffer = std::move(free_.back());
    free_.pop_back();
    freeBytes_ -= buffer.capacity();
    return buffer;
}

void BufferPool::give(wire::Bytes&& buffer) {
    if (buffer.capacity() == 0) return;
    std::lock_guard lock(mutex_);
    if (freeBytes_ + buffer.capacity() > keepBytes_) return;
    freeBytes_ += buffer.capacity();
    free_.push_back(std::move(buffer));
}

BufferPool& receiveBuffers() {
    static auto* pool = new BufferPool(sharedPoolBytes);
    return *pool;
}

}  // namespace ssh::transport
