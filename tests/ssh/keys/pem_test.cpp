#include "ssh/keys/pem.h"

#include <gtest/gtest.h>

#include "common/base64.h"

namespace ssh::keys {
namespace {

wire::Bytes bytesOf(std::string_view text) { return wire::Bytes(text.begin(), text.end()); }

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(common::encodeBase64(bytesOf(plain)), encoded);
        EXPECT_EQ(common::decodeBase64(encoded), bytesOf(plain));
    }
}

TEST(Base64, RefusesAnythingButCanonicalPaddedText) {
    for (std::string_view bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zm9v\n", "Zm 9v", "Zm9v====", "Zm-v"}) {
        EXPECT_FALSE(common::decodeBase64(bad)) << bad;
    }
}

TEST(Pem, WrapsTheBodyAt64CharactersWithLineFeeds) {
    const wire::Bytes body(100, 0xAB);
    const std::string text = encodePem("RSA PRIVATE KEY", body);
    const std::string base64 = common::encodeBase64(body);
    EXPECT_EQ(text, "-----BEGIN RSA PRIVATE KEY-----\n" + base64.substr(0, 64) + "\n" + base64.substr(64, 64) + "\n" +
                        base64.substr(128) + "\n-----END RSA PRIVATE KEY-----\n");
    const auto block = firstPemBlock(text);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->type, "RSA PRIVATE KEY");
    EXPECT_FALSE(block->encrypted);
    EXPECT_TRUE(std::ranges::equal(block->body.view(), body));
}

TEST(Pem, ReadsHeadersAndNoticesEncryption) {
    const auto block = firstPemBlock(
        "junk\n-----BEGIN RSA PRIVATE KEY-----\r\nProc-Type: 4,ENCRYPTED\r\nDEK-Info: AES-128-CBC,00\r\n\r\n"
        "Zm9v\r\n-----END RSA PRIVATE KEY-----\r\n");
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->encrypted);
    EXPECT_TRUE(std::ranges::equal(block->body.view(), bytesOf("foo")));
}

TEST(Pem, FindsNoBlockInTextWithoutAWellFormedOne) {
    for (std::string_view text : {
             "",
             "-----BEGIN X-----\nZm9v\n",
             "-----BEGIN X-----\nZm9v\n-----END Y-----\n",
             "-----BEGIN X-----\nZm9\n-----END X-----\n",
             "-----BEGIN X----\nZm9v\n-----END X-----\n",
             " -----BEGIN X-----\nZm9v\n-----END X-----\n",
         }) {
        EXPECT_FALSE(firstPemBlock(text)) << text;
    }
}

}  // namespace
}  // namespace ssh::keys
