/*
 * Converts between bytes and base64 text, six bits to a character. Decoding first puts the whole
 * text through a check of length, alphabet and padding, and the loop after it relies on that: it
 * looks characters up without testing them again. Both directions share one alphabet, from which
 * the reverse table is built at compile time.
 */
#include "common/base64.h"

#include <array>

namespace common {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t notInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> decodingTable() {
    std::array<std::uint8_t, 256> table{};
    table.fill(notInAlphabet);
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[std::uint8_t(alphabet[i])] = std::uint8_t(i);
    return table;
}

constexpr auto sextets = decodingTable();

// The cast keeps a char above 0x7F from becoming a negative index.
std::uint8_t sextet(char c) { return sextets[std::uint8_t(c)]; }

// The number of padding characters of a well-formed text, or nullopt.
std::optional<std::size_t> paddingOf(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // An '=' in front of the counted padding is not in the alphabet, so "A===" fails here.
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (sextet(text[i]) == notInAlphabet) return std::nullopt;
    }
    // The bits that padding drops must be zero, or two texts would decode alike.
    if (padding == 1 && (sextet(text[text.size() - 2]) & 0x03) != 0) return std::nullopt;
    // Two characters carry 12 bits for one byte, so the low four must be zero: "QQ==" passes,
    // "QR==" does not.
    if (padding == 2 && (sextet(text[text.size() - 3]) & 0x0F) != 0) return std::nullopt;
    return padding;
}

}  // namespace

std::string encodeBase64(std::span<const std::uint8_t> data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        out += alphabet[(group >> 6) & 0x3F];
        out += alphabet[group & 0x3F];
    }
    if (const std::size_t left = data.size() - i; left > 0) {
        const std::uint32_t group = (std::uint32_t(data[i]) << 16) | (left == 2 ? std::uint32_t(data[i + 1]) << 8 : 0);
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        out += left == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    const auto padding = paddingOf(text);
    if (!padding) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 - *padding);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text.substr(0, text.size() - *padding)) {
        bits = (bits << 6) | sextet(c);
        count += 6;
        if (count >= 8) {
            count -= 8;
            // Bits already written stay above the low `count` ones, and the cast drops them; over
            // four characters count ends at 6, 4, 2 and 0.
            out.push_back(std::uint8_t(bits >> count));
        }
    }
    return out;
}

}  // namespace common
