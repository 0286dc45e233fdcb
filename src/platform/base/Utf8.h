#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlith::platform {

// What a lead byte promises: the length of its sequence and the allowed range of the
// second byte, which narrows after some leads (Unicode table 3-7). `length` is 0 for a
// byte that leads no well-formed sequence.
struct Utf8Lead {
    std::size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
};

constexpr Utf8Lead utf8Lead(unsigned char lead) {
    if (lead < 0x80) return {1};
    if (lead >= 0xC2 && lead <= 0xDF) return {2};
    if (lead >= 0xE0 && lead <= 0xEF) {
        return {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
    }
    return {};
}

// Length of the well-formed UTF-8 sequence that starts at text[index], or 0 when the bytes
// there are not one: stray continuation bytes, overlong forms, encoded surrogates, values
// above U+10FFFF and sequences cut short by the end of the text are all refused.
inline std::size_t utf8SequenceLength(std::string_view text, std::size_t index) {
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const Utf8Lead lead = utf8Lead(byteAt(index));
    if (lead.length <= 1) return lead.length;
    if (text.size() - index < lead.length) return 0;
    if (byteAt(index + 1) < lead.secondLow || byteAt(index + 1) > lead.secondHigh) return 0;
    for (std::size_t i = 2; i < lead.length; ++i) {
        if (byteAt(index + i) < 0x80 || byteAt(index + i) > 0xBF) return 0;
    }
    return lead.length;
}

// The code point of the well-formed sequence of `length` bytes at text[index], as
// `utf8SequenceLength` measured it.
inline char32_t decodeUtf8(std::string_view text, std::size_t index, std::size_t length) {
    const auto byteAt = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[index + i]));
    };
    switch (length) {
        case 1: return byteAt(0);
        case 2: return ((byteAt(0) & 0x1Fu) << 6) | (byteAt(1) & 0x3Fu);
        case 3: return ((byteAt(0) & 0x0Fu) << 12) | ((byteAt(1) & 0x3Fu) << 6) | (byteAt(2) & 0x3Fu);
        default:
            return ((byteAt(0) & 0x07u) << 18) | ((byteAt(1) & 0x3Fu) << 12) | ((byteAt(2) & 0x3Fu) << 6) |
                   (byteAt(3) & 0x3Fu);
    }
}

struct Utf8CodePoint {
    char32_t value = 0;
    std::size_t length = 0;
};

// The code point that starts at text[index] and its length in bytes. An ill-formed byte
// reads as U+FFFD one byte long, so that a scan goes on past it and never takes it for
// any character that is looked for.
inline Utf8CodePoint utf8CodePointAt(std::string_view text, std::size_t index) {
    const std::size_t length = utf8SequenceLength(text, index);
    if (length == 0) return {0xFFFD, 1};
    return {decodeUtf8(text, index, length), length};
}

// Appends the UTF-8 form of `codePoint`, which must be a scalar value.
void appendUtf8(std::string& out, char32_t codePoint);

// `bytes` with every ill-formed part replaced by U+FFFD, one replacement per maximal
// subpart (a valid lead takes along the continuation bytes that could still have
// completed it), the way text decoders repair input.
std::string repairUtf8(std::string_view bytes);

}  // namespace vorlith::platform
