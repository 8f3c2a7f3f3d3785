#include "key_test_support.h"

#include <sstream>

#include "common/base64.h"

namespace ssh::keys::testing {

std::vector<std::string> bodyLines(std::string_view text) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.starts_with("-----") || line.find(':') != std::string::npos) continue;
        lines.push_back(line);
    }
    return lines;
}

wire::Bytes pemBody(std::string_view text) {
    std::string base64;
    for (const auto& line : bodyLines(text)) base64 += line;
    return common::decodeBase64(base64).value_or(wire::Bytes{});
}

std::string pemText(const std::string& type, wire::ByteView body, const std::string& headers) {
    const std::string base64 = common::encodeBase64(body);
    std::string text = "-----BEGIN " + type + "-----\n" + headers;
    for (std::size_t at = 0; at < base64.size(); at += 64) text += base64.substr(at, 64) + "\n";
    return text + "-----END " + type + "-----\n";
}

}  // namespace ssh::keys::testing
