#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <thread>

#include "support/free_port.h"
#include "support/echo_server.h"
#include "tunnel_fixture.h"

namespace tunnel::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(TunnelTest, StopTwiceGivesOneStoppedEventThenTheEnd) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    auto tunnel = start(testsupport::freeLoopbackPort(), 1, "Forward");
    ASSERT_TRUE(tunnel) << tunnel.error().text();
    (*tunnel)->Stop();
    (*tunnel)->Stop();
    EXPECT_EQ((*tunnel)->State(), StateDisconnected);
    // Events queued before Stop can still be read after it. The loop ends when nextEvent yields
    // nothing, so comparing the whole list also catches a second "stopped".
    std::vector<std::string> reasons;
    while (auto event = nextEvent(**tunnel)) reasons.push_back(event->Reason);
    EXPECT_EQ(reasons, (std::vector<std::string>{"connected to " + server->address(), "stopped"}));
}

TEST_F(TunnelTest, StopDoesNotWaitForTheNextKeepAliveTick) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    keepAlivePeriod = std::chrono::hours(1);  // a Stop that waited for the tick would hang the test
    auto tunnel = start(testsupport::freeLoopbackPort(), 1, "Forward");
    ASSERT_TRUE(tunnel) << tunnel.error().text();
    (*tunnel)->Stop();
    EXPECT_EQ((*tunnel)->State(), StateDisconnected);
}

// The count runs 1 connected event plus 16 failed dials, which is 17 before Stop adds its own. The
// first 16 stay, so the last dial event and "stopped" are the ones lost.
TEST_F(TunnelTest, WithoutAConsumerSixteenEventsWaitAndLaterOnesAreDropped) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    const auto entry = testsupport::freeLoopbackPort();
    auto tunnel = start(entry, testsupport::freeLoopbackPort(), "Forward");  // nothing behind it
    ASSERT_TRUE(tunnel) << tunnel.error().text();
    // One "connected" event plus one "dial remote" event per connection; the
    // connections go one after another so the events come in this order.
    for (int i = 0; i < 16; ++i) {
        // The connect succeeds although the target port has no listener, because the tunnel
        // accepts at the entry port first and dials the far side afterwards.
        auto connection = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(entry), 5s);
        ASSERT_TRUE(connection);
        std::uint8_t buffer[8];
        (void)(*connection)->read(buffer);  // closed once its event was offered
    }
    (*tunnel)->Stop();
    std::vector<std::string> reasons;
    while (auto event = nextEvent(**tunnel)) reasons.push_back(event->Reason);
    // 16 is the connected event followed by 15 of the 16 dial failures. A queue that discarded its
    // oldest entries would fail the check on the front.
    ASSERT_EQ(reasons.size(), 16u);
    EXPECT_EQ(reasons.front(), "connected to " + server->address());
    for (std::size_t i = 1; i < reasons.size(); ++i) EXPECT_TRUE(reasons[i].starts_with("dial remote: ")) << reasons[i];
}

TEST_F(TunnelTest, KeyProblemsKeepTheirWords) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    auto unparsable = StartTunnel(server->address(), {TunnelDirection::forward, testsupport::freeLoopbackPort(), "", 1},
                                  "no key here", settings());
    ASSERT_FALSE(unparsable);
    EXPECT_TRUE(unparsable.error().text().starts_with("tunnel: connect: ssh dial: ssh: handshake failed: parse key: "))
        << unparsable.error().text();
    EXPECT_TRUE(common::isCode(unparsable.error(), common::ErrorCode::unparsableKey));
    EXPECT_FALSE(common::isCode(unparsable.error(), common::ErrorCode::authenticationRefused));

    // A key of the right form that the server does not know.
    auto otherServer = testsupport::Sshd::start();
    ASSERT_TRUE(otherServer);
    auto refused = StartTunnel(server->address(), {TunnelDirection::forward, testsupport::freeLoopbackPort(), "", 1},
                               testsupport::readFile((*otherServer)->clientKeyPath()), settings());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("unable to authenticate"), std::string::npos) << refused.error().text();
    EXPECT_TRUE(common::isCode(refused.error(), common::ErrorCode::authenticationRefused));
    EXPECT_FALSE(common::isCode(refused.error(), common::ErrorCode::unparsableKey));
    EXPECT_FALSE(common::isCode(refused.error(), common::ErrorCode::hostKeyChanged));
}

