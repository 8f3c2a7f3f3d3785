/*
 * Checks public key blobs and the signatures made with the matching private keys. Fixed key lines
 * are decoded to blobs and parsed with PublicKey::fromWire, either untouched, where name, blob and
 * line must come back the same, or with a defect, where the exact error text is compared. The
 * verify tests load a private key, sign a message, take the signature out of its blob with a
 * wire::Reader, alter it and wrap it again with a wire::Writer.
 */
#include "ssh/keys/public_key.h"

#include <gtest/gtest.h>

#include "common/base64.h"
#include "fixed_keys.h"
#include "ssh/keys/private_key.h"
#include "ssh/wire/writer.h"

namespace ssh::keys {
namespace {

// Everything after the first space goes to the decoder, a trailing comment included. Without a
// space, npos + 1 wraps to 0 and the whole line is decoded.
wire::Bytes wireOf(std::string_view authorizedKeyLine) {
    return common::decodeBase64(authorizedKeyLine.substr(authorizedKeyLine.find(' ') + 1)).value();
}

// The fields of an ECDSA P-256 blob, to be put together with one of them changed.
struct EcdsaFields {
    std::string name = "ecdsa-sha2-nistp256";
    std::string curve = "nistp256";
    wire::Bytes point;

    // The length prefixes are written from the fields as they stand, so a resized point still
    // gives a well-framed blob and the refusal comes from the check of the point itself.
    wire::Bytes blob() const { return wire::Writer().string(name).string(curve).string(wire::ByteView(point)).bytes(); }
};

// Reads the fields in the order blob() writes them, and copies the point so that it outlives the
// local blob.
EcdsaFields fixedEcdsaFields() {
    const wire::Bytes blob = wireOf(fixedkeys::ecdsaP256Public);
    wire::Reader in(blob);
    EcdsaFields fields;
    fields.name = in.text().value();
    fields.curve = in.text().value();
    const auto point = in.string().value();
    fields.point.assign(point.begin(), point.end());
    return fields;
}

TEST(PublicKeyFromWire, ReadsEveryKindAndKeepsTheBlob) {
    for (auto line :
         {fixedkeys::ed25519Public, fixedkeys::ecdsaP256Public, fixedkeys::rsa1024Public, fixedkeys::dsa1024Public}) {
        SCOPED_TRACE(line);
        const wire::Bytes blob = wireOf(line);
        auto key = PublicKey::fromWire(blob);
        ASSERT_TRUE(key) << key.error().text();
        EXPECT_EQ(key->algorithm(), line.substr(0, line.find(' ')));
        EXPECT_EQ(key->wire(), blob);
        // The blob holds no comment, so this can only match if the fixed lines end with the key.
        EXPECT_EQ(key->authorizedKeyLine(), line);
    }
}

TEST(PublicKeyFromWire, RefusesMalformedAndInvalidKeys) {
    EcdsaFields wrongCurve = fixedEcdsaFields();
    // The type name still says nistp256, so the two names in the blob disagree.
    wrongCurve.curve = "nistp384";
    EcdsaFields offCurve = fixedEcdsaFields();
    // Changes y by one. For a given x only y and p - y lie on the curve, so the new point is off
    // it.
    offCurve.point.back() ^= 0x01;
    EcdsaFields compressed = fixedEcdsaFields();
    // A compressed point is one prefix byte and the 32 bytes of x; 0x02 stands for an even y. The
    // uncompressed form has 65 bytes.
    compressed.point.resize(33);
    compressed.point[0] = 0x02;
    EcdsaFields coordinateTooLarge = fixedEcdsaFields();
    // Bytes 1 to 32 are x. All 0xFF makes 2^256 - 1, which is above the prime of P-256.
    std::fill(coordinateTooLarge.point.begin() + 1, coordinateTooLarge.point.begin() + 33, 0xFF);
    wire::Bytes withTrailingByte = wireOf(fixedkeys::ed25519Public);
    withTrailingByte.push_back(0);
    // Used twice: whole as a 512-bit modulus, and cut to 31 bytes as an ed25519 key one byte short
    // of 32.
    const wire::Bytes smallModulus(64, 0xFF);

    // The error texts are compared in full, so rewording a message in the parser breaks this
    // table. The last case announces a string of 3 bytes and then ends, hence "3 bytes, 0 left".
    const struct {
        const char* what;
        wire::Bytes blob;
        std::string error;
    } cases[] = {
        {"trailing byte", withTrailingByte, "ssh: 1 trailing bytes"},
        {"unknown type", wire::Writer().string("ssh-foo").string("x").bytes(),
         "ssh: unsupported public key type \"ssh-foo\""},
        {"curve name of another curve", wrongCurve.blob(), "ssh: ecdsa curve name does not match the key type"},
        {"point not on the curve", offCurve.blob(), "ssh: ecdsa public key is not on the curve"},
        {"coordinate beyond the field", coordinateTooLarge.blob(), "ssh: ecdsa public key is not on the curve"},
        {"compressed point", compressed.blob(), "ssh: ecdsa public key is not an uncompressed point of its curve"},
        {"short ed25519 key",
         wire::Writer().string("ssh-ed25519").string(wire::ByteView(smallModulus).first(31)).bytes(),
         "ssh: ed25519 public key of the wrong length"},
        {"512-bit rsa modulus",
         wire::Writer().string("ssh-rsa").mpint(wire::Bytes{0x01, 0x00, 0x01}).mpint(smallModulus).bytes(),
         "ssh: rsa modulus of 512 bits"},
        {"cut short", wire::Writer().string("ssh-rsa").uint32(3).bytes(),
         "ssh: short read: string needs 3 bytes, 0 left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto key = PublicKey::fromWire(c.blob);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().text(), c.error);
    }
}

class RsaVerify : public ::testing::Test {
protected:
    void SetUp() override {
        auto parsed = parsePrivateKey(fixedkeys::rsa1024Private);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use signer
        // without checking it.
        ASSERT_TRUE(parsed) << parsed.error().text();
        signer = *parsed;
    }

    wire::Bytes sign(const std::string& algorithm, wire::ByteView message) const {
        return signer->sign(algorithm, message).value();
    }

    // The signature field of a blob.
    static wire::Bytes signatureOf(wire::ByteView blob) {
        wire::Reader in(blob);
        (void)in.text();
        const auto signature = in.string().value();
        return wire::Bytes(signature.begin(), signature.end());
    }

    std::shared_ptr<const Signer> signer;
    const wire::Bytes data = {'h', 'a', 's', 'h'};
};

TEST_F(RsaVerify, HoldsTheBlobToItsAlgorithm) {
    const PublicKey& key = signer->publicKey();
    const wire::Bytes sha256 = sign("rsa-sha2-256", data);
    EXPECT_TRUE(key.verify("rsa-sha2-256", data, sha256));
    // The name inside the blob is compared with the one asked for, which gives its own error
    // rather than "bad signature".
    EXPECT_EQ(key.verify("rsa-sha2-512", data, sha256).error().text(),
              "ssh: signature made with \"rsa-sha2-256\", expected \"rsa-sha2-512\"");
    // The same signature bytes under another name must not pass either.
    const wire::Bytes relabelled =
        wire::Writer().string("rsa-sha2-512").string(wire::ByteView(signatureOf(sha256))).bytes();
    // Now both names agree and the check reaches the signature itself, which was made over a
    // SHA-256 hash and not a SHA-512 one.
    EXPECT_EQ(key.verify("rsa-sha2-512", data, relabelled).error().text(), "ssh: bad signature");
    EXPECT_FALSE(key.verify("ssh-ed25519", data, sha256));
    wire::Bytes trailing = sha256;
    // This byte lies behind the signature field, outside its length prefix.
    trailing.push_back(0);
    EXPECT_FALSE(key.verify("rsa-sha2-256", data, trailing));
}

TEST_F(RsaVerify, TakesAShortSignatureAsOpenSshDoesButNoLongOne) {
    const PublicKey& key = signer->publicKey();
    // About one signature in 256 starts with a zero byte; look for one.
    wire::Bytes message = data;
    wire::Bytes signature;
    // The message grows by a byte each time, so every attempt signs something new even after the
    // cast wraps at 256. These signatures are deterministic, so the fixed key finds the same
    // message on each run.
    for (int attempt = 0; attempt < 4096 && (signature.empty() || signature[0] != 0); ++attempt) {
        message.push_back(std::uint8_t(attempt));
        signature = signatureOf(sign("rsa-sha2-256", message));
    }
    // Also catches a loop that ran out; dropping a nonzero byte below would change the number.
    ASSERT_EQ(signature[0], 0);
    const wire::Bytes shortened(signature.begin() + 1, signature.end());
    EXPECT_TRUE(key.verify("rsa-sha2-256", message,
                           wire::Writer().string("rsa-sha2-256").string(wire::ByteView(shortened)).bytes()));
    // Still the same number, but in 129 bytes where a 1024-bit modulus has 128, so the length
    // alone must refuse it.
    wire::Bytes lengthened = {0};
    lengthened.insert(lengthened.end(), signature.begin(), signature.end());
    EXPECT_EQ(key.verify("rsa-sha2-256", message,
                         wire::Writer().string("rsa-sha2-256").string(wire::ByteView(lengthened)).bytes())
                  .error()
                  .text(),
              "ssh: rsa signature longer than the modulus");
}

TEST(EcdsaVerify, RefusesBytesAfterTheTwoNumbers) {
    auto signer = parsePrivateKey(fixedkeys::ecdsaP256Private);
    ASSERT_TRUE(signer);
    const wire::Bytes data = {'x'};
    const wire::Bytes blob = (*signer)->sign("ecdsa-sha2-nistp256", data).value();
    wire::Reader in(blob);
    (void)in.text();
    const auto inner = in.string().value();
    wire::Bytes padded(inner.begin(), inner.end());
    // The byte goes inside the signature string, after r and s, and the string is then framed
    // anew. The outer blob is therefore well formed, and the error comes from reading the two
    // numbers.
    padded.push_back(0);
    const wire::Bytes damaged = wire::Writer().string("ecdsa-sha2-nistp256").string(wire::ByteView(padded)).bytes();
    EXPECT_TRUE((*signer)->publicKey().verify("ecdsa-sha2-nistp256", data, blob));
    EXPECT_EQ((*signer)->publicKey().verify("ecdsa-sha2-nistp256", data, damaged).error().text(),
              "ssh: malformed ecdsa signature: ssh: 1 trailing bytes");
}

}  // namespace
}  // namespace ssh::keys
