#include "platform/base/Utf8.h"

namespace vorlith::platform {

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
        const auto lead = static_cast<unsigned char>(bytes[index]);
        std::size_t expected = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            expected = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            expected = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            expected = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        ++index;
        for (std::size_t taken = 0; taken < expected && index < bytes.size(); ++taken) {
            const auto next = static_cast<unsigned char>(bytes[index]);
            if (next < low || next > high) break;
            low = 0x80;
            high = 0xBF;
            ++index;
        }
    }
    return text;
}

}  // namespace vorlith::platform
