#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlith::platform {

// Length of the well-formed UTF-8 sequence that starts at text[index], or 0 when the bytes
// there are not one: stray continuation bytes, overlong forms, encoded surrogates, values
// above U+10FFFF and sequences cut short by the end of the text are all refused.
inline std::size_t utf8SequenceLength(std::string_view text, std::size_t index) {
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(index);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // The allowed range of the second byte narrows after some leads (Unicode table 3-7).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - index < length) return 0;
    if (byteAt(index + 1) < low || byteAt(index + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byteAt(index + i) < 0x80 || byteAt(index + i) > 0xBF) return 0;
    }
    return length;
}

// `bytes` with every ill-formed part replaced by U+FFFD, one replacement per maximal
// subpart (a valid lead takes along the continuation bytes that could still have
// completed it), the way text decoders repair input.
std::string repairUtf8(std::string_view bytes);

}  // namespace vorlith::platform
