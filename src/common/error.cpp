/*
 * Builds error values as chains: wrapping puts a prefix in front of an error and keeps that error
 * as the cause. The full text is joined only when asked for, and both code searches follow the
 * same links from the outermost error inwards. The quoting helper stands apart and escapes text
 * byte by byte.
 */
#include "common/error.h"

#include "common/system_message.h"

namespace common {

Error Error::system(long code) { return withCode(systemMessage(code), code); }

Error Error::withCode(std::string text, long code) {
    Error error(std::move(text));
    error.code_ = code;
    return error;
}

Error Error::withCode(std::string text, ErrorCode code) { return classify(Error(std::move(text)), code); }

std::string Error::text() const {
    if (!cause_) return own_;
    return own_ + cause_->text();
}

Error wrap(std::string prefix, Error cause) {
    Error wrapped(std::move(prefix));
    wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
    return wrapped;
}

Error classify(Error error, ErrorCode code) {
    // Replaces a kind set earlier on this error; its causes keep theirs.
    error.ownCode_ = code;
    return error;
}

bool isCode(const Error& error, long code) {
    for (const Error* e = &error; e != nullptr; e = e->cause()) {
        // An empty code equals no value, not even zero.
        if (e->code() == code) return true;
    }
    return false;
}

bool isCode(const Error& error, ErrorCode code) {
    for (const Error* e = &error; e != nullptr; e = e->cause()) {
        if (e->ownCode() == code) return true;
    }
    return false;
}

std::string quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    // Unsigned, or bytes from 0x80 up could turn negative and count as control characters; they
    // pass unchanged, while 0x07 becomes \x07.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 0xf];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace common
