#include "ssh/connection/channel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "ssh/connection/mux.h"
#include "ssh/messages.h"
#include "ssh/wire/writer.h"

namespace ssh::connection {

namespace {

// Data packets smaller than this are copied together into buffers of our own
// instead of being queued one by one: a window filled with one-byte packets
// would otherwise cost a buffer and a queue entry per byte.
constexpr std::size_t gatherBelow = 4096;
// Upper bound for one gathered buffer, so that a long run of small packets is spread over several
// buffers that can be given back one by one.
constexpr std::size_t gatheredBufferSize = 64 * 1024;

// How often a waiting open asks whether it is still wanted.
constexpr std::chrono::milliseconds givenUpCheck{100};

// The most data packets that one writeAvailable sends together.
constexpr std::size_t maxPacketsPerWrite = 16;

// The fields of a data packet before its data.
wire::Bytes dataHeader(std::uint32_t remoteId, std::size_t length) {
    wire::Writer header(msg::channelData);
    header.uint32(remoteId).uint32(std::uint32_t(length));
    return std::move(header).take();
}

}  // namespace

Channel::Channel(std::shared_ptr<Mux> mux, std::uint32_t localId, std::uint32_t window)
    : mux_(std::move(mux)),
      localId_(localId),
      initialWindow_(window),
      window_(window, channelWindowCeiling, [mux = mux_.get()] { return mux->roundTrip(); }) {}

// What the window still occupies goes back to the Mux, which is also asked whenever a window wants
// to grow.
Channel::~Channel() { mux_->returnWindow(window_.size()); }

bool Channel::opened(std::uint32_t remoteId, std::uint32_t remoteWindow, std::uint32_t remoteMaxPacket) {
    std::lock_guard lock(mutex_);
    remoteId_ = remoteId;
    remoteWindow_ = remoteWindow;
    // A packet size of 0 would make sendPacket send nothing and write loop for ever, so at least 1
    // is assumed.
    remoteMaxPacket_ = std::max<std::uint32_t>(remoteMaxPacket, 1);
    open_ = true;
    // The server's yes came after the caller had stopped waiting. False tells the caller so, and
    // with closeSent_ set a later close() sends no message of its own.
    if (givenUp_) closeSent_ = true;
    changedLocked();
    return !givenUp_;
}

void Channel::openRequested() {
    std::lock_guard lock(mutex_);
    awaitingAnswer_ = true;
}

bool Channel::takeOpenAnswer() {
    std::lock_guard lock(mutex_);
    // Reads and clears in one step, so of several calls only the first after openRequested gets
    // true.
    return std::exchange(awaitingAnswer_, false);
}

bool Channel::awaitingOpenAnswer() const {
    std::lock_guard lock(mutex_);
    return awaitingAnswer_;
}

void Channel::openFailed(common::Error error, OpenRefusal refusal) {
    std::lock_guard lock(mutex_);
    openError_ = std::move(error);
    openRefusal_ = std::move(refusal);
    changedLocked();
}

// The order matters: a channel that was opened and then lost its connection still counts as
// opened, and the loss shows up in reading and writing. An empty optional means that no answer has
// come.
std::optional<common::Result<void>> Channel::answeredLocked() const {
    if (openError_) return common::fail(*openError_);
    if (open_) return common::Result<void>();
    if (lost_) return common::fail("ssh: connection closed");
    return std::nullopt;
}

std::optional<OpenRefusal> Channel::openRefusal() const {
    std::lock_guard lock(mutex_);
    return openRefusal_;
}

std::optional<common::Result<void>> Channel::openAnswer(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    // Looked at before the clock, so an answer that is already there counts even when the deadline
    // has passed.
    if (auto answer = answeredLocked()) return answer;
    if (std::chrono::steady_clock::now() < deadline) return std::nullopt;
    givenUp_ = true;
    return common::fail("ssh: no answer to the channel open in time");
}

common::Result<void> Channel::awaitOpen(std::chrono::steady_clock::time_point deadline,
                                        const std::function<bool()>& givenUp) {
    std::unique_lock lock(mutex_);
    const auto answered = [&] { return open_ || openError_ || lost_; };
    // A server that answers at once is never asked about.
    auto nextCheck = std::chrono::steady_clock::now() + givenUpCheck;
    while (!answered()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            givenUp_ = true;
            return common::fail("ssh: no answer to the channel open in time");
        }
        if (now >= nextCheck) {
            // The callback runs with mutex_ held, so it must not call into this channel, which
            // would deadlock.
            if (givenUp && givenUp()) {
                givenUp_ = true;
                return common::fail("ssh: channel open given up");
            }
            nextCheck = now + givenUpCheck;
        }
        // Sleeps until the nearer of the two times. With a deadline 250 ms away and no answer, the
        // checks fall at about 100 and 200 ms, and the deadline ends the wait.
        changed_.wait_until(lock, std::min(deadline, nextCheck), answered);
    }
    return *answeredLocked();
}

