#include "ssh/keys/openssh_key.h"

#include <algorithm>

#include "ssh/keys/ecdsa.h"
#include "ssh/keys/ed25519.h"
#include "ssh/keys/rsa.h"

namespace ssh::keys {

namespace {

constexpr std::string_view magic{"openssh-key-v1\0", 15};
// Without a cipher the private section is padded to this block size.
constexpr std::size_t blockSize = 8;

std::unexpected<common::Error> malformed(const common::Error& cause) {
    return std::unexpected(common::wrap("ssh: malformed openssh private key: ", cause));
}

SignerResult readRsa(wire::Reader& in) {
    auto n = in.mpint();
    auto e = in.mpint();
    auto d = in.mpint();
    auto qinv = in.mpint();
    auto p = in.mpint();
    auto q = in.mpint();
    if (!q) return malformed(q.error());
    return rsa::makeSigner({*n, *e, *d, *p, *q, std::nullopt, std::nullopt, *qinv});
}

// The private half is the RFC 8032 seed followed by the public key again.
SignerResult readEd25519(wire::Reader& in) {
    auto publicKey = in.string();
    auto privateKey = in.string();
    if (!privateKey) return malformed(privateKey.error());
    if (privateKey->size() != 2 * ed25519::keyBytes ||
        !std::ranges::equal(privateKey->subspan(ed25519::keyBytes), *publicKey)) {
        return common::fail("ssh: malformed openssh private key: ed25519 halves differ");
    }
    return ed25519::makeSigner(privateKey->first(ed25519::keyBytes), *publicKey);
}

SignerResult readEcdsa(const ecdsa::Curve& curve, wire::Reader& in) {
    auto identifier = in.text();
    auto point = in.string();
    auto scalar = in.mpint();
    if (!scalar) return malformed(scalar.error());
    if (*identifier != curve.identifier) return common::fail("ssh: ecdsa curve name does not match the key type");
    return ecdsa::makeSigner(curve, *scalar, *point);
}

SignerResult readPrivateKey(wire::Reader& in) {
    auto type = in.text();
    if (!type) return malformed(type.error());
    if (*type == rsa::keyName) return readRsa(in);
    if (*type == ed25519::keyName) return readEd25519(in);
    if (const auto* curve = ecdsa::curveByKeyName(*type)) return readEcdsa(*curve, in);
    return common::fail("ssh: unsupported openssh key type");
}

// The private section: two equal check integers, the key, its comment and
// the padding 1, 2, 3, ...
SignerResult readPrivateSection(wire::ByteView section) {
    if (section.empty() || section.size() % blockSize != 0) {
        return common::fail("ssh: malformed openssh private key: private section not padded");
    }
    wire::Reader in(section);
    auto check = in.uint32();
    auto checkAgain = in.uint32();
    if (!checkAgain) return malformed(checkAgain.error());
    if (*check != *checkAgain) return common::fail("ssh: malformed openssh private key: check integers differ");
    auto signer = readPrivateKey(in);
    if (!signer) return signer;
    auto comment = in.string();
    if (!comment) return malformed(comment.error());
    const wire::ByteView padding = in.rest();
    for (std::size_t i = 0; i < padding.size(); ++i) {
        if (padding[i] != i + 1) return common::fail("ssh: malformed openssh private key: bad padding");
    }
    return signer;
}

}  // namespace

SignerResult parseOpenSshKey(wire::ByteView body) {
    wire::Reader in(body);
    auto start = in.raw(magic.size());
    if (!start || wire::toString(*start) != magic) return common::fail("ssh: malformed openssh private key: no magic");
    auto cipher = in.text();
    auto kdf = in.text();
    if (!kdf) return malformed(kdf.error());
    if (*cipher != "none" || *kdf != "none") return common::fail("ssh: this private key is passphrase protected");
    auto kdfOptions = in.string();
    auto count = in.uint32();
    auto publicBlob = in.string();
    auto section = in.string();
    if (auto end = in.expectEnd(); !end) return malformed(end.error());
    if (!kdfOptions->empty()) return common::fail("ssh: malformed openssh private key: options without a kdf");
    if (*count != 1) return common::fail("ssh: malformed openssh private key: not exactly one key");

    auto signer = readPrivateSection(*section);
    if (!signer) return signer;
    if (!std::ranges::equal((*signer)->publicKey().wire(), *publicBlob)) {
        return common::fail("ssh: malformed openssh private key: public and private halves differ");
    }
    return signer;
}

}  // namespace ssh::keys
