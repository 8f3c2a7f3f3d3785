#include "config/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "common/base64.h"
#include "ssh/keys/private_key.h"

namespace config {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Two pairs for the whole suite: a 4096-bit key takes a while.
class GeneratedKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (auto* pair : {&first, &second}) {
            auto generated = generateKeys();
            ASSERT_TRUE(generated) << generated.error().text();
            *pair = std::move(*generated);
        }
    }

    static inline KeyPair first;
    static inline KeyPair second;
};

TEST_F(GeneratedKeys, AreDifferentEachTime) {
    EXPECT_NE(first.privateKey, second.privateKey);
    EXPECT_NE(first.publicKey, second.publicKey);
}

TEST_F(GeneratedKeys, PrivateTextIsOneRsaPemBlockWrappedAt64) {
    for (const auto* pair : {&first, &second}) {
        const std::string& text = pair->privateKey;
        EXPECT_TRUE(text.starts_with("-----BEGIN RSA PRIVATE KEY-----\n"));
        EXPECT_TRUE(text.ends_with("\n-----END RSA PRIVATE KEY-----\n"));
        EXPECT_EQ(text.find('\r'), std::string::npos);
        const auto lines = linesOf(text);
        ASSERT_GE(lines.size(), 4u);
        for (std::size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64u) << "line " << i;
        EXPECT_GE(lines[lines.size() - 2].size(), 1u);
        EXPECT_LE(lines[lines.size() - 2].size(), 64u);
    }
}

TEST_F(GeneratedKeys, PublicTextIsAnSshRsaLineOf4096BitsWithExponent65537) {
    const std::string& line = first.publicKey;
    ASSERT_TRUE(line.starts_with("ssh-rsa "));
    ASSERT_TRUE(line.ends_with("\n"));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(line.find(' ', 8), std::string::npos) << "no comment";
    const auto blob = common::decodeBase64(std::string_view(line).substr(8, line.size() - 9));
    ASSERT_TRUE(blob);
    ssh::wire::Reader in(*blob);
    EXPECT_EQ(in.text(), "ssh-rsa");
    const auto exponent = in.mpint();
    const auto modulus = in.mpint();
    ASSERT_TRUE(modulus);
    EXPECT_EQ(std::vector<std::uint8_t>(exponent->begin(), exponent->end()), (std::vector<std::uint8_t>{1, 0, 1}));
    // 4096 bits with the top one set: a sign byte and 512 bytes.
    EXPECT_EQ(modulus->size(), 513u);
    EXPECT_TRUE(in.expectEnd());
}

TEST_F(GeneratedKeys, DeriveBackToTheGeneratedPublicText) {
    for (const auto* pair : {&first, &second}) {
        EXPECT_EQ(derivePublicKeyFromPrivate(pair->privateKey), pair->publicKey);
    }
}

TEST_F(GeneratedKeys, DeriveThroughPastedTextWithCarriageReturns) {
    std::string pasted = "-- \r\nsent from my phone\r\n\r\n";
    for (char c : first.privateKey) pasted += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(derivePublicKeyFromPrivate(pasted), first.publicKey);
}

TEST_F(GeneratedKeys, SignWhatTheGeneratedPublicKeyVerifies) {
    auto signer = ssh::keys::parsePrivateKey(first.privateKey);
    ASSERT_TRUE(signer) << signer.error().text();
    const std::string base64 = first.publicKey.substr(8, first.publicKey.size() - 9);
    auto publicKey = ssh::keys::PublicKey::fromWire(common::decodeBase64(base64).value());
    ASSERT_TRUE(publicKey) << publicKey.error().text();
    const ssh::wire::Bytes data = {'l', 'o', 'g', 'i', 'n'};
    for (const auto& algorithm : (*signer)->signatureAlgorithms()) {
        SCOPED_TRACE(algorithm);
        auto signature = (*signer)->sign(algorithm, data);
        ASSERT_TRUE(signature) << signature.error().text();
        EXPECT_TRUE(publicKey->verify(algorithm, data, *signature));
        EXPECT_FALSE(publicKey->verify(algorithm, ssh::wire::Bytes{'l', 'o', 'g', 'o', 'n'}, *signature));
    }
}

TEST(DerivePublicKeyFromPrivate, NamesTheParserCause) {
    const struct {
        const char* what;
        std::string text;
        std::string error;
    } cases[] = {
        {"empty text", "", "parse private key: ssh: no key found"},
        {"no PEM block", "hello\n", "parse private key: ssh: no key found"},
        {"encrypted PEM",
         "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\nZm9v\n"
         "-----END RSA PRIVATE KEY-----\n",
         "parse private key: ssh: this private key is passphrase protected"},
        {"certificate", "-----BEGIN CERTIFICATE-----\nZm9v\n-----END CERTIFICATE-----\n",
         "parse private key: ssh: unsupported key type \"CERTIFICATE\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto derived = derivePublicKeyFromPrivate(c.text);
        ASSERT_FALSE(derived);
        EXPECT_EQ(derived.error().text(), c.error);
    }
}

}  // namespace
}  // namespace config
