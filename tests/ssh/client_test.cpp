/*
 * Runs the client end to end, first against a real sshd and then against small scripted TCP peers
 * that break off or stall the handshake. The sshd tests start a server, connect with its own
 * client key, and judge the result by echoed data, by error texts and by what the server wrote to
 * its log. A test has to call start before connect, as the connection is made to the server that
 * start stored. The scripted peers run on a thread of their own, one connection each, while the
 * test thread sits in Client::connect.
 */
#include "ssh/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client_test_support.h"
#include "platform/tcp.h"
#include "support/echo_server.h"
#include "support/eventually.h"
#include "support/free_port.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"
#include "support/transfer.h"

namespace ssh {
namespace {

using namespace std::chrono_literals;

// Fetches the log anew on each call, which is what lets eventuallyLogs call it repeatedly and see
// lines that came in between.
bool logHas(const testsupport::Sshd& server, const std::string& text) {
    return server.log().find(text) != std::string::npos;
}

// The server's log is written a moment after the fact.
bool eventuallyLogs(const testsupport::Sshd& server, const std::string& text) {
    return testsupport::eventually([&] { return logHas(server, text); }, 2s, 20ms);
}

// Adapts a Stream to the three callbacks echoPattern works with: write, end of writing, and read.
// The seed picks the pattern, so a test can be repeated with the same bytes.
testsupport::EchoOutcome echoThrough(Stream& stream, std::size_t bytes, std::uint64_t seed) {
    return testsupport::echoPattern([&](auto data) { return stream.write(data); }, [&] { stream.closeWrite(); },
                                    [&](auto buffer) { return stream.read(buffer); }, bytes, seed);
}

class ClientTest : public ::testing::Test {
protected:
    // An ASSERT leaves just the function it stands in, here this helper. Callers therefore wrap
    // the call in ASSERT_NO_FATAL_FAILURE; otherwise a test would go on with a null server.
    void start(testsupport::SshdOptions options = {}) {
        auto started = testsupport::Sshd::start(std::move(options));
        ASSERT_TRUE(started) << started.error().text();
        server = std::move(*started);
    }
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded with
    // EXPECT and told to the caller as null. Tests check the pointer before they use it.
    std::unique_ptr<Client> connect() {
        auto client = testing::connectTo(*server);
        EXPECT_TRUE(client) << client.error().text() << "\n" << server->log();
        return client ? std::move(*client) : nullptr;
    }

    // A fixture member, so it outlives the clients and streams that are locals of a test body.
    std::unique_ptr<testsupport::Sshd> server;
};

// With RekeyLimit 1M the server asks for new keys after about each 1 MiB, so 64 MiB echoed in both
// directions crosses many key changes while data is in flight. A byte lost, repeated or decrypted
// with the old keys would break the pattern.
TEST_F(ClientTest, RekeyingUnderLoadLosesNothing) {
    ASSERT_NO_FATAL_FAILURE(start({.configLines = {"RekeyLimit 1M"}}));
    auto client = connect();
    ASSERT_TRUE(client);
    testsupport::EchoServer echo;
    auto stream = client->dial("localhost:" + std::to_string(echo.port()));
    ASSERT_TRUE(stream) << stream.error().text();
    const auto outcome = echoThrough(**stream, 64 * 1024 * 1024, 7);
    EXPECT_TRUE(outcome.matches) << outcome.received << " " << outcome.error;
    EXPECT_TRUE(logHas(*server, "SSH2_MSG_KEXINIT sent")) << "the server re-keyed";
}

TEST_F(ClientTest, WhatReachesTheServer) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto client = connect();
    ASSERT_TRUE(client);

    auto keepalive = client->sendRequest("keepalive", true);
    ASSERT_TRUE(keepalive) << keepalive.error().text();
    // The result has two levels: the request succeeds when an answer arrives, and accepted tells
    // whether that answer was yes. A refusal is thus no error.
    EXPECT_FALSE(keepalive->accepted) << "OpenSSH refuses requests it does not know";
    EXPECT_TRUE(eventuallyLogs(*server, "rtype keepalive want_reply 1"));

    testsupport::EchoServer echo;
    auto stream = client->dial("localhost:" + std::to_string(echo.port()));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(
        eventuallyLogs(*server, "originator 0.0.0.0 port 0, target localhost port " + std::to_string(echo.port())));