TEST_F(TunnelTest, UnreachableServerFailsTheConnect) {
    auto tunnel = StartTunnel("127.0.0.1:2222", {TunnelDirection::forward, testsupport::freeLoopbackPort(), "", 1}, "",
                              settings());
    ASSERT_FALSE(tunnel);
    EXPECT_TRUE(tunnel.error().text().starts_with("tunnel: connect: ssh dial: ")) << tunnel.error().text();
}

TEST_F(TunnelTest, ChangedHostKeyIsRefusedAndTheRecordKept) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    auto first = start(testsupport::freeLoopbackPort(), 1, "Forward");
    ASSERT_TRUE(first) << first.error().text();
    (*first)->Stop();
    auto recordedKey = registry.openCurrentUserKey(knownHostsKeyPath, platform::keyQueryValue);
    ASSERT_TRUE(recordedKey);
    const auto recorded = (*recordedKey)->queryValue(server->address() + ":22");
    ASSERT_TRUE(recorded) << "the first connection records the host key";

    ASSERT_TRUE(server->restart(/*newHostKeys=*/true));
    auto second = start(testsupport::freeLoopbackPort(), 1, "Forward");
    ASSERT_FALSE(second);
    const std::string text = second.error().text();
    EXPECT_TRUE(text.starts_with("tunnel: connect: ssh dial: ssh: handshake failed: ")) << text;
    EXPECT_NE(text.find(server->address() + ":22"), std::string::npos) << text;
    EXPECT_EQ(text.find("parse key:"), std::string::npos);
    EXPECT_EQ(text.find("unable to authenticate"), std::string::npos);
    EXPECT_TRUE(common::isCode(second.error(), common::ErrorCode::hostKeyChanged));
    EXPECT_EQ((*recordedKey)->queryValue(server->address() + ":22")->data, recorded->data);

    // A store opened afresh on the same registry still knows the host.
    RegistryKnownHosts reopened(registry);
    auto s = settings();
    s.knownHosts = &reopened;
    EXPECT_FALSE(
        StartTunnel(server->address(), {TunnelDirection::forward, testsupport::freeLoopbackPort(), "", 1}, key(), s));
}

// A refusal is still an answer, and it proves that the server is alive. Only silence may count as
// a dead session.
TEST_F(TunnelTest, NegativeKeepAliveAnswersKeepTheTunnelUp) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    keepAlivePeriod = 100ms;
    auto tunnel = start(testsupport::freeLoopbackPort(), 1, "Forward");
    ASSERT_TRUE(tunnel);
    std::this_thread::sleep_for(1500ms);  // about fifteen refused probes
    EXPECT_EQ((*tunnel)->State(), StateConnected);
    // The state alone would also pass if no probe had been sent, so the server's log has to show
    // one that asked for a reply.
    EXPECT_NE(server->log().find("rtype keepalive want_reply 1"), std::string::npos);
    (*tunnel)->Stop();
}

TEST_F(TunnelTest, ServerProbesAreAnswered) {
    ASSERT_NO_FATAL_FAILURE(startServer({.configLines = {"ClientAliveInterval 1", "ClientAliveCountMax 2"}}));
    keepAlivePeriod = std::chrono::hours(1);  // only the server's own probes keep it alive
    testsupport::EchoServer echo;
    const auto entry = testsupport::freeLoopbackPort();
    auto tunnel = start(entry, echo.port(), "Forward");
    ASSERT_TRUE(tunnel);
    std::this_thread::sleep_for(5s);  // unanswered, sshd would drop us after about 3 s
    // A fresh connection makes the session carry new traffic both ways, which shows more than
    // State() could.
    auto connection = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(entry), 5s);
    ASSERT_TRUE(connection);
    const std::uint8_t byte = 'k';
    ASSERT_TRUE((*connection)->write(std::span(&byte, 1)));
    std::uint8_t back = 0;
    auto n = (*connection)->read(std::span(&back, 1));
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, 1u) << "the session is still up";
    EXPECT_EQ(back, 'k');
    (*tunnel)->Stop();
}