std::uint32_t Channel::remoteId() const {
    std::lock_guard lock(mutex_);
    return remoteId_;
}

common::Result<void> Channel::receiveData(wire::Bytes&& payload, std::size_t offset) {
    std::lock_guard lock(mutex_);
    const std::size_t length = payload.size() - offset;
    // More than the most we said we take in one packet: dropped, and not
    // counted against the window, as OpenSSH's client drops it; the
    // connection goes on.
    if (length > channelMaxPacket) return {};
    if (!window_.arrive(std::uint32_t(length))) return common::fail("ssh: channel data beyond the window");
    if (closeSent_) return {};  // we are closing: nobody reads any more
    if (length > 0) queue(std::move(payload), offset);
    return {};
}

void Channel::queue(wire::Bytes&& payload, std::size_t offset) {
    const std::size_t length = payload.size() - offset;
    if (length >= gatherBelow) {
        // Large packets are moved into the queue without a copy.
        inbound_.push_back(Chunk{std::move(payload), offset, false});
        return;
    }
    // Only the last chunk may be extended, or bytes would change their order. With 64000 bytes
    // gathered, another 2000 would make 66000, over the limit of 65536, so a new buffer is begun.
    if (inbound_.empty() || !inbound_.back().gathered || inbound_.back().payload.size() + length > gatheredBufferSize) {
        inbound_.push_back(Chunk{wire::Bytes(), 0, true});
        inbound_.back().payload.reserve(gatherBelow);
    }
    wire::Bytes& gathered = inbound_.back().payload;
    gathered.insert(gathered.end(), payload.begin() + std::ptrdiff_t(offset), payload.end());
    // The bytes have been copied, so the packet's buffer can go back to the Mux.
    mux_->recycle(std::move(payload));
}

void Channel::wakeReader() {
    std::lock_guard lock(mutex_);
    // Data that the sink took, with no window yet due back, changes nothing
    // that anyone waits for.
    if (dataSink_ && !closeSent_ && offerToSinkLocked() && !windowReturnDueLocked()) return;
    changedLocked();
}

// Hands the queue to the sink in rounds of up to 16 pieces; 20 chunks that are all accepted take
// two rounds. Returns false once the sink takes less than it was offered, with the rest left in
// order for a reader. The sink runs under mutex_ and must not call back into the channel.
bool Channel::offerToSinkLocked() {
    std::array<wire::ByteView, 16> pieces;
    while (!inbound_.empty()) {
        std::size_t count = 0;
        std::size_t offered = 0;
        for (auto chunk = inbound_.begin(); chunk != inbound_.end() && count < pieces.size(); ++chunk) {
            pieces[count] = wire::ByteView(chunk->payload).subspan(chunk->offset);
            offered += pieces[count].size();
            ++count;
        }
        // The sink's count is capped, because consumeInbound must not be asked for more than is
        // queued.
        const std::size_t taken = std::min(dataSink_(std::span(pieces.data(), count)), offered);
        consumeInbound(taken);
        window_.take(std::uint32_t(taken));
        if (taken < offered) return false;
    }
    return true;
}

void Channel::changedLocked() {
    changed_.notify_all();
    // Called with mutex_ held, so the listener may signal another thread but must not use this
    // channel itself.
    if (readyListener_) readyListener_();
}

