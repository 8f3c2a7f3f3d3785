#include "config/keys.h"

#include <gcrypt.h>

#include "common/forward_target.h"
#include "ssh/crypto/gcrypt.h"
#include "ssh/keys/der_writer.h"
#include "ssh/keys/pem.h"
#include "ssh/keys/private_key.h"
#include "ssh/keys/public_key.h"
#include "ssh/wire/writer.h"

namespace config {

namespace {

namespace crypto = ssh::crypto;
using ssh::keys::SecretBytes;

common::Result<crypto::Sexp> generateRsaKey() {
    crypto::ensureGcrypt();
    gcry_sexp_t parameters = nullptr;
    if (const gcry_error_t err =
            gcry_sexp_build(&parameters, nullptr, "(genkey (rsa (nbits 4:4096) (rsa-use-e 5:65537)))");
        err != 0) {
        return common::fail(gcry_strerror(err));
    }
    const crypto::Sexp request(parameters);
    // libgcrypt draws RSA primes from its very strong random pool.
    gcry_sexp_t key = nullptr;
    if (const gcry_error_t err = gcry_pk_genkey(&key, request.get()); err != 0) return common::fail(gcry_strerror(err));
    return crypto::Sexp(key);
}

SecretBytes secretMagnitude(gcry_mpi_t value) { return SecretBytes(crypto::mpiToBytes(value)); }

crypto::Mpi remainder(gcry_mpi_t value, gcry_mpi_t prime) {
    crypto::Mpi primeMinusOne(gcry_mpi_new(0));
    gcry_mpi_sub_ui(primeMinusOne.get(), prime, 1);
    crypto::Mpi result(gcry_mpi_new(0));
    gcry_mpi_mod(result.get(), value, primeMinusOne.get());
    return result;
}

// PKCS #1 RSAPrivateKey in an "RSA PRIVATE KEY" PEM block. libgcrypt keeps
// p < q with u = p^-1 mod q; PKCS #1 wants qInv = q^-1 mod p, which is u once
// the two primes trade places.
common::Result<std::string> privateKeyPem(gcry_sexp_t key) {
    const crypto::Mpi n = crypto::sexpMpi(key, "n");
    const crypto::Mpi e = crypto::sexpMpi(key, "e");
    const crypto::Mpi d = crypto::sexpMpi(key, "d");
    const crypto::Mpi p = crypto::sexpMpi(key, "q");
    const crypto::Mpi q = crypto::sexpMpi(key, "p");
    const crypto::Mpi qInv = crypto::sexpMpi(key, "u");
    if (!n || !e || !d || !p || !q || !qInv) return common::fail("libgcrypt returned an incomplete rsa key");
    const SecretBytes nBytes = secretMagnitude(n.get());
    const SecretBytes eBytes = secretMagnitude(e.get());
    const SecretBytes dBytes = secretMagnitude(d.get());
    const SecretBytes pBytes = secretMagnitude(p.get());
    const SecretBytes qBytes = secretMagnitude(q.get());
    const SecretBytes dpBytes = secretMagnitude(remainder(d.get(), p.get()).get());
    const SecretBytes dqBytes = secretMagnitude(remainder(d.get(), q.get()).get());
    const SecretBytes qInvBytes = secretMagnitude(qInv.get());
    const SecretBytes der = ssh::keys::derIntegerSequence({{},
                                                           nBytes.view(),
                                                           eBytes.view(),
                                                           dBytes.view(),
                                                           pBytes.view(),
                                                           qBytes.view(),
                                                           dpBytes.view(),
                                                           dqBytes.view(),
                                                           qInvBytes.view()});
    return ssh::keys::encodePem("RSA PRIVATE KEY", der.view());
}

common::Result<ssh::keys::PublicKey> sshPublicKey(gcry_sexp_t key) {
    const crypto::Mpi n = crypto::sexpMpi(key, "n");
    const crypto::Mpi e = crypto::sexpMpi(key, "e");
    if (!n || !e) return common::fail("libgcrypt returned an incomplete rsa key");
    return ssh::keys::PublicKey::fromWire(ssh::wire::Writer()
                                              .string("ssh-rsa")
                                              .mpint(crypto::mpiToBytes(e.get()))
                                              .mpint(crypto::mpiToBytes(n.get()))
                                              .bytes());
}

}  // namespace

common::Result<KeyPair> generateKeys() {
    auto key = generateRsaKey();
    if (!key) return common::failWith("generate rsa key: ", key);
    auto privateKey = privateKeyPem(key->get());
    if (!privateKey) return common::failWith("generate rsa key: ", privateKey);
    auto publicKey = sshPublicKey(key->get());
    if (!publicKey) return common::failWith("create ssh public key: ", publicKey);
    return KeyPair{std::move(*privateKey), publicKey->authorizedKeyLine() + "\n"};
}

common::Result<std::string> derivePublicKeyFromPrivate(std::string_view privateKey) {
    auto signer = ssh::keys::parsePrivateKey(privateKey);
    if (!signer) return common::failWith("parse private key: ", signer);
    return (*signer)->publicKey().authorizedKeyLine() + "\n";
}

common::Result<std::string> authorizedKeysLine(std::string_view tunnelType, std::string_view remoteHost,
                                               std::int64_t remotePort, std::string_view publicKey) {
    // The exact words, as the tunnel reads its type; anything else is a forward tunnel.
    const bool reverse = tunnelType == "Reverse";
    const bool dynamic = tunnelType == "Dynamic";
    if (!dynamic && (remotePort < 1 || remotePort > 65535)) {
        return common::fail("config: RemotePort " + std::to_string(remotePort) + " out of range");
    }
    // The tunnel opens no session, so a forced command costs it nothing and
    // keeps the key from running anything else on the server. "restrict"
    // turns off every forwarding, the pty and ~/.ssh/rc; "port-forwarding"
    // then gives back port forwarding, and the permit lists narrow it
    // (listening on unix sockets, which neither covers, only the server's
    // sshd_config can close).
    // sshd leaves a direction without a permit entry wide open, and its key
    // options have no "none", so the direction the tunnel does not use is
    // pinned to localhost:1: below 1024 no login but root may listen, and no
    // service answers there. A dynamic tunnel opens connections wherever its
    // clients ask, which is the one direction it leaves open.
    const auto quotedAddress = [](const std::string& address) { return "\"" + address + "\""; };
    const std::string unusedEnd = quotedAddress("localhost:1");
    std::string line = "command=\"/bin/false\",restrict,port-forwarding,";
    if (dynamic) {
        line += "permitlisten=" + unusedEnd;
    } else if (reverse) {
        line += "permitopen=" + unusedEnd + ",permitlisten=" + quotedAddress("localhost:" + std::to_string(remotePort));
    } else {
        if (!remoteHost.empty()) {
            auto host = common::checkForwardHost(remoteHost, "config: RemoteHost " + common::quoted(remoteHost));
            if (!host) return std::unexpected(host.error());
        }
        const common::ForwardTarget target{std::string(remoteHost), std::uint16_t(remotePort)};
        line += "permitopen=" + quotedAddress(target.address()) + ",permitlisten=" + unusedEnd;
    }
    line += " ";
    line += publicKey;
    return line;
}

}  // namespace config
