#pragma once

#include "core/shader/WEToken.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vorlith {

class WEMacroExpander;

// Precedence climbing over 64-bit signed integers: the #if and #elif arithmetic, also used
// for constant array sizes. Recursion is bounded by `maxDepth`; every nested parenthesis
// costs two levels, every prefix operator and every step down the ladder one.
class WEConditionParser {
public:
    WEConditionParser(std::vector<WEToken> tokens, std::int64_t maxDepth)
        : tokens_(std::move(tokens)), maxDepth_(maxDepth) {}

    // `minimum` is 0 for a whole expression. The caller checks `atEnd` afterwards.
    [[nodiscard]] std::int64_t parseExpression(int minimum);

    [[nodiscard]] std::size_t index() const { return index_; }
    [[nodiscard]] bool atEnd() const { return index_ >= tokens_.size(); }
    [[nodiscard]] const std::vector<WEToken>& tokens() const { return tokens_; }

    // The value of a number token's text: integers in bases 8, 10 and 16, floats truncated.
    static std::int64_t number(std::string_view text);
    // One operator of the precedence table; wraps instead of overflowing.
    static std::int64_t apply(std::string_view op, std::int64_t left, std::int64_t right);
    // The binding strength of a two-operand operator, 0 when the text is none.
    static int precedence(std::string_view op);

    // A whole #if or #elif line: `defined` replaced, macros expanded, the value computed.
    static std::int64_t evaluate(std::span<const WEToken> operands, WEMacroExpander& expander,
                                 std::int64_t maxExpressionDepth);

private:
    class DepthGuard;

    std::int64_t parseUnary();

    std::vector<WEToken> tokens_;
    std::int64_t maxDepth_;
    std::size_t index_ = 0;
    std::int64_t depth_ = 0;
};

}  // namespace vorlith
