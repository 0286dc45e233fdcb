/*
 * Computes the value of an #if or #elif line as a signed 64-bit integer. `evaluate` turns each
 * `defined` test into a 1 or 0 token, lets the expander replace macros, then hands the result to a
 * parser of its own. `parseExpression` and `parseUnary` call each other over one shared cursor,
 * `index_`, and one recursion counter, `depth_`, while `number` and `apply` keep no state.
 * `parseExpression` stops at the first token it cannot use, so its caller has to check what is
 * left. Errors found here are thrown as WEShaderError.
 */
#include "core/shader/WEConditionParser.h"

#include "core/shader/WEMacroExpander.h"
#include "core/shader/WEShaderError.h"
#include "platform/base/Text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace vorlith {

// Holds one recursion level for as long as a parse function's stack frame lives, and gives it back
// when an exception unwinds too.
class WEConditionParser::DepthGuard {
public:
    explicit DepthGuard(WEConditionParser& parser) : parser_(parser) {
        // A constructor that throws gets no destructor call, so the increment is undone by hand
        // before the throw. With a limit of 256 the 256th live guard passes and the 257th fails.
        if (++parser_.depth_ > parser_.maxDepth_) {
            --parser_.depth_;
            throw WEShaderError("#if expression nested too deeply");
        }
    }
    ~DepthGuard() { --parser_.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    WEConditionParser& parser_;
};

// The levels start at 1 so that 0 can mean "not a two-operand operator". That 0 is what makes
// `parseExpression` stop at ")" and ":".
int WEConditionParser::precedence(std::string_view op) {
    static constexpr std::array<std::pair<std::string_view, int>, 18> table{{
        {"||", 1},
        {"&&", 2},
        {"|", 3},
        {"^", 4},
        {"&", 5},
        {"==", 6},
        {"!=", 6},
        {"<", 7},
        {">", 7},
        {"<=", 7},
        {">=", 7},
        {"<<", 8},
        {">>", 8},
        {"+", 9},
        {"-", 9},
        {"*", 10},
        {"/", 10},
        {"%", 10},
    }};
    for (const auto& [text, strength] : table) {
        if (text == op) return strength;
    }
    return 0;
}

// Folds operators that bind more strongly than `minimum` into `left`. In 1 + 2 * 3 the operand
// after + is parsed with minimum 9, so * (10) is taken inside it and the sum is 1 + 6.
std::int64_t WEConditionParser::parseExpression(int minimum) {
    DepthGuard guard(*this);
    std::int64_t left = parseUnary();
    while (index_ < tokens_.size() && tokens_[index_].kind == WEToken::Kind::punctuator) {
        const std::string& op = tokens_[index_].text;
        // The conditional binds weakest, so it is accepted only at minimum 0. In 1 || 0 ? 2 : 3
        // the operand parse after || runs at minimum 1 and leaves the ? alone, which makes the
        // whole 1 || 0 the condition.
        if (op == "?" && minimum == 0) {
            ++index_;
            const std::int64_t middle = parseExpression(0);
            if (index_ >= tokens_.size() || !tokens_[index_].isPunctuator(":")) {
                throw WEShaderError("#if: ? without :");
            }
            // The last branch is also read at minimum 0, so a further conditional nests in it: 0 ?
            // 2 : 0 ? 4 : 5 groups as 0 ? 2 : (0 ? 4 : 5) and gives 5.
            ++index_;
            // Both branches are computed: an error in the one not chosen still fails.
            const std::int64_t right = parseExpression(0);
            left = left != 0 ? middle : right;
            continue;
        }
        const int strength = precedence(op);
        // Stopping on equal strength groups to the left. In 10 - 4 - 3 the recursive call returns
        // 4 at the second minus, so the result is (10 - 4) - 3 = 3.
        if (strength == 0 || strength <= minimum) break;
        const std::string operatorText = op;
        ++index_;
        const std::int64_t right = parseExpression(strength);
        left = apply(operatorText, left, right);
    }
    return left;
}

// Prefix operators recurse into this method and not into `parseExpression`, so they bind tighter
// than two-operand ones: -1 >> 1 is (-1) >> 1.
std::int64_t WEConditionParser::parseUnary() {
    DepthGuard guard(*this);
    if (index_ >= tokens_.size()) throw WEShaderError("#if: expression ends early");
    const WEToken& token = tokens_[index_];
    ++index_;
    switch (token.kind) {
        case WEToken::Kind::identifier:
            // A name left after expansion counts as 0, "true" included. Followed by "(" it is an
            // error, since a 0 there would hide a call to an undefined macro.
            if (index_ < tokens_.size() && tokens_[index_].isPunctuator("(")) {
                throw WEShaderError("#if: " + token.text + "( is not a macro");
            }
            return 0;
        case WEToken::Kind::number: return number(token.text);
        case WEToken::Kind::punctuator:
            if (token.text == "(") {
                const std::int64_t value = parseExpression(0);
                if (index_ >= tokens_.size() || !tokens_[index_].isPunctuator(")")) {
                    throw WEShaderError("#if: missing )");
                }
                ++index_;
                return value;
            }
            if (token.text == "!") return parseUnary() == 0 ? 1 : 0;
            // Negating in unsigned arithmetic keeps the smallest value defined: it wraps to
            // itself.
            if (token.text == "-") return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(parseUnary()));
            if (token.text == "+") return parseUnary();
            if (token.text == "~") return ~parseUnary();
            break;
        case WEToken::Kind::string:
        case WEToken::Kind::other: break;
    }
    throw WEShaderError("#if: unexpected " + token.text);
}

