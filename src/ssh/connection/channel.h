#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.h"
#include "ssh/wire/reader.h"

namespace ssh::connection {

class Mux;

// Our side of every channel: what the server may send before we return window.
inline constexpr std::uint32_t channelWindow = 4 * 1024 * 1024;
inline constexpr std::uint32_t channelMaxPacket = 128 * 1024;

// One SSH channel seen as a byte stream (RFC 4254 5). read, write and close
// may run on different threads. Reads end (return 0) at the server's EOF or
// CLOSE, after our own close, and when the connection ends; writes fail then.
class Channel {
public:
    Channel(std::shared_ptr<Mux> mux, std::uint32_t localId);
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    common::Result<std::size_t> read(std::span<std::uint8_t> buffer);
    common::Result<void> write(wire::ByteView data);
    // Ends our sending direction (EOF); reading goes on.
    void closeWrite();
    // Sends CLOSE once; the channel is gone when the server's CLOSE arrives.
    void close();

    std::uint32_t localId() const { return localId_; }

    // We sent CHANNEL_OPEN for it and await the server's answer.
    void openRequested();
    // True once, for the one answer to our open; false for an answer that
    // nothing was waiting for (a second one, or one for a channel the
    // server opened).
    bool takeOpenAnswer();

    // Called by the connection's reading thread.
    void opened(std::uint32_t remoteId, std::uint32_t remoteWindow, std::uint32_t remoteMaxPacket);
    void openFailed(common::Error error);
    // Queues the data without waking a waiting reader: the connection's
    // reading thread calls wakeReader once it has nothing more in hand, so a
    // burst of packets costs one wake-up instead of one each.
    common::Result<void> receiveData(wire::Bytes&& payload, std::size_t offset);
    void wakeReader();
    // Data of a stream nobody reads (extended data): counted against the
    // window and given back with the next window adjustment.
    common::Result<void> receiveIgnored(std::size_t length);
    void receiveWindow(std::uint32_t bytes);
    void receiveEof();
    // The server's CLOSE; true when ours must still be sent.
    bool receiveClose();
    void connectionLost();
    std::uint32_t remoteId() const;

    // Waits until the open was confirmed or refused.
    common::Result<void> awaitOpen();

private:
    struct Chunk {
        wire::Bytes payload;
        std::size_t offset;
    };

    const std::shared_ptr<Mux> mux_;
    const std::uint32_t localId_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<common::Error> openError_;
    bool open_ = false;
    bool awaitingAnswer_ = false;
    std::uint32_t remoteId_ = 0;
    std::uint64_t remoteWindow_ = 0;
    std::uint32_t remoteMaxPacket_ = 0;
    std::deque<Chunk> inbound_;
    std::uint32_t windowLeft_ = channelWindow;  // what the server may still send
    std::uint32_t consumed_ = 0;                // read by the caller, not yet returned as window
    bool eofReceived_ = false;
    bool closeReceived_ = false;
    bool eofSent_ = false;
    bool closeSent_ = false;
    bool lost_ = false;
};

}  // namespace ssh::connection
