// Untrusted bytes against the server's KEXINIT: parsing it and agreeing on
// algorithms with our offer must give a result or an error, nothing else.
#include <cstddef>
#include <cstdint>

#include "ssh/transport/algorithms.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto server = ssh::transport::KexInit::parse(ssh::wire::ByteView(data, size));
    if (!server) return 0;
    for (const bool first : {true, false}) {
        (void)ssh::transport::negotiate(ssh::transport::clientOffer(first), *server);
    }
    return 0;
}
