/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, splitting code points from
 * 0x10000 up into surrogate pairs and joining such pairs again.
 */
#include "core/script/WEScriptText.h"

#include "platform/base/Utf8.h"

namespace vorlith {

std::u16string scriptUtf16(std::string_view text) {
    std::u16string out;
    // No code point takes more UTF-16 units than UTF-8 bytes, so one reservation is enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const platform::Utf8CodePoint point = platform::utf8CodePointAt(text, i);
        i += point.length;
        if (point.value >= 0x10000) {
            // U+1F600 gives v = 0xF600, hence the pair 0xD83D and 0xDE00.
            const char32_t v = point.value - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(point.value));
        }
    }
    return out;
}

std::string scriptUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t k = 0; k < units.size(); ++k) {
        char32_t c = units[k];
        if (c >= 0xD800 && c <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[k + 1] - 0xDC00);
            // Steps over the low half, which the loop would otherwise take for a lone surrogate.
            ++k;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        platform::appendUtf8(out, c);
    }
    return out;
}

}  // namespace vorlith
