#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "ssh/wire/reader.h"

namespace ssh::transport {

// Received payloads come back here once their data has been read, and the
// next packets are decrypted into them. Under bulk transfer this keeps warm
// buffers in use instead of allocating one per packet: memory the allocator
// hands back to the system and takes again costs a page fault per page. Any
// thread may give and take.
class BufferPool {
public:
    explicit BufferPool(std::size_t keepBytes) : keepBytes_(keepBytes) {}

    // A buffer to fill (empty when none was given back). A reused one keeps
    // its old size and contents, so that filling it to a similar size again
    // needs neither an allocation nor zeroing: overwrite it, then resize.
    wire::Bytes take();
    // Keeps `buffer` for reuse while the kept ones hold less than keepBytes.
    void give(wire::Bytes&& buffer);

private:
    const std::size_t keepBytes_;
    std::mutex mutex_;
    std::vector<wire::Bytes> free_;
    std::size_t freeBytes_ = 0;
};

// The pool that every connection's received packets share: one full channel
// window's worth, however many connections there are. It lives as long as
// the process, so a reading thread that ends late still finds it.
BufferPool& receiveBuffers();

}  // namespace ssh::transport
