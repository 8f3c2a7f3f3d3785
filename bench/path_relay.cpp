// A long network path on loopback, for measuring: relays every connection
// made to LISTEN to TARGET (both HOST:PORT on 127.0.0.0/8) and delays each
// direction as a path would.
//
//   bench_path_relay LISTEN TARGET [--delay-ms D] [--rate-mbit R] [--queue-ms Q]
//
// Each direction has a bottleneck shared by all connections that sends R
// Mbit/s (no limit when not given), a queue in front of it that holds Q ms at
// that rate (100 by default), and a delay of D ms after it. While the queue
// is full the relay reads no more, so that the sender's socket fills. Prints
// "ready HOST:PORT" once it listens (port 0 in LISTEN takes a free one), and
// runs until its standard input ends or it is sent SIGTERM or SIGINT.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <list>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "relay/loopback.h"
#include "relay/relayed_connection.h"

namespace {

using namespace relay;

constexpr auto targetConnectTimeout = std::chrono::seconds(5);
constexpr double defaultQueueMs = 100;

struct Options {
    LoopbackEndpoint listen;
    LoopbackEndpoint target;
    double delayMs = 0;
    double rateMbit = 0;
    double queueMs = defaultQueueMs;
};

std::optional<double> parseNumber(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    if (argc < 3 || (argc - 3) % 2 != 0) return std::nullopt;
    const auto listen = parseLoopbackEndpoint(argv[1]);
    const auto target = parseLoopbackEndpoint(argv[2]);
    if (!listen || !target) return std::nullopt;
    Options options{*listen, *target};
    for (int i = 3; i < argc; i += 2) {
        const std::string_view name = argv[i];
        const auto value = parseNumber(argv[i + 1]);
        if (!value) return std::nullopt;
        if (name == "--delay-ms") {
            options.delayMs = *value;
        } else if (name == "--rate-mbit") {
            options.rateMbit = *value;
        } else if (name == "--queue-ms") {
            options.queueMs = *value;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

Bottleneck bottleneckFor(const Options& options) {
    const double bytesPerSecond = options.rateMbit * 1e6 / 8;
    return Bottleneck(bytesPerSecond, std::size_t(bytesPerSecond * options.queueMs / 1e3));
}

// SIGTERM and SIGINT, blocked in every thread and read from a descriptor.
FileDescriptor stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) throw std::runtime_error("pthread_sigmask");
    FileDescriptor signalFd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (signalFd.get() < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
    return signalFd;
}

class Relay {
public:
    explicit Relay(const Options& options)
        : options_(options),
          path_{
              bottleneckFor(options), bottleneckFor(options),
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(options.delayMs))},
          listener_(listenOn(options.listen)),
          finishedSignal_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (finishedSignal_.get() < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    }

    LoopbackEndpoint endpoint() const { return boundEndpoint(listener_.get()); }

    // Serves until standard input ends or `signals` is readable.
    void serve(int signals) {
        for (;;) {
            pollfd watched[] = {
                {listener_.get(), POLLIN, 0},
                {finishedSignal_.get(), POLLIN, 0},
                {STDIN_FILENO, POLLIN, 0},
                {signals, POLLIN, 0},
            };
            if (::poll(watched, 4, -1) < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category());
            if (watched[3].revents != 0 || (watched[2].revents != 0 && inputEnded())) break;
            if (watched[1].revents != 0) forgetFinished();
            if (watched[0].revents != 0) acceptAll();
        }
        for (auto& connection : connections_) connection->stop();
        connections_.clear();
    }

private:
    static bool inputEnded() {
        char discarded[256];
        const ssize_t read = ::read(STDIN_FILENO, discarded, sizeof discarded);
        return read == 0 || (read < 0 && errno != EINTR && errno != EAGAIN);
    }

    void acceptAll() {
        for (;;) {
            FileDescriptor client(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (client.get() < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Out of descriptors, say: the listener would stay readable, so the relay ends.
                throw std::system_error(errno, std::generic_category(), "accept");
            }
            try {
                prepareRelayedSocket(client.get());
                FileDescriptor target = connectTo(options_.target, targetConnectTimeout);
                connections_.push_back(std::make_unique<RelayedConnection>(std::move(client), std::move(target), path_,
                                                                           [this] { signalFinished(); }));
            } catch (const std::system_error& e) {
                std::cerr << "bench_path_relay: " << e.what() << "\n";
                resetOnClose(client.get());
            }
        }
    }

    void signalFinished() {
        const std::uint64_t one = 1;
        (void)!::write(finishedSignal_.get(), &one, sizeof one);
    }

    void forgetFinished() {
        std::uint64_t count = 0;
        (void)!::read(finishedSignal_.get(), &count, sizeof count);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->finished()) {
                std::cerr << "bench_path_relay: connection closed: " << (*it)->summary() << "\n";
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }

    const Options options_;
    Path path_;
    FileDescriptor listener_;
    FileDescriptor finishedSignal_;
    std::list<std::unique_ptr<RelayedConnection>> connections_;
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::cerr << "usage: bench_path_relay LISTEN TARGET [--delay-ms D] [--rate-mbit R] [--queue-ms Q]\n"
                     "  LISTEN and TARGET are HOST:PORT on 127.0.0.0/8\n";
        return 2;
    }
    try {
        ::signal(SIGPIPE, SIG_IGN);
        const FileDescriptor signals = stopSignals();
        Relay relay(*options);
        std::cout << "ready " << toString(relay.endpoint()) << std::endl;
        relay.serve(signals.get());
    } catch (const std::exception& e) {
        std::cerr << "bench_path_relay: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