    const auto port = testsupport::freeLoopbackPort();
    auto listener = client->listen("localhost:" + std::to_string(port));
    ASSERT_TRUE(listener) << listener.error().text();
    EXPECT_TRUE(eventuallyLogs(*server, "tcpip-forward listen localhost port " + std::to_string(port)));
    EXPECT_TRUE((*listener)->close());
    EXPECT_TRUE(eventuallyLogs(*server, "rtype cancel-tcpip-forward want_reply 1"));
    // No waiting is needed here: the login came before all the requests whose log lines were
    // already found.
    EXPECT_TRUE(logHas(*server, "Accepted publickey for corvix"));
}

// The tunnel runs the other way here: sshd listens on the port, and each connection it takes comes
// to the client as a channel that accept hands out.
TEST_F(ClientTest, RemoteListenerHandsOverConnectionsTheServerTakes) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto client = connect();
    ASSERT_TRUE(client);
    const auto port = testsupport::freeLoopbackPort();
    auto listener = client->listen("localhost:" + std::to_string(port));
    ASSERT_TRUE(listener) << listener.error().text();

    // Echo whatever the forwarded connection brings, on our side of the tunnel.
    std::jthread acceptor([&] {
        auto stream = (*listener)->accept();
        // Inside the lambda a failed ASSERT ends just this thread's function. The test body runs
        // on and notices through the echo outcome.
        ASSERT_TRUE(stream) << stream.error().text();
        std::vector<std::uint8_t> buffer(32 * 1024);
        while (true) {
            auto n = (*stream)->read(buffer);
            // An error and a read of 0, the end of the data, both stop the echo. Closing our write
            // side afterwards passes the end on to the local connection.
            if (!n || *n == 0) break;
            if (!(*stream)->write(std::span(buffer.data(), *n))) break;
        }
        (*stream)->closeWrite();
    });
    // The server has already confirmed the listen request, so its port is open by now and this
    // connect does not race with it.
    auto local = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(port), 5s);
    ASSERT_TRUE(local) << local.error().text();
    const auto outcome =
        testsupport::echoPattern([&](auto data) { return (*local)->write(data); }, [&] { (*local)->closeWrite(); },
                                 [&](auto buffer) { return (*local)->read(buffer); }, 2 * 1024 * 1024, 3);
    EXPECT_TRUE(outcome.matches) << outcome.received << " " << outcome.error;
    // The echo thread is finished before the listener is closed and asked again, so its accept is
    // not the one that the close cuts short.
    acceptor.join();
    EXPECT_TRUE((*listener)->close());
    EXPECT_FALSE((*listener)->accept()) << "a closed listener accepts nothing";
}

// A refusal takes two routes: listen fails through a global request, dial through a rejected
// channel open. The error code marks the first alone, so a caller can tell a refused remote
// forward from a failed dial.
TEST_F(ClientTest, RefusedForwardsAndChannels) {
    ASSERT_NO_FATAL_FAILURE(start({.configLines = {"AllowTcpForwarding no"}}));
    auto client = connect();
    ASSERT_TRUE(client);
    auto listener = client->listen("localhost:" + std::to_string(testsupport::freeLoopbackPort()));
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().text(), "ssh: tcpip-forward request denied by peer");
    EXPECT_TRUE(common::isCode(listener.error(), common::ErrorCode::remoteForwardRefused));
    // The port is of no account, since a server that forbids forwarding rejects the open before it
    // connects anywhere.
    auto stream = client->dial("localhost:1");
    ASSERT_FALSE(stream);
    EXPECT_FALSE(common::isCode(stream.error(), common::ErrorCode::remoteForwardRefused));
    EXPECT_TRUE(stream.error().text().starts_with("ssh: rejected: administratively prohibited"))
        << stream.error().text();
}

TEST_F(ClientTest, DialToAClosedPortIsRejected) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto client = connect();
    ASSERT_TRUE(client);
    // Forwarding is allowed here, so the server does try to connect. Nothing listens on the port
    // just found free, and the failure comes back as the reason of the rejection.
    auto stream = client->dial("localhost:" + std::to_string(testsupport::freeLoopbackPort()));
    ASSERT_FALSE(stream);
    EXPECT_TRUE(stream.error().text().starts_with("ssh: rejected: connect failed")) << stream.error().text();
    EXPECT_TRUE(client->sendRequest("keepalive", true)) << "the connection itself is fine";
}

