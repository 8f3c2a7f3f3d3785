/*
 * Checks how errors gain context on their way up: wrapping puts a prefix before the text and keeps
 * the wrapped error as its cause, and isCode() searches that chain for a code. System codes and
 * ErrorCode values are separate kinds that must not be mistaken for each other, though one chain
 * may hold both. The last tests cover Result, which carries a value or such an error, and the
 * escapes written by quoted().
 */
#include "common/error.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace common {
namespace {

TEST(Error, WrappingPrefixesTheCauseText) {
    const Error inner("connection refused");
    const Error outer = wrap("tunnel: connect: ", wrap("ssh dial: ", inner));
    EXPECT_EQ(outer.text(), "tunnel: connect: ssh dial: connection refused");
    // Stops the test here if there is no cause, before the lines below dereference it.
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->text(), "ssh dial: connection refused");
    EXPECT_EQ(outer.cause()->cause()->text(), "connection refused");
}

TEST(Error, SystemCodeStaysReachableThroughEveryLayer) {
#ifdef _WIN32
    const long notFound = ERROR_FILE_NOT_FOUND;
    const long other = ERROR_ACCESS_DENIED;
#else
    const long notFound = ENOENT;
    const long other = EACCES;
#endif
    Error error = Error::system(notFound);
    const std::string message = error.text();
#ifdef _WIN32
    // Windows says "The system cannot find the file specified.", Wine "File not found.";
    // either way the message has no line break of its own.
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
#else
    EXPECT_EQ(message, "No such file or directory");
#endif
    // The last wrap stands first, so the text becomes "layer 4: layer 3: layer 2: layer 1: layer
    // 0: " and the message, with the code five causes down.
    for (int layer = 0; layer < 5; ++layer) error = wrap("layer " + std::to_string(layer) + ": ", error);
    EXPECT_TRUE(isCode(error, notFound));
    EXPECT_FALSE(isCode(error, other));
    EXPECT_FALSE(error.code().has_value()) << "the wrapper itself carries no code";
    EXPECT_TRUE(error.text().ends_with(": " + message));
}

TEST(Error, OwnTextWithCode) {
    // The text given here stands in place of the system's message for code 2; the number serves
    // only for matching.
    const Error error = wrap("config: ", Error::withCode("value missing", 2));
    EXPECT_EQ(error.text(), "config: value missing");
    EXPECT_TRUE(isCode(error, 2));
}

TEST(Error, OwnCodesTravelThroughWrappingAndStayApartFromSystemCodes) {
    const Error wrapped =
        wrap("tunnel: connect: ",
             wrap("ssh dial: ", Error::withCode("unable to authenticate", ErrorCode::authenticationRefused)));
    EXPECT_EQ(wrapped.text(), "tunnel: connect: ssh dial: unable to authenticate");
    EXPECT_TRUE(isCode(wrapped, ErrorCode::authenticationRefused));
    EXPECT_FALSE(isCode(wrapped, ErrorCode::unparsableKey));
    EXPECT_FALSE(isCode(wrapped, ErrorCode::closedByUs));
    // Small numbers are tried because an ErrorCode could have the same underlying value; the kind
    // must be compared as well as the number. The line after tests the other direction.
    for (long systemCode : {0L, 1L, 2L, 3L}) EXPECT_FALSE(isCode(wrapped, systemCode)) << systemCode;
    EXPECT_FALSE(isCode(Error::withCode("value missing", 2), ErrorCode::unparsableKey));
}

TEST(Error, ClassifyingKeepsTextCauseAndSystemCode) {
    const Error fromBelow = wrap("decode: ", Error::withCode("value missing", 2));
    // Unlike wrap(), classify() adds no prefix. The result answers to both kinds of code, and the
    // checks below show that a further wrap hides neither.
    const Error classified = classify(fromBelow, ErrorCode::unparsableKey);
    EXPECT_EQ(classified.text(), "decode: value missing");
    EXPECT_TRUE(isCode(classified, 2));
    const Error wrapped = wrap("parse key: ", classified);
    EXPECT_TRUE(isCode(wrapped, ErrorCode::unparsableKey));
    EXPECT_TRUE(isCode(wrapped, 2));
    EXPECT_FALSE(isCode(fromBelow, ErrorCode::unparsableKey)) << "the error classified is a copy";
}

TEST(Error, ResultCarriesTheError) {
    const auto parse = [](bool ok) -> Result<int> {
        if (!ok) return fail("parse: bad");
        return 7;
    };
    const auto outer = [&](bool ok) -> Result<int> {
        auto value = parse(ok);
        // failWith() takes the failed result itself and wraps its error, so a failure can pass
        // between Results of different value types. Here "load: " goes before "parse: bad", while
        // the good path gives 7 + 1 = 8.
        if (!value) return failWith("load: ", value);
        return *value + 1;
    };
    EXPECT_EQ(outer(true).value(), 8);
    ASSERT_FALSE(outer(false));
    EXPECT_EQ(outer(false).error().text(), "load: parse: bad");
}

TEST(Quoted, EscapesLikeGoQuoting) {
    // The explicit length of 4 keeps the NUL, at which a plain literal would end. Control bytes
    // without a short escape become \x and two hex digits, while the two UTF-8 bytes of the
    // accented letter pass through unchanged.
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"RSA PRIVATE KEY", R"("RSA PRIVATE KEY")"},
        {"", R"("")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(back\slash)", R"("back\\slash")"},
        {"line\nend\r\t", R"("line\nend\r\t")"},
        {std::string("nul\0", 4), R"("nul\x00")"},
        {"\x7f", R"("\x7f")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
    };
    for (const auto& c : cases) EXPECT_EQ(common::quoted(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace common
