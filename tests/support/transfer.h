#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/error.h"
#include "platform/tcp.h"

namespace testsupport {

// A reproducible byte pattern: the same seed gives the same bytes, and bytes
// that arrive out of order or twice do not match it.
class Pattern {
public:
    explicit Pattern(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    void fill(std::span<std::uint8_t> out);

private:
    std::uint64_t state_;
};

using ReadFn = std::function<common::Result<std::size_t>(std::span<std::uint8_t>)>;
using WriteFn = std::function<common::Result<void>(std::span<const std::uint8_t>)>;

struct EchoOutcome {
    std::size_t sent = 0;
    std::size_t received = 0;
    bool matches = false;  // every received byte equals the sent pattern, in order
    std::string error;
};

// Writes `bytes` of the pattern for `seed` through `write` (then calls
// `finish`, typically a half-close) while another thread reads the echo back
// until the end of the stream, comparing it with the pattern.
EchoOutcome echoPattern(const WriteFn& write, const std::function<void()>& finish, const ReadFn& read,
                        std::size_t bytes, std::uint64_t seed);

// echoPattern through a TCP connection to an echo service: reads until
// `bytes` have come back.
EchoOutcome roundTrip(platform::TcpConnection& connection, std::size_t bytes, std::uint64_t seed);

}  // namespace testsupport
