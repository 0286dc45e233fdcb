#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlith::platform {

// ASCII case mapping. Never through tolower/toupper or std::locale: those follow the C
// locale, which GTK sets to the user's, and keys, file extensions and names in formats
// must not change with it.
constexpr char asciiLowercased(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUppercased(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
std::string asciiLowercased(std::string_view text);
std::string asciiUppercased(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view first, std::string_view second);

// Unicode's full upper-case mapping of UTF-8 text ("ß" becomes "SS"); ill-formed parts
// become U+FFFD first.
std::string unicodeUppercased(std::string_view text);
// Unicode's full lower-case mapping of UTF-8 text, as in no particular language ("Ä"
// becomes "ä", "İ" becomes "i̇"): the one way names are folded where a format looks them
// up regardless of case. Ill-formed bytes are kept as they are, so two names that differ
// only there stay apart.
std::string unicodeLowercased(std::string_view text);
// The canonical decomposition (NFD) of UTF-8 text, or nothing when the text is not
// well-formed UTF-8 and so has no canonical form.
std::optional<std::string> canonicallyDecomposed(std::string_view text);

// A set of white-space characters: some ASCII ones and chosen groups of Unicode's beyond
// ASCII. The named sets below are the ones our formats and inputs call for; where two
// differ, they differ on purpose.
struct WhiteSpaceSet {
    enum Group : unsigned {
        // Unicode's space separators beyond ASCII (general category Zs): U+00A0, U+1680,
        // U+2000 to U+200A, U+202F, U+205F and U+3000.
        spaceSeparators = 1u << 0,
        nextLine = 1u << 1,                    // U+0085
        lineAndParagraphSeparators = 1u << 2,  // U+2028, U+2029
        byteOrderMark = 1u << 3,               // U+FEFF
    };

    std::string_view ascii;
    unsigned beyondAscii = 0;

    constexpr bool contains(char32_t codePoint) const {
        if (codePoint < 0x80) return ascii.find(static_cast<char>(codePoint)) != std::string_view::npos;
        switch (codePoint) {
            case 0x85: return (beyondAscii & nextLine) != 0;
            case 0x2028:
            case 0x2029: return (beyondAscii & lineAndParagraphSeparators) != 0;
            case 0xFEFF: return (beyondAscii & byteOrderMark) != 0;
            case 0xA0:
            case 0x1680:
            case 0x202F:
            case 0x205F:
            case 0x3000: return (beyondAscii & spaceSeparators) != 0;
            default: return codePoint >= 0x2000 && codePoint <= 0x200A && (beyondAscii & spaceSeparators) != 0;
        }
    }
    // For a byte of UTF-8 text: only an ASCII byte can be a member by itself.
    constexpr bool containsByte(char byte) const {
        return static_cast<unsigned char>(byte) < 0x80 && ascii.find(byte) != std::string_view::npos;
    }
    // A byte is no code point: a byte 0x85 is no NEL. Say which is meant.
    bool contains(char) const = delete;
    bool contains(unsigned char) const = delete;
};

inline constexpr WhiteSpaceSet kSpacesAndTabs{" \t"};
// C's isspace in the "C" locale.
inline constexpr WhiteSpaceSet kAsciiWhiteSpace{" \t\n\v\f\r"};
// JSON's own four (RFC 8259).
inline constexpr WhiteSpaceSet kJsonWhiteSpace{" \t\n\r"};
// Space within a line: tab and every space separator.
inline constexpr WhiteSpaceSet kUnicodeHorizontalSpace{" \t", WhiteSpaceSet::spaceSeparators};
// Line breaks: LF, VT, FF, CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
inline constexpr WhiteSpaceSet kUnicodeLineBreaks{"\n\v\f\r",
                                                  WhiteSpaceSet::nextLine | WhiteSpaceSet::lineAndParagraphSeparators};
// Unicode's White_Space property: horizontal space and line breaks together, what text a
// person typed or pasted is trimmed of.
inline constexpr WhiteSpaceSet kUnicodeWhiteSpace{" \t\n\v\f\r", WhiteSpaceSet::spaceSeparators |
                                                                     WhiteSpaceSet::nextLine |
                                                                     WhiteSpaceSet::lineAndParagraphSeparators};
// JSON5's: like Unicode's, but without NEL and with the byte-order mark, which JSON5
// counts as white space anywhere.
inline constexpr WhiteSpaceSet kJson5WhiteSpace{" \t\n\v\f\r", WhiteSpaceSet::spaceSeparators |
                                                                   WhiteSpaceSet::lineAndParagraphSeparators |
                                                                   WhiteSpaceSet::byteOrderMark};

// `text` without the members of `set` at its start, end or both. The text is read as
// UTF-8; an ill-formed byte is no white space, so trimming stops at it.
std::string_view trimmedStart(std::string_view text, const WhiteSpaceSet& set);
std::string_view trimmedEnd(std::string_view text, const WhiteSpaceSet& set);
std::string_view trimmed(std::string_view text, const WhiteSpaceSet& set);

}  // namespace vorlith::platform
