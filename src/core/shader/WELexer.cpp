/*
 * Turns source bytes into tokens in one forward pass and writes tokens back as text. White space
 * makes no token: it is remembered and stored on the token that follows, where join reads it
 * again. Both directions use the same punctuator tables, the lexer to find the longest match and
 * join to see whether two neighbours would merge, so a new operator belongs in the tables and
 * nowhere else.
 */
#include "core/shader/WELexer.h"

#include "platform/base/Text.h"
#include "platform/base/Utf8.h"

#include <array>
#include <string_view>

namespace vorlith {
namespace {

// Both sets are tiny and constant, so a scan of a constant array serves as the one-time
// built set: no initialisation order or locking to think about.
constexpr std::array<std::string_view, 3> punctuators3{"<<=", ">>=", "..."};
// Tried after the three-character table; the other way round "<<=" would be cut into "<<" and "=".
constexpr std::array<std::string_view, 21> punctuators2{
    "##", "++", "--", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||",
    "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "->", "::"};

// ASCII white space but the line break, which is a token of its own.
constexpr platform::WhiteSpaceSet kBlanks{" \t\v\f\r"};
bool isBlank(unsigned char byte) { return kBlanks.containsByte(static_cast<char>(byte)); }
bool isDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }
bool isLetter(unsigned char byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }
bool isIdentifierStart(unsigned char byte) { return isLetter(byte) || byte == '_'; }
bool isIdentifierContinue(unsigned char byte) { return isIdentifierStart(byte) || isDigit(byte); }

}  // namespace

// Exact matches only, so text of another length simply gives false; needsSeparator relies on this
// when it asks about glued tokens.
bool WELexer::isPunctuator2(std::string_view text) {
    for (const auto candidate : punctuators2) {
        if (candidate == text) return true;
    }
    return false;
}

bool WELexer::isPunctuator3(std::string_view text) {
    for (const auto candidate : punctuators3) {
        if (candidate == text) return true;
    }
    return false;
}

void WELexer::tokenize(std::string_view source, std::size_t begin, std::size_t end, std::uint8_t firstSpace,
                       std::vector<WEToken>& into) {
    // Unsigned, because a plain char may be signed, and then bytes from 0x80 up would be negative
    // and miss the test for them below.
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(source[i]); };
    std::uint8_t pending = firstSpace;
    std::size_t position = begin;
    while (position < end) {
        const unsigned char byte = byteAt(position);
        if (isBlank(byte)) {
            // A blank never replaces a line break: in "x \n y" the y is still marked as starting a
            // line. The same holds for a line break passed in as firstSpace.
            if (pending < WEToken::lineBreak) pending = WEToken::blank;
            ++position;
            continue;
        }
        if (byte == '\n') {
            pending = WEToken::lineBreak;
            ++position;
            continue;
        }
        // Starting one past position means every branch consumes at least a byte, so the loop
        // ends. A byte that fits no branch, such as a NUL, stays a one-byte punctuator.
        std::size_t stop = position + 1;
        WEToken::Kind kind = WEToken::Kind::punctuator;
        if (byte == '"') {
            // A string runs to the closing quote, the end of the line or the end of the range,
            // whichever comes first; the line break stays outside it. A backslash does not escape
            // a quote.
            kind = WEToken::Kind::string;
            while (stop < end && byteAt(stop) != '"' && byteAt(stop) != '\n') ++stop;
            if (stop < end && byteAt(stop) == '"') ++stop;
        } else if (isDigit(byte) || (byte == '.' && position + 1 < end && isDigit(byteAt(position + 1)))) {
            // Deliberately loose, taking letters, digits, dots and a sign after an exponent
            // letter: "1e+5" is one token, "1+5" is three. Whether the number is well formed is
            // not checked.
            kind = WEToken::Kind::number;
            while (stop < end) {
                const unsigned char next = byteAt(stop);
                const unsigned char previous = byteAt(stop - 1);
                const bool exponentSign = (next == '+' || next == '-') &&
                                          (previous == 'e' || previous == 'E' || previous == 'p' || previous == 'P');
                if (!isIdentifierContinue(next) && next != '.' && !exponentSign) break;
                ++stop;
            }
        } else if (isIdentifierStart(byte)) {
            kind = WEToken::Kind::identifier;
            while (stop < end && isIdentifierContinue(byteAt(stop))) ++stop;
        } else if (byte >= 0x80) {
            // Takes the whole run of such bytes, so that a multi-byte character is not split
            // before the UTF-8 repair sees it.
            kind = WEToken::Kind::other;
            while (stop < end && byteAt(stop) >= 0x80) ++stop;
        } else if (end - position >= 3 && isPunctuator3(source.substr(position, 3))) {
            // The length test uses end and not the size of source, as substr alone could reach
            // past the range and take characters that do not belong to it.
            stop = position + 3;
        } else if (end - position >= 2 && isPunctuator2(source.substr(position, 2))) {
            stop = position + 2;
        }
        into.push_back(WEToken{
            .kind = kind,
            .text = platform::repairUtf8(source.substr(position, stop - position)),
            .space = pending,
            .hide = nullptr,
            .line = 0,
        });
        pending = WEToken::noSpace;
        // Advances by source bytes, not by the token's text, which the repair can lengthen: a lone
        // 0xFF becomes three bytes.
        position = stop;
    }
}

namespace {

bool isWordLike(const WEToken& token) {
    return token.kind == WEToken::Kind::identifier || token.kind == WEToken::Kind::number;
}

// Whether `previous` directly followed by `token` would read back as other tokens.
bool needsSeparator(const WEToken& previous, const WEToken& token) {
    // "a" and "b" would merge to "ab", and "1" and "f" to "1f".
    if (isWordLike(token) && isWordLike(previous)) return true;
    if (token.kind == WEToken::Kind::punctuator && previous.kind == WEToken::Kind::punctuator) {
        const std::string glued = previous.text + token.text;
        if (WELexer::isPunctuator2(glued) || WELexer::isPunctuator3(glued)) return true;
        // Glued together these would open a comment, and the text after it would be lost.
        if (previous.text == "/" && (token.text == "/" || token.text == "*")) return true;
    }
    // "1" and "." would read back as "1.", and a sign would join a number ending in an exponent
    // letter. The test does not look at that letter, so "1" and "-" are parted too, which does no
    // harm.
    if (token.kind == WEToken::Kind::punctuator && previous.kind == WEToken::Kind::number &&
        (token.text == "." || token.text == "+" || token.text == "-")) {
        return true;
    }
    return false;
}

}  // namespace

std::string WELexer::join(std::span<const WEToken> tokens) {
    std::string text;
    // A rough guess of four bytes a token, to save reallocations; the text may grow beyond it.
    text.reserve(tokens.size() * 4);
    const WEToken* previous = nullptr;
    for (const auto& token : tokens) {
        // Recorded space is written as it was noted, one character for a whole run of white space.
        // Only tokens with none are checked for merging, and the first token has no neighbour to
        // merge with.
        if (token.space == WEToken::blank) {
            text.push_back(' ');
        } else if (token.space == WEToken::lineBreak) {
            text.push_back('\n');
        } else if (previous != nullptr && needsSeparator(*previous, token)) {
            text.push_back(' ');
        }
        text.append(token.text);
        previous = &token;
    }
    return text;
}

}  // namespace vorlith
