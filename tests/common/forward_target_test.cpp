#include "common/forward_target.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(ForwardTarget, AcceptedFormsGiveHostPortAndTheAddressAsked) {
    const struct {
        std::string typed;
        std::string host;
        std::uint16_t port;
        std::string address;
    } cases[] = {
        {"5432", "", 5432, "localhost:5432"},
        {"1", "", 1, "localhost:1"},
        {"65535", "", 65535, "localhost:65535"},
        {"db.internal:5432", "db.internal", 5432, "db.internal:5432"},
        {"10.0.0.7:80", "10.0.0.7", 80, "10.0.0.7:80"},
        {"[fd00::7]:443", "fd00::7", 443, "[fd00::7]:443"},
        {"[::1]:22", "::1", 22, "[::1]:22"},
        {"[fe80::1%eth0]:8080", "fe80::1%eth0", 8080, "[fe80::1%eth0]:8080"},
        {"localhost:8080", "localhost", 8080, "localhost:8080"},
        {"my_host-2.example:022", "my_host-2.example", 22, "my_host-2.example:22"},
        // International names go to the server as typed.
        {"b\xc3\xbc"
         "cher.example:80",
         "b\xc3\xbc"
         "cher.example",
         80,
         "b\xc3\xbc"
         "cher.example:80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto parsed = ForwardTarget::parse(c.typed);
        ASSERT_TRUE(parsed) << parsed.error().text();
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
        EXPECT_EQ(parsed->address(), c.address);
    }
}

TEST(ForwardTarget, RefusedFormsQuoteTheTextAndSayWhatIsWrong) {
    const struct {
        std::string typed;
        std::string message;
    } cases[] = {
        {"", "Remote port \"\" is not a number. Please type a port from 1 to 65535."},
        {"ab-1", "Remote port \"ab-1\" is not a number. Please type a port from 1 to 65535."},
        {"0", "Remote port \"0\" is not a number from 1 to 65535."},
        {"65536", "Remote port \"65536\" is not a number from 1 to 65535."},
        {":5432", "Remote port \":5432\" names no host before \":\"."},
        {"db.internal:", "Remote port \"db.internal:\" has the port \"\", which is not a number from 1 to 65535."},
        {"db.internal:0", "Remote port \"db.internal:0\" has the port \"0\", which is not a number from 1 to 65535."},
        {"db.internal:70000",
         "Remote port \"db.internal:70000\" has the port \"70000\", which is not a number from 1 to 65535."},
        {"db.internal:pg",
         "Remote port \"db.internal:pg\" has the port \"pg\", which is not a number from 1 to 65535."},
        {"db.internal:+80",
         "Remote port \"db.internal:+80\" has the port \"+80\", which is not a number from 1 to 65535."},
        {"[fd00::7:443", "Remote port \"[fd00::7:443\" has a \"[\" that no \"]\" closes."},
        {"[fd00::7]", "Remote port \"[fd00::7]\" names no port. Please type [address]:port."},
        {"[fd00::7]443", "Remote port \"[fd00::7]443\" has text after \"]\" that is not \":port\"."},
        {"[db.internal]:80",
         "Remote port \"[db.internal]:80\" has \"db.internal\" in brackets, which is not an IPv6 address."},
        {"fd00::7", "Remote port \"fd00::7\" is an IPv6 address without a port. Please type [address]:port."},
        {"fd00::7:443", "Remote port \"fd00::7:443\" is an IPv6 address without a port. Please type [address]:port."},
        {"a:b:80",
         "Remote port \"a:b:80\" has more than one colon. Please type host:port, an IPv6 address as [address]:port."},
        {"db internal:80", "Remote port \"db internal:80\" has a space in the host \"db internal\"."},
        {" db:80", "Remote port \" db:80\" has a space in the host \" db\"."},
        {"db\t:80", "Remote port \"db\\t:80\" has a control character in the host \"db\\t\"."},
        // sshd reads these as more than a host in the key line's permitopen.
        {"*:80", "Remote port \"*:80\" has the character \"*\" in the host \"*\", which no host name holds."},
        {"db\":80",
         "Remote port \"db\\\":80\" has the character \"\\\"\" in the host \"db\\\"\", which no host name holds."},
        {"user@db:80",
         "Remote port \"user@db:80\" has the character \"@\" in the host \"user@db\", which no host name holds."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto parsed = ForwardTarget::parse(c.typed);
        ASSERT_FALSE(parsed) << parsed->address();
        EXPECT_EQ(parsed.error().text(), c.message);
    }
}

}  // namespace
}  // namespace common
