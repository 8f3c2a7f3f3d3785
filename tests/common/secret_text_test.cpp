#include "common/secret_text.h"

#include <gtest/gtest.h>

#include <utility>

namespace common {
namespace {

// A key's text long enough to live outside the string's own small buffer.
const std::string pem =
    "-----BEGIN RSA PRIVATE KEY-----\n" + std::string(200, 'k') + "\n-----END RSA PRIVATE KEY-----\n";

// Each assignment wipes the text it replaces first, so one that replaces a
// text with itself, or with a piece of itself, must still give that text.
TEST(SecretText, EveryCopyMoveAndAssignmentKeepsTheText) {
    SecretText text = pem;
    SecretText copied = text;
    EXPECT_EQ(copied, pem);
    SecretText moved = std::move(copied);
    EXPECT_EQ(moved, pem);

    SecretText& self = text;
    text = self;
    EXPECT_EQ(text, pem);
    text = std::move(self);
    EXPECT_EQ(text, pem);
    text = text.c_str() + 5;
    EXPECT_EQ(text, pem.substr(5));
    text = std::string(text);
    EXPECT_EQ(text, pem.substr(5));

    moved = "short";
    EXPECT_EQ(moved, "short");
    moved = pem;
    EXPECT_EQ(moved, pem);
    const std::string_view read = moved;
    EXPECT_EQ(read, pem);
}

}  // namespace
}  // namespace common