void Channel::setReadyListener(std::function<void()> listener, DataSink sink) {
    std::lock_guard lock(mutex_);
    readyListener_ = std::move(listener);
    dataSink_ = std::move(sink);
}

void Channel::receiveIgnored(std::size_t length) {
    std::lock_guard lock(mutex_);
    // A packet's data, far below 4 GiB. Beyond the window it is dropped
    // uncounted, as OpenSSH's client drops a forwarding's extended data:
    // nothing of it is kept either way.
    if (window_.arrive(std::uint32_t(length))) window_.take(std::uint32_t(length));
}

void Channel::receiveWindow(std::uint32_t bytes) {
    std::lock_guard lock(mutex_);
    // SSH window sizes are 32-bit numbers, so the sum is held at their maximum.
    remoteWindow_ = std::min<std::uint64_t>(remoteWindow_ + bytes, 0xFFFFFFFFu);
    changedLocked();
}

void Channel::receiveEof() {
    std::lock_guard lock(mutex_);
    eofReceived_ = true;
    changedLocked();
}

bool Channel::receiveClose() {
    std::lock_guard lock(mutex_);
    closeReceived_ = true;
    changedLocked();
    // Tells the caller whether a close of our own is still owed. Since closeSent_ is set right
    // after, that answer is given once.
    const bool mustAnswer = !closeSent_;
    closeSent_ = true;
    return mustAnswer;
}

void Channel::connectionLost() {
    std::lock_guard lock(mutex_);
    lost_ = true;
    changedLocked();
}

common::Result<std::size_t> Channel::read(std::span<std::uint8_t> buffer) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return readableLocked(); });
    return takeInbound(lock, buffer);
}

common::Result<std::optional<std::size_t>> Channel::readAvailable(std::span<std::uint8_t> buffer) {
    std::unique_lock lock(mutex_);
    if (!readableLocked()) {
        // What a sink took may be due back.
        returnWindowLocked(lock);
        // An empty optional says that there is nothing to read yet, which is different from a
        // count of 0.
        return std::optional<std::size_t>();
    }
    return std::optional(takeInbound(lock, buffer));
}

// Copies across chunk borders: with chunks of 3 and 10 bytes and room for 8, it takes 3 and 5,
// drops the first chunk and leaves the second at offset 5. The last step may release the lock, so
// no shared state may be touched after it.
std::size_t Channel::takeInbound(std::unique_lock<std::mutex>& lock, std::span<std::uint8_t> buffer) {
    std::size_t copied = 0;
    for (auto chunk = inbound_.begin(); copied < buffer.size() && chunk != inbound_.end(); ++chunk) {
        const std::size_t n = std::min(buffer.size() - copied, chunk->payload.size() - chunk->offset);
        std::memcpy(buffer.data() + copied, chunk->payload.data() + chunk->offset, n);
        copied += n;
    }
    consumeInbound(copied);
    window_.take(std::uint32_t(copied));
    returnWindowLocked(lock);
    return copied;
}

// The count must not exceed the queued bytes, since front() needs a chunk to be there. Both
// callers pass what they have just counted in the queue.
void Channel::consumeInbound(std::size_t count) {
    while (count > 0) {
        Chunk& chunk = inbound_.front();
        const std::size_t n = std::min(count, chunk.payload.size() - chunk.offset);
        chunk.offset += n;
        count -= n;
        if (chunk.offset == chunk.payload.size()) {
            mux_->recycle(std::move(chunk.payload));
            inbound_.pop_front();
        }
    }
}

// Returns with the lock released when an adjustment was sent and still held when none was; callers
// must be ready for both.
void Channel::returnWindowLocked(std::unique_lock<std::mutex>& lock) {
    if (!windowReturnDueLocked()) return;
    const std::uint32_t adjust =
        window_.takeAdjustment([this](std::uint32_t wanted) { return mux_->growWindow(wanted); },
                               [this](std::uint32_t shed) { mux_->returnWindow(shed); });
    // All that was taken may be held back while the window shrinks.
    if (adjust == 0) return;
    // Copied while the lock is still held, because the send happens without it.
    const std::uint32_t remote = remoteId_;
    lock.unlock();
    // A send fails only when the connection has ended, which every channel
    // learns from the connection itself.
    (void)mux_->send(wire::Writer(msg::channelWindowAdjust).uint32(remote).uint32(adjust).bytes());
}

