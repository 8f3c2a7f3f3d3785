#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "common/compact_queue.h"
#include "common/error.h"
#include "ssh/connection/receive_window.h"
#include "ssh/wire/reader.h"

namespace ssh::connection {

class Mux;

// The largest data packet we accept on any channel.
inline constexpr std::uint32_t channelMaxPacket = 128 * 1024;

// What the server said when it refused our open (RFC 4254 5.1): its reason
// code (2 is "connect failed") and its description, which OpenSSH's sshd
// fills with the system's text ("Connection refused", or the name lookup's).
struct OpenRefusal {
    std::uint32_t reason = 0;
    std::string description;
};

// One SSH channel seen as a byte stream (RFC 4254 5). read, write and close
// may run on different threads. Reads end (return 0) at the server's EOF or
// CLOSE, after our own close, and when the connection ends; writes fail then.
class Channel {
public:
    // `window`: what the server may send ahead of our reads at first, taken
    // from the connection's budget; it grows from the same budget while the
    // reader keeps up, and all of it goes back when the channel goes.
    Channel(std::shared_ptr<Mux> mux, std::uint32_t localId, std::uint32_t window);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    common::Result<std::size_t> read(std::span<std::uint8_t> buffer);
    common::Result<void> write(wire::ByteView data);
    // For the connection's reading thread, which serves many channels
    // between its reads and never waits: what has arrived, as read gives it,
    // or nothing (nullopt) when nothing has yet.
    common::Result<std::optional<std::size_t>> readAvailable(std::span<std::uint8_t> buffer);
    // For the same thread: as much of `data` as the server's window takes
    // now, possibly none; fails as write does. While a key exchange runs,
    // which that thread itself finishes, it sends nothing, and the ready
    // listener hears when the exchange has ended.
    common::Result<std::size_t> writeAvailable(wire::ByteView data);
    // Takes data straight from the connection's reading thread: offered
    // what has arrived, in order and in pieces, it takes what it can without
    // waiting and returns how much. It runs under the channel's lock.
    using DataSink = std::function<std::size_t(std::span<const wire::ByteView> pieces)>;
    // `listener` is called whenever what readAvailable or writeAvailable
    // would find has changed: data, window, EOF, CLOSE or the connection's
    // end. It runs on the connection's reading thread under the channel's
    // lock, so it only notes the change and wakes its own thread. With a
    // `sink`, arriving data is offered to the sink first, and the listener
    // hears only of what it left, or of window that is due to go back
    // (readAvailable sends it). Replacing them (or clearing them with empty
    // ones) returns once the old ones can no longer run.
    void setReadyListener(std::function<void()> listener, DataSink sink = {});
    // Ends our sending direction (EOF); reading goes on.
    void closeWrite();
    // Sends CLOSE once; the channel is gone when the server's CLOSE arrives.
    // An open not answered yet is given up, and closed once its answer comes.
    void close();
    // The server closed the channel or the connection ended, and nothing
    // received is left to read.
    bool ended() const;

    std::uint32_t localId() const { return localId_; }
    // The window the open announces.
    std::uint32_t initialWindow() const { return initialWindow_; }

    // We sent CHANNEL_OPEN for it and await the server's answer.
    void openRequested();
    // True once, for the one answer to our open; false for an answer that
    // nothing was waiting for (a second one, or one for a channel the
    // server opened).
    bool takeOpenAnswer();
    // Our open is still unanswered: the server knows nothing of the channel yet.
    bool awaitingOpenAnswer() const;

    // Called by the connection's reading thread. False when the open was
    // given up meanwhile: the channel is then closing, and our CLOSE is due.
    bool opened(std::uint32_t remoteId, std::uint32_t remoteWindow, std::uint32_t remoteMaxPacket);
    void openFailed(common::Error error, OpenRefusal refusal);
    // Queues the data without waking a waiting reader: the connection's
    // reading thread calls wakeReader once it has nothing more in hand, so a
    // burst of packets costs one wake-up instead of one each.
    common::Result<void> receiveData(wire::Bytes&& payload, std::size_t offset);
    void wakeReader();
    // Data of a stream nobody reads (extended data): counted against the
    // window and given back with the next window adjustment.
    void receiveIgnored(std::size_t length);
    void receiveWindow(std::uint32_t bytes);
    void receiveEof();
    // The server's CLOSE; true when ours must still be sent.
    bool receiveClose();
    void connectionLost();
    // A key exchange has ended: writeAvailable may send again.
    void resumeWrites();
    std::uint32_t remoteId() const;

    // For a thread that does not wait: nothing while the server has not
    // answered our open and `deadline` has not passed, then what awaitOpen
    // would have returned. The ready listener hears of the answer.
    std::optional<common::Result<void>> openAnswer(std::chrono::steady_clock::time_point deadline);
    // The server's refusal of our open, once it has come.
    std::optional<OpenRefusal> openRefusal() const;
    // Waits until the open was confirmed or refused, until `deadline`, or
    // until `givenUp` (when given; asked every tenth of a second) says that
    // the open is no longer wanted. An open given up is closed once its answer comes.
    common::Result<void> awaitOpen(std::chrono::steady_clock::time_point deadline,
                                   const std::function<bool()>& givenUp);

private:
    struct Chunk {
        wire::Bytes payload;
        std::size_t offset;
        bool gathered;  // a buffer of our own that small packets are copied into
    };

    void queue(wire::Bytes&& payload, std::size_t offset);
    // The outcome of our open once the server has answered it or the
    // connection has ended; nothing before.
    std::optional<common::Result<void>> answeredLocked() const;
    // Wakes the thread waiting in read or write and tells the ready listener.
    void changedLocked();
    bool readableLocked() const { return !inbound_.empty() || eofReceived_ || closeReceived_ || closeSent_ || lost_; }
    bool writeEndedLocked() const { return closeSent_ || closeReceived_ || eofSent_ || lost_; }
    // Copies out what has arrived (0 at the end) and returns window once half of it is used.
    std::size_t takeInbound(std::unique_lock<std::mutex>& lock, std::span<std::uint8_t> buffer);
    // Drops the first `count` bytes of what has arrived, now read.
    void consumeInbound(std::size_t count);
    // Offers what has arrived to the sink; true when it took all of it.
    bool offerToSinkLocked();
    bool windowReturnDueLocked() const { return window_.adjustmentDue() && !closeSent_ && !closeReceived_ && !lost_; }
    // Gives the server back the window that reads have used, and what the
    // window grows by, once an adjustment is due; unlocks when it sends.
    void returnWindowLocked(std::unique_lock<std::mutex>& lock);

    const std::shared_ptr<Mux> mux_;
    const std::uint32_t localId_;
    const std::uint32_t initialWindow_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<common::Error> openError_;
    std::optional<OpenRefusal> openRefusal_;
    bool open_ = false;
    bool awaitingAnswer_ = false;
    bool givenUp_ = false;
    std::uint32_t remoteId_ = 0;
    std::uint64_t remoteWindow_ = 0;
    std::uint32_t remoteMaxPacket_ = 0;
    common::CompactQueue<Chunk> inbound_;
    ReceiveWindow window_;
    bool eofReceived_ = false;
    bool closeReceived_ = false;
    bool eofSent_ = false;
    bool closeSent_ = false;
    bool lost_ = false;
    bool writesDeferred_ = false;  // writeAvailable met a key exchange
    std::function<void()> readyListener_;
    DataSink dataSink_;
};

}  // namespace ssh::connection
