/*
 * Checks how connection errors are sorted into invalid keys and, more narrowly, unusable ones.
 * Each case builds an error, some with a code under layers of wrapping, and both predicates are
 * asked about the same error.
 */
#include <gtest/gtest.h>

#include "tray/invalid_key.h"

namespace tray {
namespace {

TEST(IsInvalidKeyError, LooksForTheCodeAnywhereInTheWrappedError) {
    using common::ErrorCode;
    // In this table an unusable key is also invalid, but not the reverse: a key the server refused
    // is invalid, yet it can still be parsed.
    struct Case {
        common::Error error;
        bool invalid;
        bool unusable;
    };
    // The code lies under three wraps in the first case and one in the next two, so the answer
    // must not depend on depth. The last two repeat the wording of real key failures without a
    // code and expect false.
    const Case cases[] = {
        {common::wrap(
             "tunnel: connect: ",
             common::wrap("ssh dial: ", common::wrap("parse key: ", common::Error::withCode(
                                                                        "no PEM block", ErrorCode::unparsableKey)))),
         true, true},
        {common::wrap(
             "tunnel: connect: ",
             common::Error::withCode("ssh dial: ssh: unable to authenticate, attempted methods [none publickey]",
                                     ErrorCode::authenticationRefused)),
         true, false},
        {common::wrap(
             "tunnel: connect: ",
             common::Error::withCode("read tcp 127.0.0.1:22: use of closed network connection", ErrorCode::closedByUs)),
         false, false},
        {common::Error("tunnel: connect: ssh dial: dial tcp 127.0.0.250:22: connection refused"), false, false},
        {common::Error("tunnel: connect: ssh dial: known hosts: the host key of 127.0.0.2 has changed"), false, false},
        // The words alone are not the failure: only the layer that knows sets the code.
        {common::Error("tunnel: connect: ssh dial: ssh: unable to authenticate, attempted methods [none]"), false,
         false},
        {common::Error("tunnel: connect: ssh dial: parse key: no PEM block"), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isInvalidKeyError(c.error), c.invalid) << c.error.text();
        EXPECT_EQ(isUnusableKeyError(c.error), c.unusable) << c.error.text();
    }
}

}  // namespace
}  // namespace tray
