#pragma once

#include <cstdint>
#include <optional>

#include "common/error.h"
#include "ssh/wire/reader.h"

// A strict DER reader for the few ASN.1 structures that private-key files
// use (PKCS #1, PKCS #8, SEC 1, the OpenSSL DSA sequence). Every length is
// checked against what is left before anything is read, only definite minimal
// lengths are accepted, and errors never quote the data.
namespace ssh::keys {

class DerReader {
public:
    explicit DerReader(wire::ByteView data) : in_(data) {}

    // A SEQUENCE; the returned reader walks its contents.
    common::Result<DerReader> sequence();
    // A non-negative INTEGER as its big-endian magnitude without the sign byte.
    common::Result<wire::ByteView> integer();
    // A non-negative INTEGER that must fit an int (version fields).
    common::Result<int> smallInteger();
    common::Result<wire::ByteView> octetString();
    // A BIT STRING of whole bytes.
    common::Result<wire::ByteView> bitString();
    // The contents of a BIT STRING whose tag was implicit: whole bytes only.
    static common::Result<wire::ByteView> wholeBytes(wire::ByteView bitStringContents);
    // An OBJECT IDENTIFIER as its encoded contents.
    common::Result<wire::ByteView> objectIdentifier();
    common::Result<void> null();
    // The contents of a context-specific element [number], constructed (an
    // explicit tag) or primitive (an implicit one), when it comes next;
    // nullopt when something else or nothing follows.
    common::Result<std::optional<wire::ByteView>> optionalContext(int number, bool constructed);

    bool atEnd() const { return in_.remaining() == 0; }
    common::Result<void> expectEnd();

private:
    common::Result<wire::ByteView> element(std::uint8_t tag, const char* what);
    common::Result<std::size_t> length();

    wire::Reader in_;
};

}  // namespace ssh::keys
