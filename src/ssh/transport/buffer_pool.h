#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "ssh/wire/reader.h"

namespace ssh::transport {

// Received payloads come back here once their data has been read, and the
// next packets are decrypted into them. Under bulk transfer this keeps a few
// warm buffers in use instead of allocating one per packet: large allocations
// that the allocator hands back to the system and takes again cost a page
// fault per page. Any thread may give and take.
class BufferPool {
public:
    explicit BufferPool(std::size_t keep) : keep_(keep) {}

    // A buffer to fill, empty but with room when one was given back.
    wire::Bytes take();
    // Keeps `buffer` for reuse unless enough are kept already.
    void give(wire::Bytes&& buffer);

private:
    const std::size_t keep_;
    std::mutex mutex_;
    std::vector<wire::Bytes> free_;
};

}  // namespace ssh::transport
