/*
 * Converts bytes to padded Base64 text and back. Both directions use `kAlphabet`: the encoder
 * indexes it directly, the decoder uses a reverse table built from it at compile time. The decoder
 * is strict and accepts just the one spelling the encoder would produce, so line breaks, missing
 * padding and stray low bits give none.
 */
#include "platform/crypto/Base64.h"

#include <array>

namespace vorlith::platform {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kNotInAlphabet = -1;

constexpr std::array<int, 256> makeDecodingTable() {
    std::array<int, 256> table{};
    for (int& entry : table) entry = kNotInAlphabet;
    for (std::size_t index = 0; index < kAlphabet.size(); ++index) {
        // The cast keeps the index within 0 to 255 where `char` is signed.
        table[static_cast<unsigned char>(kAlphabet[index])] = static_cast<int>(index);
    }
    return table;
}

constexpr std::array<int, 256> kDecodingTable = makeDecodingTable();

}  // namespace

std::string encodeBase64(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Rounds up to whole groups of three: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[index]} << 16) | (std::uint32_t{bytes[index + 1]} << 8) | bytes[index + 2];
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += kAlphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - index;
    if (rest > 0) {
        // The missing bytes count as zero bits. The single byte 65 gives the digits 16 and 16, so
        // "QQ==".
        std::uint32_t group = std::uint32_t{bytes[index]} << 16;
        if (rest == 2) group |= std::uint32_t{bytes[index + 1]} << 8;
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A text that is not empty has at least four characters here, so `size() - 2` is in range.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;

    std::vector<std::uint8_t> bytes;
    // Cannot go below zero: the shortest padded text gives 4 / 4 * 3 - 2 = 1.
    bytes.reserve(text.size() / 4 * 3 - padding);
    const std::size_t significant = text.size() - padding;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t index = 0; index < significant; ++index) {
        const int value = kDecodingTable[static_cast<unsigned char>(text[index])];
        if (value == kNotInAlphabet) return std::nullopt;  // "=" in the middle lands here too
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
            // Keeps only the bits not yet written, so the accumulator cannot overflow and the
            // check after the loop sees just the leftover bits.
            accumulator &= (1u << bits) - 1;
        }
    }
    // Bits left below the last whole byte must be zero: "QR==" is not a second "QQ==".
    if (accumulator != 0) return std::nullopt;
    return bytes;
}

}  // namespace vorlith::platform