TEST_F(ClientTest, RefusedKeyGivesTheUnableToAuthenticateText) {
    ASSERT_NO_FATAL_FAILURE(start());
    testsupport::TempDir dir;
    const auto key = (dir / "stranger").string();
    // A fresh key pair that was not given to the server: well formed and able to sign, but not
    // authorized.
    ASSERT_TRUE(testsupport::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}));
    auto client = Client::connect(server->address() + ":22", testing::configWithKeyFile(key));
    ASSERT_FALSE(client);
    // The list shows the order of the attempts: "none" goes first, then publickey with the one key
    // there is.
    EXPECT_EQ(client.error().text(),
              "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none publickey], "
              "no supported methods remain");
}

TEST_F(ClientTest, CallbackErrorsAreTheCauseUnchanged) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto config = testing::configWithKeyFile(server->clientKeyPath());
    // The address handed to the callback is the very string passed to connect, port included, as
    // the expected text below shows.
    config.hostKeyCheck = [](const std::string& address, const keys::PublicKey&) -> common::Result<void> {
        return common::fail("refused host " + address);
    };
    auto refusedHost = Client::connect(server->address() + ":22", config);
    ASSERT_FALSE(refusedHost);
    EXPECT_EQ(refusedHost.error().text(), "ssh: handshake failed: refused host " + server->address() + ":22");

    // The configuration is built anew so that the host key is accepted again. That check comes
    // before authentication, and the refusing callback would end the handshake before the signers
    // were asked for.
    config = testing::configWithKeyFile(server->clientKeyPath());
    config.signers = []() -> common::Result<std::vector<std::shared_ptr<const keys::Signer>>> {
        return common::fail("parse key: ssh: no key found");
    };
    auto noKey = Client::connect(server->address() + ":22", config);
    ASSERT_FALSE(noKey);
    EXPECT_EQ(noKey.error().text(), "ssh: handshake failed: parse key: ssh: no key found");
}

// A read and an accept are left blocked on two threads, then the client is closed under them. Both
// must return, and calls made afterwards must fail instead of waiting.
TEST_F(ClientTest, CloseEndsStreamsListenersAndRequestsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto client = connect();
    ASSERT_TRUE(client);
    testsupport::EchoServer echo;
    auto stream = client->dial("localhost:" + std::to_string(echo.port()));
    ASSERT_TRUE(stream);
    auto listener = client->listen("localhost:" + std::to_string(testsupport::freeLoopbackPort()));
    ASSERT_TRUE(listener);

    // Empty until the thread has its result, which keeps "never returned" apart from a failure.
    // These two are read after the joins and need no lock; the thread ids are watched while the
    // threads run, so they are atomic.
    std::optional<common::Result<std::size_t>> read;
    std::optional<bool> accepted;
    std::atomic<pid_t> readerThread{0};
    std::atomic<pid_t> acceptorThread{0};
    std::jthread reader([&] {
        // Stored before the blocking call, as the test thread uses the id to see when this thread
        // has gone to wait.
        readerThread = testsupport::kernelThreadId();
        std::uint8_t buffer[16];
        read = (*stream)->read(buffer);
    });
    std::jthread acceptor([&] {
        acceptorThread = testsupport::kernelThreadId();
        accepted = (*listener)->accept().has_value();
    });
    // The close is to end waits under way, not only later ones.
    EXPECT_TRUE(testsupport::eventually(
        [&] { return testsupport::isWaiting(readerThread) && testsupport::isWaiting(acceptorThread); }, 10s))
        << "the read and the accept never waited";
    client->close();
    reader.join();
    acceptor.join();
    ASSERT_TRUE(read.has_value());
    // The two waits end differently: the read reports a plain end of data, a success with 0 bytes,
    // while the accept reports an error.
    EXPECT_TRUE(*read && **read == 0) << "a stream ends with its connection";
    EXPECT_EQ(accepted, false);
    EXPECT_FALSE(client->sendRequest("keepalive", true));
    EXPECT_FALSE((*stream)->write(std::vector<std::uint8_t>(10)));
    client->close();  // harmless a second time
}

// A scripted peer that is not a real SSH server.
class FakeServer {
public:
    // The listener is bound before the thread starts, so address() has its port as soon as the
    // constructor returns. Port 0 lets the system choose a free one.
    explicit FakeServer(std::function<void(platform::TcpConnection&)> script) {
        listener_ = std::move(*platform::TcpListener::listen("127.0.0.1:0"));
        thread_ = std::jthread([this, script] {
            auto accepted = listener_->accept();
            if (!accepted) return;
            // Kept in a member, so the connection stays open after the script returns. The client
            // sees an end of stream there just when a script calls closeWrite.
            connection_ = std::move(*accepted);
            script(*connection_);
        });
    }
    ~FakeServer() {
        listener_->close();
        if (connection_) connection_->close();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(listener_->port()); }

private:
    std::unique_ptr<platform::TcpListener> listener_;
    std::unique_ptr<platform::TcpConnection> connection_;
    // Declared last and so destroyed first: the thread is joined while the listener and the
    // connection it uses still exist.
    std::jthread thread_;
};

