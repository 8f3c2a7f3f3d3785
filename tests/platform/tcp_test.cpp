#include "platform/tcp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/address.h"
#include "platform/native_socket.h"
#include "platform/poller.h"
#include "support/eventually.h"
#include "support/free_port.h"
#ifndef _WIN32
#include "support/thread_state.h"
#endif

namespace platform {
namespace {

using namespace std::chrono_literals;

std::string loopback(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A thread about to make a blocking call names itself with begin(); the test
// then waits until the call waits. Where the kernel's view of a thread cannot
// be read (Windows), it waits only until the call is about to begin: what the
// tests below expect holds whether the close comes before the wait or during it.
class BlockingCall {
public:
    void begin() {
#ifndef _WIN32
        thread_ = testsupport::kernelThreadId();
#endif
        begun_ = true;
    }
    [[nodiscard]] bool waitUntilWaiting() const {
        return testsupport::eventually(
            [this] {
#ifndef _WIN32
                return begun_ && testsupport::isWaiting(thread_);
#else
                return begun_.load();
#endif
            },
            10s);
    }

private:
    std::atomic<bool> begun_{false};
#ifndef _WIN32
    std::atomic<pid_t> thread_{0};
#endif
};

// A listener of our own, a connection to it and the other end it accepted.
struct ConnectedPair {
    std::unique_ptr<TcpListener> listener;
    std::unique_ptr<TcpConnection> ours;
    std::unique_ptr<TcpConnection> peer;
};

void connectPair(ConnectedPair& pair) {
    auto listener = TcpListener::listen("localhost:0");
    ASSERT_TRUE(listener);
    pair.listener = std::move(*listener);
    auto ours = TcpConnection::connect(loopback(pair.listener->port()), 5s);
    ASSERT_TRUE(ours);
    pair.ours = std::move(*ours);
    auto peer = pair.listener->accept();
    ASSERT_TRUE(peer);
    pair.peer = std::move(*peer);
}

TEST(SplitHostPort, Forms) {
    const struct {
        std::string address, host, port;
        bool ok;
    } cases[] = {
        {"server.example:22", "server.example", "22", true},
        {"127.0.0.2:22", "127.0.0.2", "22", true},
        {"[::1]:22", "::1", "22", true},
        {"localhost:1234", "localhost", "1234", true},
        {"server:2222:22", "", "", false},  // a server text that already carried a port
        {"::1:22", "", "", false},          // a bare IPv6 literal
        {"server", "", "", false},
        {"server:", "", "", false},
        {"[::1:22", "", "", false},
    };
    for (const auto& c : cases) {
        auto split = splitHostPort(c.address);
        ASSERT_EQ(split.has_value(), c.ok) << c.address;
        if (c.ok) {
            EXPECT_EQ(split->host, c.host);
            EXPECT_EQ(split->port, c.port);
        }
    }
}

TEST(Tcp, BytesTravelBothWaysAndEndOfStreamIsSeen) {
    auto listener = TcpListener::listen("localhost:0");
    ASSERT_TRUE(listener) << listener.error().text();
    const auto port = (*listener)->port();
    ASSERT_NE(port, 0);

    std::jthread server([&] {
        auto accepted = (*listener)->accept();
        ASSERT_TRUE(accepted);
        std::uint8_t buffer[1024];
        while (true) {
            auto n = (*accepted)->read(buffer);
            ASSERT_TRUE(n);
            if (*n == 0) break;
            ASSERT_TRUE((*accepted)->write(std::span(buffer, *n)));
        }
        (*accepted)->closeWrite();
    });

    auto client = TcpConnection::connect(loopback(port), 5s);
    ASSERT_TRUE(client) << client.error().text();
    const std::string message(100000, 'x');
    ASSERT_TRUE((*client)->write(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size())));
    (*client)->closeWrite();
    std::string echoed;
    std::uint8_t buffer[4096];
    for (int reads = 0; reads < 100000; ++reads) {
        auto n = (*client)->read(buffer);
        ASSERT_TRUE(n) << n.error().text();
        if (*n == 0) break;
        echoed.append(reinterpret_cast<char*>(buffer), *n);
    }
    EXPECT_EQ(echoed, message);
}

TEST(Tcp, PortHeldByAnotherListenerCannotBeTaken) {
    auto first = TcpListener::listen("localhost:0");
    ASSERT_TRUE(first);
    auto second = TcpListener::listen("localhost:" + std::to_string((*first)->port()));
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().text().find("bind"), std::string::npos) << second.error().text();
}

// What a program after the port would do. On Windows SO_REUSEADDR lets a
// socket bind an address and port that another socket is listening on, and
// take its connections, unless the listener holds the port exclusively.
TEST(Tcp, PortHeldByAListenerCannotBeTakenWithAddressReuse) {
#ifdef _WIN32
    // Under Wine the bind below fails whether or not the listener set
    // SO_EXCLUSIVEADDRUSE (Linux beneath it lets no socket bind a port that
    // one listens on): only Windows itself can show the option at work.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
        GTEST_SKIP() << "Wine refuses the bind whether or not the listener holds its port exclusively";
    }
#endif
    auto first = TcpListener::listen("127.0.0.1:0");
    ASSERT_TRUE(first) << first.error().text();
    struct Socket {
        ~Socket() {
            if (handle != detail::invalidSocket) detail::closeNativeSocket(handle);
        }
        detail::NativeSocket handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    } contender;
    ASSERT_NE(contender.handle, detail::invalidSocket);
    int on = 1;
    ASSERT_EQ(setsockopt(contender.handle, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((*first)->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(contender.handle, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << "another socket bound the listener's port";
}

TEST(Tcp, ListenerBindsIPv4Loopback) {
    auto listener = TcpListener::listen("localhost:0");
    ASSERT_TRUE(listener);
    EXPECT_TRUE(TcpConnection::connect(loopback((*listener)->port()), 5s));
}

TEST(Tcp, CloseWakesABlockedReadWithTheClosedConnectionText) {
    ConnectedPair pair;
    ASSERT_NO_FATAL_FAILURE(connectPair(pair));
    auto& client = pair.ours;

    std::string readError;
    BlockingCall read;
    std::jthread reader([&] {
        std::uint8_t buffer[16];
        read.begin();
        auto n = client->read(buffer);
        readError = n ? "read returned " + std::to_string(*n) : n.error().text();
    });
    EXPECT_TRUE(read.waitUntilWaiting()) << "the read never waited";
    client->close();
    reader.join();
    EXPECT_NE(readError.find("use of closed network connection"), std::string::npos) << readError;

    const std::uint8_t byte = 1;
    auto written = client->write(std::span(&byte, 1));
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().text().find("use of closed network connection"), std::string::npos);
    client->close();  // a second close is harmless
}

// What the peer did last, and whether our side then takes it for gone.
struct PeerGoneCase {
    const char* name;
    std::function<void(TcpConnection& peer)> act;
    bool gone;
};

TEST(Tcp, PeerGoneOnlyWhenItEndedAndLeftNothingUnread) {
    const std::uint8_t byte = 7;
    const PeerGoneCase cases[] = {
        {"still open", [](TcpConnection&) {}, false},
        {"sent a byte", [&](TcpConnection& peer) { ASSERT_TRUE(peer.write(std::span(&byte, 1))); }, false},
        {"sent a byte and closed",
         [&](TcpConnection& peer) {
             ASSERT_TRUE(peer.write(std::span(&byte, 1)));
             peer.close();
         },
         false},
        {"ended its sending", [](TcpConnection& peer) { peer.closeWrite(); }, true},
        {"closed", [](TcpConnection& peer) { peer.close(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedPair pair;
        ASSERT_NO_FATAL_FAILURE(connectPair(pair));
        auto& ours = pair.ours;
        c.act(*pair.peer);
        // What the peer did takes a moment to arrive; the answer never changes after.
        const bool gone = testsupport::eventually([&] { return ours->peerGone(); }, 200ms);
        EXPECT_EQ(gone, c.gone);
    }
    // Our own close counts as gone too.
    auto listener = TcpListener::listen("localhost:0");
    ASSERT_TRUE(listener);
    auto ours = TcpConnection::connect(loopback((*listener)->port()), 5s);
    ASSERT_TRUE(ours);
    (*ours)->close();
    EXPECT_TRUE((*ours)->peerGone());
}

TEST(Tcp, CloseWakesABlockedAcceptAndEveryLaterOne) {
    auto listener = TcpListener::listen("localhost:0");
    ASSERT_TRUE(listener);
    std::string acceptError;
    BlockingCall accept;
    std::jthread acceptor([&] {
        accept.begin();
        auto accepted = (*listener)->accept();
        acceptError = accepted ? "accepted" : accepted.error().text();
    });
    EXPECT_TRUE(accept.waitUntilWaiting()) << "the accept never waited";
    (*listener)->close();
    acceptor.join();
    EXPECT_NE(acceptError.find("use of closed network connection"), std::string::npos) << acceptError;
    EXPECT_FALSE((*listener)->accept());
}

// Only a close by this side may pass for one: a forwarder stays silent about
// those, and must not about a peer that went away or a connect that failed.
TEST(Tcp, OnlyOurOwnCloseCarriesTheClosedByUsCode) {
    const auto closedByUs = [](const common::Error& e) { return common::isCode(e, common::ErrorCode::closedByUs); };
    ConnectedPair pair;
    ASSERT_NO_FATAL_FAILURE(connectPair(pair));
    auto& [listener, ours, peer] = pair;

    // The peer leaves: writes to it fail once its reset has come back, but not as ours.
    peer->close();
    const std::uint8_t byte = 1;
    std::optional<common::Error> peerFailure;
    (void)testsupport::eventually(
        [&] {
            if (auto written = ours->write(std::span(&byte, 1)); !written) peerFailure = written.error();
            return peerFailure.has_value();
        },
        1s, 5ms);
    ASSERT_TRUE(peerFailure) << "writes to a closed peer never failed";
    EXPECT_FALSE(closedByUs(*peerFailure)) << peerFailure->text();

    ours->close();
    std::uint8_t buffer[16];
    auto read = ours->read(buffer);
    ASSERT_FALSE(read);
    EXPECT_TRUE(closedByUs(read.error())) << read.error().text();
    auto written = ours->write(std::span(&byte, 1));
    ASSERT_FALSE(written);
    EXPECT_TRUE(closedByUs(written.error())) << written.error().text();
    listener->close();
    auto accepted = listener->accept();
    ASSERT_FALSE(accepted);
    EXPECT_TRUE(closedByUs(accepted.error())) << accepted.error().text();

    auto refused = TcpConnection::connect(loopback(testsupport::freeLoopbackPort()), 5s);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(closedByUs(refused.error())) << refused.error().text();
}

TEST(Tcp, ConnectFailures) {
    const auto closedPort = testsupport::freeLoopbackPort();
    auto refused = TcpConnection::connect(loopback(closedPort), 5s);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("dial tcp 127.0.0.1:" + std::to_string(closedPort)))
        << refused.error().text();

    auto twoPorts = TcpConnection::connect("127.0.0.1:2222:22", 5s);
    ASSERT_FALSE(twoPorts);
    EXPECT_NE(twoPorts.error().text().find("too many colons"), std::string::npos);

    auto unknownHost = TcpConnection::connect("no-such-host.invalid:22", 5s);
    EXPECT_FALSE(unknownHost);
}

// A name service that answers only once the test lets it, as one whose server
// does not reply; it gives up by itself after a while so no test can hang.
class StalledNameService {
public:
    Resolver resolver() const {
        return [gate = gate_](const std::string& host,
                              const std::string&) -> common::Result<std::vector<ResolvedAddress>> {
            std::unique_lock lock(gate->mutex);
            gate->opened.wait_for(lock, 20s, [&] { return gate->open; });
            return common::fail("lookup " + host + ": released by the test");
        };
    }
    void release() {
        std::lock_guard lock(gate_->mutex);
        gate_->open = true;
        gate_->opened.notify_all();
    }
    ~StalledNameService() { release(); }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// Lookups given up at their deadline end in their own time; none may be left
// running or unjoined once the name service has answered.
void expectNoLookupLeft() {
    EXPECT_TRUE(testsupport::eventually([] { return hungLookups() == 0; }, 10s)) << hungLookups() << " left";
}

TEST(TcpResolve, AStalledLookupEndsTheConnectAtItsDeadline) {
    StalledNameService stalled;
    const auto start = std::chrono::steady_clock::now();
    auto connection = TcpConnection::connect("stalled.example:22", 300ms, stalled.resolver());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().text(), "dial tcp stalled.example:22: lookup stalled.example: i/o timeout");
    EXPECT_LT(took, 5s) << "the connect waited for the name service instead of its deadline";
    EXPECT_EQ(hungLookups(), 1u);

    stalled.release();
    expectNoLookupLeft();
}

TEST(TcpResolve, LookupsStillHangingAreBoundedAndNewOnesRefusedAtOnce) {
    expectNoLookupLeft();  // counts below start from none
    StalledNameService stalled;
    for (std::size_t i = 0; i < maxHungLookups; ++i) {
        ASSERT_FALSE(TcpConnection::connect("stalled.example:22", 1ms, stalled.resolver()));
    }
    EXPECT_EQ(hungLookups(), maxHungLookups);
    const auto start = std::chrono::steady_clock::now();
    auto refused = TcpConnection::connect("stalled.example:22", 20s, stalled.resolver());
    ASSERT_FALSE(refused);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(refused.error().text().find("lookup stalled.example: too many"), std::string::npos)
        << refused.error().text();

    stalled.release();
    expectNoLookupLeft();
    auto listener = TcpListener::listen("localhost:0");
    ASSERT_TRUE(listener);
    auto connected = TcpConnection::connect("localhost:" + std::to_string((*listener)->port()), 5s);
    EXPECT_TRUE(connected) << connected.error().text();
}

TEST(TcpResolve, AnswersOfTheNameServiceAreUsed) {
    auto listener = TcpListener::listen("localhost:0");
    ASSERT_TRUE(listener);
    const auto port = std::to_string((*listener)->port());

    for (const std::string& host : {std::string("localhost"), std::string("127.0.0.1")}) {
        auto connection = TcpConnection::connect(host + ":" + port, 5s);
        EXPECT_TRUE(connection) << host << ": " << connection.error().text();
    }

    // Whatever the service answers is what gets dialled, and its failure is
    // reported under the dial.
    const Resolver toListener = [&](const std::string&, const std::string&) {
        return systemResolve("127.0.0.1", port);
    };
    auto answered = TcpConnection::connect("named.example:22", 5s, toListener);
    EXPECT_TRUE(answered) << answered.error().text();
    const Resolver failing = [](const std::string& host,
                                const std::string&) -> common::Result<std::vector<ResolvedAddress>> {
        return common::fail("lookup " + host + ": no such host");
    };
    auto unknown = TcpConnection::connect("unknown.example:22", 5s, failing);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "dial tcp unknown.example:22: lookup unknown.example: no such host");
}

// Without waiting: what has arrived, nothing when nothing has, the end of the
// stream, and as much as the socket takes.
#ifdef _WIN32
// scripts/test names this host in /etc/hosts in its ASCII form, which Wine's
// name service reaches through the Linux one.
TEST(TcpResolve, AnInternationalNameIsLookedUpInItsAsciiForm) {
    if (!TcpConnection::connect("xn--bcher-kva.tarnovale.test:1", 5s).error().text().contains("refused")) {
        GTEST_SKIP() << "xn--bcher-kva.tarnovale.test is not in the hosts file";
    }
    auto listener = TcpListener::listen("127.0.0.1:0");
    ASSERT_TRUE(listener) << listener.error().text();
    const std::string port = std::to_string((*listener)->port());
    auto connection = TcpConnection::connect("b\u00fccher.tarnovale.test:" + port, 5s);
    EXPECT_TRUE(connection) << connection.error().text();
}
#endif

TEST(NonBlocking, ReadsAndWritesNeverWait) {
    ConnectedPair pair;
    ASSERT_NO_FATAL_FAILURE(connectPair(pair));
    ASSERT_TRUE(pair.ours->setNonBlocking());
    std::uint8_t buffer[16];

    auto nothing = pair.ours->readSome(buffer);
    ASSERT_TRUE(nothing) << nothing.error().text();
    EXPECT_FALSE(*nothing);

    const std::uint8_t sent[] = {1, 2, 3};
    ASSERT_TRUE(pair.peer->write(sent));
    auto poller = Poller::create();
    ASSERT_TRUE(poller) << poller.error().text();
    PollWatch watch{pair.ours.get(), true, false};
    ASSERT_TRUE((*poller)->wait(std::span(&watch, 1), 10s));
    EXPECT_TRUE(watch.readable);
    auto some = pair.ours->readSome(buffer);
    ASSERT_TRUE(some && *some);
    EXPECT_EQ(**some, 3u);

    // A peer that reads nothing: the socket takes less and less, then none.
    const std::vector<std::uint8_t> block(1024 * 1024, 7);
    std::size_t taken = 1;
    for (int i = 0; i < 1000 && taken > 0; ++i) {
        auto written = pair.ours->writeSome(block);
        ASSERT_TRUE(written) << written.error().text();
        taken = *written;
    }
    EXPECT_EQ(taken, 0u) << "a full socket takes nothing";
    watch = PollWatch{pair.ours.get(), false, true};
    ASSERT_TRUE((*poller)->wait(std::span(&watch, 1), 0ms));
    EXPECT_FALSE(watch.writable);

    pair.peer->closeWrite();
    watch = PollWatch{pair.ours.get(), true, false};
    ASSERT_TRUE((*poller)->wait(std::span(&watch, 1), 10s));
    EXPECT_TRUE(watch.readable);
    auto end = pair.ours->readSome(buffer);
    ASSERT_TRUE(end && *end);
    EXPECT_EQ(**end, 0u) << "the end of the stream";
}

TEST(Poller, AWakeFromAnotherThreadEndsAWaitWithoutEnd) {
    auto poller = Poller::create();
    ASSERT_TRUE(poller) << poller.error().text();
    // Woken before the wait began: the wait returns at once, and the wake
    // is used up by it.
    (*poller)->wake();
    ASSERT_TRUE((*poller)->wait({}, -1ms));

    std::atomic<bool> returned{false};
    std::jthread waiter([&] {
        EXPECT_TRUE((*poller)->wait({}, -1ms));
        returned = true;
    });
    // The waiter may not be waiting yet; each wake that finds it waiting ends the wait.
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            if (returned) return true;
            (*poller)->wake();
            return false;
        },
        10s, 20ms));
}

// Wakes that come while the waiter drains earlier ones: once one was lost
// the poller sent no datagram again, and a Stop waiting on the loop hung.
TEST(Poller, NoWakeIsLostWhileEarlierOnesAreDrained) {
    auto poller = Poller::create();
    ASSERT_TRUE(poller) << poller.error().text();
    std::atomic<bool> done{false};
    std::atomic<int> waits{0};
    std::jthread waiter([&] {
        while (!done) {
            (void)(*poller)->wait({}, 5s);
            ++waits;
        }
    });
    std::jthread spammer([&] {
        while (!done) (*poller)->wake();
    });
    bool lost = false;
    for (int round = 0; round < 2000 && !lost; ++round) {
        const int before = waits;
        (*poller)->wake();
        // Each wake ends the wait under way or the next one: well within the wait's own 5 s.
        const auto giveUp = std::chrono::steady_clock::now() + 2s;
        while (waits <= before + 1 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        lost = waits <= before + 1;
    }
    done = true;
    EXPECT_FALSE(lost) << "a wake was lost";
}

// A connection that hung up, watched for nothing, must not end every wait:
// a loop that waits again would spin.
TEST(Poller, ASocketWatchedForNothingIsLeftOut) {
    ConnectedPair pair;
    ASSERT_NO_FATAL_FAILURE(connectPair(pair));
    pair.peer->close();
    auto poller = Poller::create();
    ASSERT_TRUE(poller) << poller.error().text();
    PollWatch watch{pair.ours.get(), false, false};
    ASSERT_TRUE((*poller)->wait(std::span(&watch, 1), 100ms));
    EXPECT_FALSE(watch.readable || watch.writable);
    watch.forRead = true;
    ASSERT_TRUE((*poller)->wait(std::span(&watch, 1), 10s));
    EXPECT_TRUE(watch.readable) << "a hang-up is reported to a reader";
}

}  // namespace
}  // namespace platform
