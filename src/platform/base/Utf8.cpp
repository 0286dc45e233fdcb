/*
 * Writes code points as UTF-8 and replaces the ill-formed parts of byte strings. Writing picks the
 * sequence length from the size of the value. Repairing copies what utf8SequenceLength accepts and
 * uses utf8Lead to decide how many bytes one replacement covers.
 */
#include "platform/base/Utf8.h"

namespace vorlith::platform {

void appendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        // U+20AC gives E2 82 AC: the top four bits are 2, the middle six 02 and the low six 2C.
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

std::string repairUtf8(std::string_view bytes) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    std::size_t index = 0;
    while (index < bytes.size()) {
        if (const std::size_t length = utf8SequenceLength(bytes, index); length > 0) {
            text.append(bytes.substr(index, length));
            index += length;
            continue;
        }
        text.append(replacement);
        // Skip the maximal subpart: the lead and the continuation bytes that still fit it.
        const Utf8Lead lead = utf8Lead(static_cast<unsigned char>(bytes[index]));
        // A byte that leads nothing has length 0 and takes no others along, which also keeps the
        // subtraction from wrapping.
        const std::size_t expected = lead.length > 1 ? lead.length - 1 : 0;
        unsigned char low = lead.secondLow;
        unsigned char high = lead.secondHigh;
        ++index;
        for (std::size_t taken = 0; taken < expected && index < bytes.size(); ++taken) {
            const auto next = static_cast<unsigned char>(bytes[index]);
            // After ED the second byte may be at most 9F, so ED A0 80 breaks here at once and each
            // of its three bytes gets its own replacement.
            if (next < low || next > high) break;
            // Only the second byte has a narrowed range; later ones may be anything from 80 to BF.
            low = 0x80;
            high = 0xBF;
            ++index;
        }
    }
    return text;
}

}  // namespace vorlith::platform
