#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ssh/wire/reader.h"

// Small helpers for the key tests: take a PEM text apart and put one together
// again, so that a test can damage the DER or OpenSSH body of a real key.
namespace ssh::keys::testing {

// The decoded body of the first PEM block in `text` (the test's own keys only).
wire::Bytes pemBody(std::string_view text);

// A PEM block of `type` around `body`, with optional header lines.
std::string pemText(const std::string& type, wire::ByteView body, const std::string& headers = "");

// The base64 lines of a PEM text's body, for checking that none leaks.
std::vector<std::string> bodyLines(std::string_view text);

}  // namespace ssh::keys::testing
