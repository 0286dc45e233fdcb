#pragma once

// Helpers for the translator's tests; included by *Tests.cpp files only.

#include "core/shader/WELexer.h"
#include "core/shader/WEShaderError.h"
#include "core/shader/WEToken.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::testing {

inline std::vector<WEToken> lex(std::string_view text, std::uint8_t firstSpace = WEToken::blank) {
    std::vector<WEToken> tokens;
    WELexer::tokenize(text, firstSpace, tokens);
    return tokens;
}

// The token texts joined by single spaces: "f ( a , b )".
inline std::string texts(const std::vector<WEToken>& tokens) {
    std::string joined;
    for (const auto& token : tokens) {
        if (!joined.empty()) joined.push_back(' ');
        joined += token.text;
    }
    return joined;
}

// The whole message of the WEShaderError `run` raises, or "(no error)".
inline std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const WEShaderError& error) {
        return error.message();
    }
    return "(no error)";
}

}  // namespace vorlith::testing