namespace {

std::optional<std::int64_t> floatingValue(std::string_view text) {
    while (!text.empty() && (text.front() == 'f' || text.front() == 'h')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == 'f' || text.back() == 'h')) text.remove_suffix(1);
    // The C library's rules: decimal, or hexadecimal after "0x".
    auto format = std::chars_format::general;
    if (text.starts_with("0x")) {
        // `from_chars` does not accept the 0x prefix in hex format. For 0x1.8p3 it reads 1.8p3,
        // which is 1.5 * 8 = 12.
        text.remove_prefix(2);
        format = std::chars_format::hex;
    }
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, format);
    // The whole text has to be consumed: for 1.5.5 parsing stops after 1.5, so the number is
    // refused.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // 9e18 lies just below 2^63, so the cast that follows is in range. 1e19 is refused here.
    if (!std::isfinite(value) || std::fabs(value) >= 9e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(value));
}

std::optional<std::int64_t> integerValue(std::string_view text) {
    while (!text.empty() && (text.back() == 'u' || text.back() == 'l')) text.remove_suffix(1);
    int base = 10;
    if (text.starts_with("0x")) {
        text.remove_prefix(2);
        base = 16;
    } else if (text.size() >= 2 && text.front() == '0') {
        // A lone "0" stays decimal, while "00" becomes octal "0". "08" fails because 8 is no octal
        // digit.
        text.remove_prefix(1);
        base = 8;
    }
    // `from_chars` reads a minus itself, so without this test the remainder of "0x-1" would pass
    // as -1.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Values above the signed maximum are reported as out of range, in hex as well:
    // 0xFFFFFFFFFFFFFFFF is refused and does not become -1.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// An "e" marks a float only outside hex, where it is a digit: 0x1E is 30 but 2e3 is 2000.
// Lowercasing first lets the helpers test for one case only.
std::int64_t WEConditionParser::number(std::string_view text) {
    const std::string lower = platform::asciiLowercased(text);
    const bool floating =
        lower.find('.') != std::string::npos || (!lower.starts_with("0x") && lower.find('e') != std::string::npos);
    const auto value = floating ? floatingValue(lower) : integerValue(lower);
    if (!value) throw WEShaderError("#if: bad number " + std::string(text));
    return *value;
}

// Both operands arrive already computed, so && and || do not short-circuit and 0 && 1 / 0 still
// fails.
std::int64_t WEConditionParser::apply(std::string_view op, std::int64_t left, std::int64_t right) {
    const auto wrapped = [](std::uint64_t value) { return static_cast<std::int64_t>(value); };
    const auto uleft = static_cast<std::uint64_t>(left);
    const auto uright = static_cast<std::uint64_t>(right);
    // The shift count is taken modulo 64 (as two's complement, so -1 shifts by 63).
    const unsigned shift = static_cast<unsigned>(uright & 63U);
    if (op == "||") return (left != 0 || right != 0) ? 1 : 0;
    if (op == "&&") return (left != 0 && right != 0) ? 1 : 0;
    if (op == "|") return left | right;
    if (op == "^") return left ^ right;
    if (op == "&") return left & right;
    if (op == "==") return left == right ? 1 : 0;
    if (op == "!=") return left != right ? 1 : 0;
    if (op == "<") return left < right ? 1 : 0;
    if (op == ">") return left > right ? 1 : 0;
    if (op == "<=") return left <= right ? 1 : 0;
    if (op == ">=") return left >= right ? 1 : 0;
    if (op == "<<") return wrapped(uleft << shift);
    if (op == ">>") return left >> shift;  // arithmetic: C++20 defines it as sign-filling
    if (op == "+") return wrapped(uleft + uright);
    if (op == "-") return wrapped(uleft - uright);
    if (op == "*") return wrapped(uleft * uright);
    if (op == "/" || op == "%") {
        if (right == 0) throw WEShaderError("#if: division by zero");
        // This quotient, 2^63, does not fit and the division would be undefined. The result wraps
        // like the other operators: the quotient is `left` again and the remainder 0.
        if (left == std::numeric_limits<std::int64_t>::min() && right == -1) {
            return op == "/" ? left : 0;
        }
        return op == "/" ? left / right : left % right;
    }
    throw WEShaderError("#if: unknown operator " + std::string(op));
}

std::int64_t WEConditionParser::evaluate(std::span<const WEToken> operands, WEMacroExpander& expander,
                                         std::int64_t maxExpressionDepth) {
    // `defined` is replaced before expansion, so a tested name is never expanded.
    std::vector<WEToken> replaced;
    replaced.reserve(operands.size());
    for (std::size_t index = 0; index < operands.size(); ++index) {
        const WEToken& token = operands[index];
        // Since this loop runs before expansion, a `defined` that comes out of a macro body is not
        // seen here and ends up as an ordinary name worth 0.
        if (token.text != "defined") {
            replaced.push_back(token);
            continue;
        }
        ++index;
        if (index >= operands.size()) throw WEShaderError("defined without a name");
        const bool parenthesised = operands[index].isPunctuator("(");
        if (parenthesised) {
            ++index;
            if (index >= operands.size()) throw WEShaderError("defined without a name");
        }
        if (!operands[index].isIdentifier()) throw WEShaderError("defined without a name");
        const bool isDefined = expander.isDefined(operands[index].text);
        if (parenthesised) {
            ++index;
            if (index >= operands.size() || !operands[index].isPunctuator(")")) {
                throw WEShaderError("defined( without )");
            }
        }
        replaced.push_back(WEToken{.kind = WEToken::Kind::number,
                                   .text = isDefined ? "1" : "0",
                                   .space = WEToken::blank,
                                   .hide = nullptr,
                                   .line = 0});
    }
    WEConditionParser parser(expander.expand(std::move(replaced), 0), maxExpressionDepth);
    const std::int64_t value = parser.parseExpression(0);
    // Tokens the parser did not use make the line invalid: "1 2" yields 1 and then fails on the 2.
    if (!parser.atEnd()) throw WEShaderError("#if: unexpected " + parser.tokens()[parser.index()].text);
    return value;
}

}  // namespace vorlith