common::Result<void> Channel::write(wire::ByteView data) {
    while (!data.empty()) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return remoteWindow_ > 0 || writeEndedLocked(); });
        if (writeEndedLocked()) return common::fail("EOF");
        const std::size_t n = std::min<std::uint64_t>({data.size(), remoteWindow_, remoteMaxPacket_});
        remoteWindow_ -= n;
        const std::uint32_t remote = remoteId_;
        lock.unlock();
        const wire::Bytes header = dataHeader(remote, n);
        if (auto sent = mux_->send(packet::Payload(header, data.first(n))); !sent) {
            return std::unexpected(sent.error());
        }
        data = data.subspan(n);
    }
    return {};
}

common::Result<std::size_t> Channel::writeAvailable(wire::ByteView data) {
    if (data.empty()) return 0;
    std::unique_lock lock(mutex_);
    if (writeEndedLocked()) return common::fail("EOF");
    if (writesDeferred_) return 0;
    // All that the window takes goes out at once, its packets in one write.
    const std::size_t total =
        std::min<std::uint64_t>({data.size(), remoteWindow_, std::uint64_t(remoteMaxPacket_) * maxPacketsPerWrite});
    if (total == 0) return 0;
    remoteWindow_ -= total;
    const std::uint32_t remote = remoteId_;
    const std::size_t maxPacket = remoteMaxPacket_;
    lock.unlock();
    std::array<wire::Bytes, maxPacketsPerWrite> headers;
    std::array<packet::Payload, maxPacketsPerWrite> payloads;
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < total; offset += maxPacket, ++count) {
        const std::size_t n = std::min(maxPacket, total - offset);
        headers[count] = dataHeader(remote, n);
        payloads[count] = packet::Payload(headers[count], data.subspan(offset, n));
    }
    auto sent = mux_->trySend(std::span(payloads).first(count));
    if (!sent) return std::unexpected(sent.error());
    if (*sent) return total;
    // A key exchange runs: nothing went, and the ready listener hears when it ends.
    lock.lock();
    remoteWindow_ += total;
    writesDeferred_ = true;
    return 0;
}

void Channel::resumeWrites() {
    std::lock_guard lock(mutex_);
    if (!writesDeferred_) return;
    writesDeferred_ = false;
    changedLocked();
}

bool Channel::ended() const {
    std::lock_guard lock(mutex_);
    // Bytes still queued come first: an EOF or a lost connection does not count as the end until
    // they have been read.
    return inbound_.empty() && (eofReceived_ || closeReceived_ || lost_);
}

void Channel::closeWrite() {
    std::unique_lock lock(mutex_);
    if (eofSent_ || closeSent_ || lost_) return;
    // Set before the lock is released, so a second caller returns early and only one EOF is sent.
    // Reading goes on as before.
    eofSent_ = true;
    changed_.notify_all();
    const std::uint32_t remote = remoteId_;
    lock.unlock();
    (void)mux_->send(wire::Writer(msg::channelEof).uint32(remote).bytes());  // fails only on an ended connection
}

void Channel::close() {
    std::unique_lock lock(mutex_);
    // The server has not answered the open yet. With this mark, opened() reports a late yes as
    // unwanted.
    if (!open_) givenUp_ = true;
    if (closeSent_ || lost_ || !open_) {
        closeSent_ = true;
        changed_.notify_all();
        return;
    }
    closeSent_ = true;
    // Unread data is discarded, so a read after the close does not return it.
    inbound_.clear();
    changed_.notify_all();
    const std::uint32_t remote = remoteId_;
    lock.unlock();
    (void)mux_->send(wire::Writer(msg::channelClose).uint32(remote).bytes());  // fails only on an ended connection
}

}  // namespace ssh::connection
