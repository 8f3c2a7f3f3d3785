// What a server can make this client hold in memory with data nobody reads:
// it opens CHANNELS forwarded connections (as the server of a reverse tunnel
// may), then fills every channel's window with data packets of PACKET bytes,
// and the local side never reads. Prints the data the windows allowed and the
// growth of the resident set, in MiB.
//
//     bench_unread_memory CHANNELS PACKET
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ssh/connection/channel.h"
#include "ssh/connection/mux.h"
#include "ssh/connection/remote_listener.h"
#include "ssh/messages.h"
#include "ssh/wire/writer.h"

namespace {

using ssh::wire::Bytes;

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The server: first the opens, then, once the client has confirmed them all,
// each channel's whole window in packets; then it waits until it is closed.
class FloodingServer final : public ssh::transport::MessageStream {
public:
    FloodingServer(std::uint32_t channels, std::uint32_t packet) : channels_(channels), packet_(packet) {}

    common::Result<Bytes> readMessage() override {
        if (beforeRead_) beforeRead_();
        if (opened_ < channels_) {
            return ssh::wire::Writer(ssh::msg::channelOpen)
                .string("forwarded-tcpip")
                .uint32(opened_++)
                .uint32(1 << 20)
                .uint32(32768)
                .string("localhost")
                .uint32(2222)
                .string("127.0.0.1")
                .uint32(40000)
                .bytes();
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return answered_ == channels_ || closed_; });
        while (!closed_ && next_ != confirmed_.end()) {
            auto& [ours, window] = next_->second;
            if (window == 0) {
                ++next_;
                continue;
            }
            const std::uint32_t length = std::min(window, packet_);
            window -= length;
            sent_ += length;
            return ssh::wire::Writer(ssh::msg::channelData).uint32(ours).string(Bytes(length, 'u')).bytes();
        }
        done_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return closed_; });
        return common::fail("EOF");
    }
    void recycle(Bytes&&) override {}
    void setBeforeRead(std::function<void()> hook) override { beforeRead_ = std::move(hook); }
    common::Result<void> writeMessage(const ssh::packet::Payload& payload) override {
        Bytes whole(payload.head.begin(), payload.head.end());
        whole.insert(whole.end(), payload.tail.begin(), payload.tail.end());
        return postMessage(whole);
    }
    common::Result<bool> tryWriteMessages(std::span<const ssh::packet::Payload> payloads) override {
        for (const auto& payload : payloads) {
            if (auto written = writeMessage(payload); !written) return std::unexpected(written.error());
        }
        return true;
    }
    void setKeyExchangeListener(std::function<void()>) override {}
    common::Result<void> postMessage(ssh::wire::ByteView payload) override {
        if (payload[0] == ssh::msg::channelOpenFailure) {
            std::lock_guard lock(mutex_);
            answer();
            return {};
        }
        if (payload[0] != ssh::msg::channelOpenConfirmation) return {};
        ssh::wire::Reader reader(payload);
        (void)reader.byte();
        const std::uint32_t theirs = reader.uint32().value_or(0);
        const std::uint32_t ours = reader.uint32().value_or(0);
        const std::uint32_t window = reader.uint32().value_or(0);
        std::lock_guard lock(mutex_);
        confirmed_[theirs] = {ours, window};
        answer();
        return {};
    }
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    // Waits until every window is full; the data sent.
    std::uint64_t awaitDone() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
        return sent_;
    }

private:
    // One more open answered, under mutex_.
    void answer() {
        if (++answered_ == channels_) next_ = confirmed_.begin();
        changed_.notify_all();
    }

    const std::uint32_t channels_;
    const std::uint32_t packet_;
    std::uint32_t opened_ = 0;  // reading thread only
    std::function<void()> beforeRead_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> confirmed_;  // theirs -> ours, window
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>::iterator next_;
    std::uint32_t answered_ = 0;  // confirmed or refused
    std::uint64_t sent_ = 0;
    bool done_ = false;
    bool closed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_unread_memory CHANNELS PACKET\n");
        return 2;
    }
    const auto channels = std::uint32_t(std::atoi(argv[1]));
    const auto packet = std::uint32_t(std::atoi(argv[2]));
    if (channels == 0 || packet == 0 || packet > ssh::connection::channelMaxPacket) {
        std::fprintf(stderr, "bench_unread_memory: CHANNELS > 0, 0 < PACKET <= %u\n",
                     ssh::connection::channelMaxPacket);
        return 2;
    }

    const double before = residentMiB();
    auto owned = std::make_unique<FloodingServer>(channels, packet);
    FloodingServer& server = *owned;
    auto mux = std::make_shared<ssh::connection::Mux>(std::move(owned));
    const ssh::wire::Bytes address = ssh::wire::Writer().string("localhost").uint32(2222).bytes();
    auto listener = std::make_shared<ssh::connection::RemoteListener>(mux, "localhost:2222", address);
    mux->addForward("localhost:2222", listener);
    std::thread reader([mux] { mux->run(); });

    // Taken, so that their windows open, and then never read.
    std::vector<std::shared_ptr<ssh::connection::Channel>> unread;
    // Beyond the limit the opens are refused.
    const auto admitted = std::min<std::uint32_t>(channels, ssh::connection::maxPeerChannels);
    for (std::uint32_t i = 0; i < admitted; ++i) {
        auto next = listener->accept();
        if (!next) break;
        unread.push_back(*next);
    }
    const std::uint64_t sent = server.awaitDone();
    const double after = residentMiB();
    std::printf("channels %u (accepted %zu), packets of %u bytes: %.1f MiB unread, resident set grew by %.1f MiB\n",
                channels, unread.size(), packet, double(sent) / (1024.0 * 1024.0), after - before);
    mux->close();
    reader.join();
    return 0;
}
