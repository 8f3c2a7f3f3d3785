#include <gtest/gtest.h>

#include "tray/invalid_key.h"

namespace tray {
namespace {

TEST(IsInvalidKeyError, LooksAnywhereInTheWrappedText) {
    struct Case {
        common::Error error;
        bool invalid;
        bool unusable;
    };
    const Case cases[] = {
        {common::wrap("tunnel: connect: ", common::wrap("ssh dial: ", common::wrap("parse key: ", common::Error("no PEM block")))), true, true},
        {common::wrap("tunnel: connect: ", common::Error("ssh dial: ssh: unable to authenticate, attempted methods [none publickey]")), true, false},
        {common::Error("tunnel: connect: ssh dial: dial tcp 127.0.0.250:22: connection refused"), false, false},
        {common::Error("tunnel: connect: ssh dial: known hosts: the host key of 127.0.0.2 has changed"), false, false},
        {common::Error("Unable To Authenticate"), false, false},  // the tests are case-sensitive
        {common::Error("parse key"), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isInvalidKeyError(c.error), c.invalid) << c.error.text();
        EXPECT_EQ(isUnusableKeyError(c.error), c.unusable) << c.error.text();
    }
}

}  // namespace
}  // namespace tray