// The result is dropped because the client may have given up and hung up before a script has said
// everything. The length comes from size(), so zero bytes are sent too.
void say(platform::TcpConnection& connection, const std::string& text) {
    (void)connection.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Each script goes wrong at another point of the handshake, from the version line to the first
// packet. Whatever the point, connect has to return an error with the handshake prefix.
TEST(ClientAgainstBadPeers, FailsCleanly) {
    const struct {
        const char* what;
        std::function<void(platform::TcpConnection&)> script;
    } cases[] = {
        {"garbage instead of a version line",
         [](auto& c) {
             // A server may send other lines before its version, so one wrong line is no error
             // yet. A hundred of them make 2600 bytes without a version.
             for (int i = 0; i < 100; ++i) say(c, "HTTP/1.1 400 Bad Request\r\n");
         }},
        {"an endless line", [](auto& c) { say(c, std::string(100000, 'x')); }},
        {"SSH-1 only", [](auto& c) { say(c, "SSH-1.5-old\r\n"); }},
        {"an absurd packet length",
         [](auto& c) {
             say(c, "SSH-2.0-fake\r\n");
             // The first four bytes are the packet length, 0xfffffff0 or 4294967280, and the fifth
             // is the padding length. A client that believed it would try to collect 4 GiB.
             say(c, std::string("\xff\xff\xff\xf0\x04", 5) + std::string(64, '\0'));
         }},
        {"a packet cut off in the middle",
         [](auto& c) {
             say(c, "SSH-2.0-fake\r\n");
             // The length says 256 but just two bytes follow it, so 254 are missing. The explicit
             // 6 is needed because the text starts with a zero byte, where a C string would end.
             say(c, std::string("\x00\x00\x01\x00\x04\x14", 6));
             // Ends the stream in the middle of the packet; without it the client would wait for
             // the rest until its time limit.
             c.closeWrite();
         }},
        {"a first packet that is not KEXINIT",
         [](auto& c) {
             // The packet that follows adds up: one padding length byte, one message byte and ten
             // of padding make 12, and 16 with the length field. Its framing gives no cause for
             // the failure.
             say(c, "SSH-2.0-fake\r\n");
             // uint32 length 12, padding 10, SSH_MSG_IGNORE... then no KEXINIT
             say(c, std::string("\x00\x00\x00\x0c\x0a\x05", 6) + std::string(10, '\0'));
         }},
    };
    for (const auto& c : cases) {
        FakeServer peer(c.script);
        ClientConfig config;
        config.user = "corvix";
        config.hostKeyCheck = [](const std::string&, const keys::PublicKey&) -> common::Result<void> { return {}; };
        // Most scripts leave the connection open when they are done, so this bounds the wait of a
        // client that still hopes for more.
        config.handshakeTimeout = 5s;
        auto client = Client::connect(peer.address(), config);
        ASSERT_FALSE(client) << c.what;
        EXPECT_TRUE(client.error().text().starts_with("ssh: handshake failed: "))
            << c.what << ": " << client.error().text();
    }
}

// The peer sends a valid version line and then just reads, so neither an error nor an end of
// stream reaches the client. The time limit is what remains to end connect, and the text must say
// so.
TEST(ClientAgainstBadPeers, SilentPeerMeetsTheHandshakeTimeLimit) {
    FakeServer peer([](auto& c) {
        say(c, "SSH-2.0-fake\r\n");
        std::uint8_t buffer[256];
        while (true) {
            auto n = c.read(buffer);
            // Reached when the client gives up and hangs up, or when the peer is destroyed.
            if (!n || *n == 0) return;
        }
    });
    ClientConfig config;
    config.user = "corvix";
    config.hostKeyCheck = [](const std::string&, const keys::PublicKey&) -> common::Result<void> { return {}; };
    config.handshakeTimeout = 500ms;
    auto client = Client::connect(peer.address(), config);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().text(), "ssh: handshake failed: ssh: handshake timed out");
}

}  // namespace
}  // namespace ssh
