#include "ssh/keys/pem.h"

#include "common/base64.h"

namespace ssh::keys {

namespace {

constexpr std::string_view beginPrefix = "-----BEGIN ";
constexpr std::string_view endPrefix = "-----END ";
constexpr std::string_view dashes = "-----";
constexpr std::size_t lineWidth = 64;

// Walks a text line by line, without the line end and trailing blanks.
class Lines {
public:
    explicit Lines(std::string_view text) : rest_(text) {}

    std::optional<std::string_view> next() {
        if (rest_.empty()) return std::nullopt;
        const std::size_t end = rest_.find('\n');
        std::string_view line = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        return line;
    }

private:
    std::string_view rest_;
};

std::optional<std::string_view> blockType(std::string_view line) {
    if (!line.starts_with(beginPrefix) || !line.ends_with(dashes)) return std::nullopt;
    if (line.size() < beginPrefix.size() + dashes.size()) return std::nullopt;
    return line.substr(beginPrefix.size(), line.size() - beginPrefix.size() - dashes.size());
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Reads the headers and body after a BEGIN line up to the matching END line.
std::optional<PemBlock> readBlock(std::string_view type, Lines lines, std::size_t textSize) {
    bool encrypted = false;
    bool sawHeader = false;
    auto line = lines.next();
    while (line && line->find(':') != std::string_view::npos) {
        const std::size_t colon = line->find(':');
        if (trimmed(line->substr(0, colon)) == "Proc-Type" &&
            line->substr(colon + 1).find("ENCRYPTED") != std::string_view::npos) {
            encrypted = true;
        }
        sawHeader = true;
        line = lines.next();
    }
    if (sawHeader && line && line->empty()) line = lines.next();

    // The body text is as secret as the key: one allocation, wiped after use.
    // A line of dashes ends it; no base64 line starts with one.
    std::string base64;
    base64.reserve(textSize);
    while (line && !line->starts_with(dashes)) {
        base64 += trimmed(*line);
        line = lines.next();
    }
    std::optional<std::vector<std::uint8_t>> body;
    if (line && *line == std::string(endPrefix) + std::string(type) + std::string(dashes)) {
        body = common::decodeBase64(base64);
    }
    crypto::wipe(base64.data(), base64.size());
    if (!body) return std::nullopt;
    return PemBlock{std::string(type), encrypted, SecretBytes(std::move(*body))};
}

}  // namespace

std::optional<PemBlock> firstPemBlock(std::string_view text) {
    Lines lines(text);
    while (auto line = lines.next()) {
        const auto type = blockType(*line);
        if (!type) continue;
        if (auto block = readBlock(*type, lines, text.size())) return block;
    }
    return std::nullopt;
}

std::string encodePem(std::string_view type, wire::ByteView body) {
    std::string base64 = common::encodeBase64(body);
    const std::string begin = std::string(beginPrefix) + std::string(type) + std::string(dashes) + "\n";
    const std::string end = std::string(endPrefix) + std::string(type) + std::string(dashes) + "\n";
    std::string text;
    text.reserve(begin.size() + base64.size() + base64.size() / lineWidth + 1 + end.size());
    text += begin;
    for (std::size_t at = 0; at < base64.size(); at += lineWidth) {
        text.append(base64, at, lineWidth);
        text += '\n';
    }
    text += end;
    crypto::wipe(base64.data(), base64.size());
    return text;
}

}  // namespace ssh::keys
