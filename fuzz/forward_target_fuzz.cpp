// Feeds any text to the remote box's parser. What it accepts must come back
// the same from the address the channel asks for, and that address must hold
// nothing the key line's permitopen would read as more than a host and port.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/forward_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view typed(reinterpret_cast<const char*>(data), size);
    const auto parsed = common::ForwardTarget::parse(typed);
    if (!parsed) {
        if (!parsed.error().text().starts_with("Remote port \"")) __builtin_trap();
        return 0;
    }
    if (parsed->port == 0) __builtin_trap();
    const std::string address = parsed->address();
    if (address.find_first_of("\"*\\, \t\r\n") != std::string::npos) __builtin_trap();
    const auto again = common::ForwardTarget::parse(address);
    const std::string host = parsed->host.empty() ? "localhost" : parsed->host;
    if (!again || again->host != host || again->port != parsed->port) __builtin_trap();
    return 0;
}
