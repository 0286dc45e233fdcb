#pragma once

#include "core/shader/WEToken.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// Cuts source bytes into tokens and writes tokens back as text. Comments, directives and
// line splices are handled before the lexer runs; it never fails, and every byte of its
// input ends up in a token or counts as white space.
struct WELexer {
    // Appends the tokens of source[begin, end) to `into`; the first gets `firstSpace`.
    static void tokenize(std::string_view source, std::size_t begin, std::size_t end, std::uint8_t firstSpace,
                         std::vector<WEToken>& into);
    static void tokenize(std::string_view source, std::uint8_t firstSpace, std::vector<WEToken>& into) {
        tokenize(source, 0, source.size(), firstSpace, into);
    }

    // One text that reads back as the same tokens.
    static std::string join(std::span<const WEToken> tokens);

    static bool isPunctuator2(std::string_view text);
    static bool isPunctuator3(std::string_view text);
};

}  // namespace vorlith