// A tunnel whose server session is frozen (SIGSTOP) after `nudge` had its
// say: the event that reports the drop, or none within `limit`.
class FrozenServerTest : public TunnelTest {
protected:
    // The steps must keep this order: drain the connected event, freeze the session, then nudge,
    // so that the probe meets a server that is already silent. An ASSERT here returns only from
    // this helper.
    void expectDropFound(const std::function<void(Tunnel&)>& nudge, std::chrono::milliseconds limit) {
        ASSERT_NO_FATAL_FAILURE(startServer());
        auto tunnel = start(testsupport::freeLoopbackPort(), 1, "Forward");
        ASSERT_TRUE(tunnel);
        ASSERT_TRUE(nextEvent(**tunnel));  // connected
        const auto sessions = server->sessionPids();
        // Exactly one session is required, since only the first process is frozen.
        ASSERT_EQ(sessions.size(), 1u);
        // A stopped process keeps its socket open, so the tunnel gets no end of stream and only a
        // missing answer gives the server away.
        ASSERT_EQ(::kill(sessions[0], SIGSTOP), 0);
        nudge(**tunnel);
        // The result is kept and checked after SIGCONT, so a failed assertion does not leave the
        // process frozen.
        auto event = eventStartingWith(**tunnel, "connection dropped: ", limit);
        ::kill(sessions[0], SIGCONT);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->Reason, "connection dropped: keepalive timed out");
        EXPECT_EQ(event->State, StateError);
        EXPECT_EQ((*tunnel)->State(), StateError);
        (*tunnel)->Stop();
    }
};

// The first tick comes within 5 s, which leaves about 10 s of the limit for the probe to time out.
TEST_F(FrozenServerTest, IsFoundDeadByTheKeepAlive) {
    keepAlivePeriod = 5s;  // the real period
    expectDropFound([](Tunnel&) {}, 15s);
}

// After a sleep the next tick may be far off; an early probe finds the
// session dead within the probe's own timeout.
TEST_F(FrozenServerTest, IsFoundDeadByAProbeAskedForWithoutWaitingForTheTick) {
    // No tick falls within the 20 s limit, so only probeNow can lead to the drop.
    keepAlivePeriod = std::chrono::hours(1);
    expectDropFound([](Tunnel& tunnel) { tunnel.probeNow(); }, 20s);
}

TEST_F(TunnelTest, AKilledSessionIsReportedAtOnceWithItsCause) {
    // The keep-alive would take a minute to notice: the drop must not wait for it.
    keepAlivePeriod = std::chrono::seconds(60);
    ASSERT_NO_FATAL_FAILURE(startServer());
    auto tunnel = start(testsupport::freeLoopbackPort(), 1, "Forward");
    ASSERT_TRUE(tunnel);
    const auto sessions = server->sessionPids();
    ASSERT_EQ(sessions.size(), 1u);
    // Unlike SIGSTOP, SIGKILL makes the system close the session's socket, so the tunnel reads an
    // end of stream and reports EOF instead of a keep-alive timeout.
    ASSERT_EQ(::kill(sessions[0], SIGKILL), 0);
    auto event = eventStartingWith(**tunnel, "connection dropped: ", std::chrono::seconds(10));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->Reason, "connection dropped: EOF");
    EXPECT_EQ((*tunnel)->State(), StateError);
    (*tunnel)->Stop();
}

}  // namespace
}  // namespace tunnel::testing
