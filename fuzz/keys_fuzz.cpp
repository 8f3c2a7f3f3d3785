// Feeds untrusted bytes to the key layer: whole private-key texts, bodies of
// each PEM block type (so that the DER and OpenSSH readers are reached without
// first guessing valid base64), and public-key and signature blobs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ssh/keys/pem.h"
#include "ssh/keys/private_key.h"
#include "ssh/keys/public_key.h"

namespace {

constexpr const char* blockTypes[] = {"RSA PRIVATE KEY", "PRIVATE KEY", "EC PRIVATE KEY", "DSA PRIVATE KEY",
                                      "OPENSSH PRIVATE KEY"};

void parseText(std::string_view text) {
    auto signer = ssh::keys::parsePrivateKey(text);
    if (!signer) return;
    const auto& algorithms = (*signer)->signatureAlgorithms();
    const ssh::wire::Bytes data = {'f', 'u', 'z', 'z'};
    auto signature = (*signer)->sign(algorithms.front(), data);
    if (!signature || !(*signer)->publicKey().verify(algorithms.front(), data, *signature)) __builtin_trap();
}

// The blob, then the signature blob after it when a uint8 length splits them.
void parsePublic(ssh::wire::ByteView input) {
    if (input.empty()) return;
    const std::size_t split = std::min<std::size_t>(input[0], input.size() - 1);
    const ssh::wire::ByteView blob = input.subspan(1, split);
    auto key = ssh::keys::PublicKey::fromWire(blob);
    if (!key) return;
    (void)key->authorizedKeyLine();
    const ssh::wire::Bytes data = {'h'};
    (void)key->verify(key->algorithm(), data, input.subspan(1 + split));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const ssh::wire::ByteView input(bytes + 1, size - 1);
    const std::uint8_t mode = bytes[0];
    if (mode < 0x40) {
        parseText(ssh::wire::toString(input));
    } else if (mode < 0x80) {
        parsePublic(input);
    } else {
        parseText(ssh::keys::encodePem(blockTypes[mode % std::size(blockTypes)], input));
    }
    return 0;
}
