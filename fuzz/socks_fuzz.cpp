// Feeds any bytes to the SOCKS negotiation as the gate does, never more than
// a step wants, in pieces whose sizes the input's first byte picks. It must
// end in a request or a refusal without taking more than the request needs,
// and a request must name a host and a port.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tunnel/socks_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = std::size_t(data[0] % 8) + 1;
    const std::uint8_t* input = data + 1;
    const std::size_t length = size - 1;

    tunnel::socks::Negotiation negotiation;
    tunnel::socks::Step step = negotiation.start();
    std::size_t taken = 0;
    while (step.kind == tunnel::socks::Step::Kind::reading && taken < length) {
        if (step.wanted == 0) __builtin_trap();
        const std::size_t count = std::min({step.wanted, chunk, length - taken});
        step = negotiation.feed(ssh::wire::ByteView(input + taken, count));
        taken += count;
    }
    // A greeting, a request and two zero-terminated texts, each bounded.
    if (taken > 2 + 255 + 4 + 1 + 255 + 2 && taken > 8 + 2 * 256) __builtin_trap();
    if (step.kind == tunnel::socks::Step::Kind::request) {
        if (step.request->host.empty() || step.request->port == 0) __builtin_trap();
    }
    if (step.kind == tunnel::socks::Step::Kind::refused && step.error.empty()) __builtin_trap();
    return 0;
}
