#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Failures of our own that callers tell apart by kind rather than by text.
// They are kept apart from the system codes, so no Win32 or errno value can
// be taken for one of them.
enum class ErrorCode {
    unparsableKey,          // a private-key text that gives no usable key
    authenticationRefused,  // the server accepted none of the offered authentication
    closedByUs,             // a connection or listener used after our own side closed it
    hostKeyChanged,         // the server presented another host key than the one recorded for its address
    remoteForwardRefused,   // the server refused to listen on a reverse tunnel's port
};

// An error value: its own text, an optional wrapped cause, an optional
// system error code (a Win32 code on Windows, errno elsewhere) and an
// optional code of our own. The full text is the own text followed by the
// cause's full text, so wrapping reads like "tunnel: connect: ssh dial: ..."
// and every layer's codes stay reachable.
class [[nodiscard]] Error {
public:
    explicit Error(std::string text) : own_(std::move(text)) {}

    // The system's own message for `code`, carrying the code.
    static Error system(long code);
    // A text of our own that still carries a system code.
    static Error withCode(std::string text, long code);
    // A text of our own that says which of our failures it is.
    static Error withCode(std::string text, ErrorCode code);

    std::string text() const;
    const Error* cause() const { return cause_.get(); }
    std::optional<long> code() const { return code_; }
    std::optional<ErrorCode> ownCode() const { return ownCode_; }

    friend Error wrap(std::string prefix, Error cause);
    friend Error classify(Error error, ErrorCode code);

private:
    std::string own_;
    std::shared_ptr<const Error> cause_;
    std::optional<long> code_;
    std::optional<ErrorCode> ownCode_;
};

// `prefix` followed by the cause's text; the cause stays attached.
Error wrap(std::string prefix, Error cause);

// The same error, text, cause and system code unchanged, marked as the
// failure `code`: for the layer that knows what kind of failure an error
// from below it is.
Error classify(Error error, ErrorCode code);

// True when `error` or any of its causes carries the system code `code`.
bool isCode(const Error& error, long code);
// True when `error` or any of its causes carries our own code `code`.
bool isCode(const Error& error, ErrorCode code);

// A value, or the error that kept it from being made. Dropping one unread is
// a compile error (libstdc++ 12 does not mark std::expected itself): a result
// ignored on purpose is cast to void, with the reason beside it.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }

inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// Wraps the error of a failed result: `return failWith("config: ", result);`
template <typename T>
std::unexpected<Error> failWith(std::string prefix, const Result<T>& failed) {
    return std::unexpected(wrap(std::move(prefix), failed.error()));
}

// %q: the text in double quotes, with backslash escapes for quotes,
// backslashes and control characters.
std::string quoted(std::string_view text);

}  // namespace common
