/*
 * Changes the case of UTF-8 text, decomposes it and trims white space from it. The ASCII mappings
 * go byte by byte, while the Unicode ones hand the text to GLib or ICU and differ over ill-formed
 * bytes: upper-casing replaces them, lower-casing copies them, decomposition gives no result.
 * Trimming asks a WhiteSpaceSet about one code point at a time and returns a view into the
 * caller's text, which must outlive it.
 */
#include "platform/base/Text.h"

#include "platform/base/Utf8.h"

#include <glib.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace vorlith::platform {

namespace {

using GlibString = std::unique_ptr<gchar, decltype(&g_free)>;

}  // namespace

std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = asciiLowercased(c);
    return result;
}

std::string asciiUppercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = asciiUppercased(c);
    return result;
}

bool equalsIgnoringAsciiCase(std::string_view first, std::string_view second) {
    // The four-iterator form also compares lengths, so "file" does not match the start of "files".
    return std::equal(first.begin(), first.end(), second.begin(), second.end(),
                      [](char a, char b) { return asciiLowercased(a) == asciiLowercased(b); });
}

std::string unicodeUppercased(std::string_view text) {
    // g_utf8_strup expects valid UTF-8, hence the repair before the call.
    const std::string valid = repairUtf8(text);
    const GlibString upper(g_utf8_strup(valid.data(), static_cast<gssize>(valid.size())), &g_free);
    return std::string(upper.get());
}

std::string unicodeLowercased(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        // The longest well-formed run from here, lowered whole so that mappings which look
        // at neighbouring letters see them.
        std::size_t end = index;
        while (end < text.size()) {
            const std::size_t length = utf8SequenceLength(text, end);
            if (length == 0) break;
            end += length;
        }
        // An ill-formed byte right at `index` leaves this run empty; all_of is then true and
        // nothing is appended ahead of that byte.
        const std::string_view run = text.substr(index, end - index);
        if (std::all_of(run.begin(), run.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            for (const char c : run) result.push_back(asciiLowercased(c));
        } else {
            icu::UnicodeString::fromUTF8(icu::StringPiece(run.data(), static_cast<std::int32_t>(run.size())))
                .toLower(icu::Locale::getRoot())
                .toUTF8String(result);
        }
        // Copying one ill-formed byte moves `end` past it, so each round advances even after an
        // empty run. The bytes 41 FF 42 give the run "a", the byte FF, then the run "b".
        if (end < text.size()) result.push_back(text[end++]);
        index = end;
    }
    return result;
}

std::optional<std::string> canonicallyDecomposed(std::string_view text) {
    const GlibString decomposed(g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFD),
                                &g_free);
    if (!decomposed) return std::nullopt;
    return std::string(decomposed.get());
}

std::string_view trimmedStart(std::string_view text, const WhiteSpaceSet& set) {
    std::size_t start = 0;
    while (start < text.size()) {
        const Utf8CodePoint next = utf8CodePointAt(text, start);
        if (!set.contains(next.value)) break;
        start += next.length;
    }
    return text.substr(start);
}

std::string_view trimmedEnd(std::string_view text, const WhiteSpaceSet& set) {
    while (!text.empty()) {
        // A code point starts at the last byte that is no continuation byte; only a
        // well-formed one that reaches the end can be a member.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const std::size_t length = utf8SequenceLength(text, start);
        // With x E2 80 80 80 the scan back stops at E2, whose sequence takes three bytes while
        // four remain, so the last byte is a stray and trimming ends. The length test must come
        // first, because decoding relies on a measured length.
        if (length != text.size() - start || !set.contains(decodeUtf8(text, start, length))) break;
        text.remove_suffix(length);
    }
    return text;
}

std::string_view trimmed(std::string_view text, const WhiteSpaceSet& set) {
    return trimmedEnd(trimmedStart(text, set), set);
}

}  // namespace vorlith::platform
