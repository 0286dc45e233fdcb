/*
 * Turns the tokens of a function body into statement and expression trees by recursive descent,
 * with index_ as the cursor over tokens_. parseBody() takes the outer braces and statement() picks
 * a routine from the next tokens. Expressions descend from expression() through assignment,
 * ternary, binary, unary and postfix to primary, from the loosest binding to the tightest. Type
 * names, some of them found in context_, tell declarations and casts from plain expressions.
 * depth_ counts nesting, and passing maxDepth throws a WEShaderError just as a syntax error does,
 * which ends the parse.
 */
#include "core/shader/WEBodyParser.h"

#include "core/shader/WEShaderTextureKind.h"
#include "core/shader/WEShaderType.h"
#include "platform/base/Text.h"

#include <array>
#include <utility>

namespace vorlith {
namespace {

// These words are dropped in front of a declaration and leave no trace in the tree, unlike
// "const", which is recorded.
constexpr std::array<std::string_view, 6> skippedQualifiers{"highp", "mediump", "lowp", "precise", "static", "inline"};
// A "[" at the start of a statement counts as an attribute only if one of these words follows it.
constexpr std::array<std::string_view, 8> hlslAttributes{
    "unroll", "loop", "branch", "flatten", "fastopt", "allow_uav_condition", "call", "forcecase"};
constexpr std::array<std::string_view, 11> assignments{
    "=", "+=", "-=", "*=", "/=", "%=", "<<=", ">>=", "&=", "^=", "|="};
constexpr std::array<std::string_view, 6> prefixOperators{"-", "+", "!", "~", "++", "--"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view word) {
    for (const auto member : set) {
        if (member == word) return true;
    }
    return false;
}

// A higher number binds tighter, and 0 means "not a binary operator". Assignments, "?", "," and
// closing brackets are absent from the table, so they get 0 and end the loop in binary().
int binaryPrecedence(std::string_view op) {
    static constexpr std::array<std::pair<std::string_view, int>, 19> table{{
        {"||", 1}, {"^^", 2}, {"&&", 3}, {"|", 4},  {"^", 5},  {"&", 6},  {"==", 7}, {"!=", 7}, {"<", 8},  {">", 8},
        {"<=", 8}, {">=", 8}, {"<<", 9}, {">>", 9}, {"+", 10}, {"-", 10}, {"*", 11}, {"/", 11}, {"%", 11},
    }};
    for (const auto& [text, strength] : table) {
        if (text == op) return strength;
    }
    return 0;
}

// Sets only kind, text and operands. Nodes that also carry a literal type or the type-name mark
// are built by hand where they are needed.
WEExprPtr make(WEExpr::Kind kind, std::string text, std::vector<WEExprPtr> operands) {
    auto expr = std::make_shared<WEExpr>();
    expr->kind = kind;
    expr->text = std::move(text);
    expr->operands = std::move(operands);
    return expr;
}

WEStmtPtr makeStatement(WEStmt&& statement) { return std::make_shared<const WEStmt>(std::move(statement)); }

}  // namespace

// Counts one level for the step that holds it, plus the levels `bump` adds inside that
// step; all of them are given back when the step returns.
class WEBodyParser::Depth {
public:
    // saved_ is read before bump() raises the count. If bump() throws, the destructor does not
    // run, and none is needed since depth_ has not changed yet.
    explicit Depth(WEBodyParser& parser) : parser_(parser), saved_(parser.depth_) { parser_.bump(); }
    ~Depth() { parser_.depth_ = saved_; }
    // A copy would write saved_ back a second time, possibly after other levels had been counted.
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;

private:
    WEBodyParser& parser_;
    std::int64_t saved_;
};

bool WEBodyParser::isSkippedQualifier(std::string_view word) { return contains(skippedQualifiers, word); }

// The limit is tested before the increment, so depth_ can reach maxDepth but not pass it. Besides
// recursive calls, loops that wrap a node around the previous one call this too: they use no extra
// stack here, but the tree they build gets one level deeper per turn, and walking or destroying it
// recurses.
void WEBodyParser::bump() {
    if (depth_ + 1 > maxDepth) throw WEShaderError("expression nested too deeply");
    ++depth_;
}

// Quotes up to six tokens from the current position, joined by single spaces, so call it before
// index_ moves past the offending token. At the end of the input nothing follows "near".
WEShaderError WEBodyParser::error(const std::string& message) const {
    std::string text = message + " near ";
    for (std::size_t position = index_; position < tokens_.size() && position < index_ + 6; ++position) {
        if (position != index_) text.push_back(' ');
        text += tokens_[position].text;
    }
    return WEShaderError(text);
}

void WEBodyParser::expect(std::string_view punctuator) {
    if (!at(punctuator)) throw error("expected " + std::string(punctuator));
    ++index_;
}

// Takes any identifier token, keywords and type names included; telling them apart is up to the
// caller.
std::string WEBodyParser::identifier() {
    if (index_ >= tokens_.size() || !tokens_[index_].isIdentifier()) throw error("expected a name");
    return tokens_[index_++].text;
}

// Knows the built-in numeric and texture names, the structures of context_ and "void". A structure
// missing from context_ would make its declarations parse as expressions, and the second name
// would then fail at the expected ";".
bool WEBodyParser::isTypeName(const std::string& name) const {
    return WEShaderType::parse(name).has_value() || parseTextureKind(name).has_value() ||
           context_.structs.contains(name) || name == "void";
}

// The tokens must include the outer braces and end right at the closing one.
std::vector<WEStmtPtr> WEBodyParser::parseBody() {
    expect("{");
    std::vector<WEStmtPtr> statements = statementsUntilBrace();
    if (index_ < tokens_.size()) throw error("tokens after the function body");
    return statements;
}

// Statements up to and past the closing brace of the block whose "{" was just consumed.
std::vector<WEStmtPtr> WEBodyParser::statementsUntilBrace() {
    std::vector<WEStmtPtr> statements;
    while (!at("}")) {
        if (atEnd()) throw error("missing }");
        statements.push_back(statement());
    }
    ++index_;
    return statements;
}

// Keywords are tested before isDeclarationStart(), and an expression is the fallback. The Depth
// covers the whole statement, so nested blocks, chains of "else if" and repeated attributes all
// add up towards the limit.
WEStmtPtr WEBodyParser::statement() {
    Depth depth(*this);
    if (atEnd()) throw error("expected a statement");
    if (at("{")) return compoundStatement();
    if (at(";")) return emptyStatement();
    if (atHlslAttribute()) return attributedStatement();
    if (tokens_[index_].isIdentifier()) {
        const std::string& word = tokens_[index_].text;
        if (word == "if") return ifStatement();
        if (word == "for") return forStatement();
        if (word == "while") return whileStatement();
        if (word == "do") return doWhileStatement();
        if (word == "switch") return switchStatement();
        if (word == "return" || word == "break" || word == "continue" || word == "discard") return jumpStatement();
    }
    if (isDeclarationStart()) return declaration();
    return expressionStatement();
}

WEStmtPtr WEBodyParser::compoundStatement() {
    expect("{");
    WEStmt result;
    result.kind = WEStmt::Kind::block;
    result.statements = statementsUntilBrace();
    return makeStatement(std::move(result));
}

WEStmtPtr WEBodyParser::emptyStatement() {
    expect(";");
    WEStmt result;
    result.kind = WEStmt::Kind::empty;
    return makeStatement(std::move(result));
}

bool WEBodyParser::atHlslAttribute() const {
    return at("[") && index_ + 1 < tokens_.size() && tokens_[index_ + 1].isIdentifier() &&
           contains(hlslAttributes, tokens_[index_ + 1].text);
}

// "[unroll]", "[loop(8)]" and the like only advise the compiler; the statement they stand
// before is kept alone.
WEStmtPtr WEBodyParser::attributedStatement() {
    // Skips "[" and the attribute's name, which atHlslAttribute() has already checked. Arguments
    // are skipped unparsed, so "[loop(8)]" leaves the cursor on "]".
    index_ += 2;
    if (at("(")) index_ = skipBalanced(index_);
    expect("]");
    return statement();
}

// The "(" expression ")" after "if", "while" and "switch" and before the ";" of do-while.
WEExprPtr WEBodyParser::parenthesizedExpression() {
    expect("(");
    WEExprPtr inside = expression();
    expect(")");
    return inside;
}

WEStmtPtr WEBodyParser::ifStatement() {
    ++index_;
    WEStmt result;
    result.kind = WEStmt::Kind::ifElse;
    result.expression = parenthesizedExpression();
    result.body = statement();
    // An "else" goes to the nearest "if", because the inner statement has been read in full by
    // now: in "if (a) if (b) x; else y;" the inner "if" takes it.
    if (atText("else")) {
        ++index_;
        result.elseBody = statement();
    }
    return makeStatement(std::move(result));
}

WEStmtPtr WEBodyParser::forStatement() {
    ++index_;
    expect("(");
    WEStmt result;
    result.kind = WEStmt::Kind::forLoop;
    // The init part consumes its own ";", so the condition follows directly and only the second
    // ";" is expected here. In "for (;;)" init, condition and step all stay null.
    result.init = forInitStatement();
    if (!at(";")) result.expression = expression();
    expect(";");
    if (!at(")")) result.step = expression();
    expect(")");
    result.body = statement();
    return makeStatement(std::move(result));
}

// A declaration, an expression statement or nothing, up to and past its ";".
WEStmtPtr WEBodyParser::forInitStatement() {
    if (at(";")) {
        ++index_;
        return nullptr;
    }
    if (isDeclarationStart()) return declaration();
    return expressionStatement();
}

WEStmtPtr WEBodyParser::whileStatement() {
    ++index_;
    WEStmt result;
    result.kind = WEStmt::Kind::whileLoop;
    result.expression = parenthesizedExpression();
    result.body = statement();
    return makeStatement(std::move(result));
}

WEStmtPtr WEBodyParser::doWhileStatement() {
    ++index_;
    WEStmt result;
    result.kind = WEStmt::Kind::doWhile;
    result.body = statement();
    if (!atText("while")) throw error("expected while");
    ++index_;
    result.expression = parenthesizedExpression();
    expect(";");
    return makeStatement(std::move(result));
}

// The body's labels are statements of their own, in order among the others.
WEStmtPtr WEBodyParser::switchStatement() {
    ++index_;
    WEStmt result;
    result.kind = WEStmt::Kind::switchCase;
    result.expression = parenthesizedExpression();
    expect("{");
    while (!at("}")) {
        if (atEnd()) throw error("missing }");
        // Labels and statements go into one flat list, so a "case" does not own what follows it
        // and falling through is simply the order of the list.
        result.statements.push_back(atText("case") || atText("default") ? caseLabel() : statement());
    }
    ++index_;
    return makeStatement(std::move(result));
}

// The caller has already seen "case" or "default", so the token is taken unchecked. A null
// expression marks "default".
WEStmtPtr WEBodyParser::caseLabel() {
    WEStmt label;
    label.kind = WEStmt::Kind::label;
    if (tokens_[index_++].text == "case") label.expression = expression();
    expect(":");
    return makeStatement(std::move(label));
}

WEStmtPtr WEBodyParser::jumpStatement() {
    WEStmt result;
    result.kind = WEStmt::Kind::jump;
    // The word itself tells the jumps apart later. A bare "return;" leaves the expression null.
    result.text = tokens_[index_++].text;
    if (result.text == "return" && !at(";")) result.expression = expression();
    expect(";");
    return makeStatement(std::move(result));
}

WEStmtPtr WEBodyParser::expressionStatement() {
    WEStmt result;
    result.kind = WEStmt::Kind::expression;
    result.expression = expression();
    expect(";");
    return makeStatement(std::move(result));
}

// Looks ahead without moving index_. After any qualifiers it wants a type name followed directly
// by another identifier: "float3 v" is a declaration, while "float3(1.0)" and "float[2](a, b)" are
// expressions.
bool WEBodyParser::isDeclarationStart() const {
    std::size_t position = index_;
    while (position < tokens_.size() && tokens_[position].isIdentifier() &&
           (tokens_[position].text == "const" || isSkippedQualifier(tokens_[position].text))) {
        ++position;
    }
    if (position >= tokens_.size() || !tokens_[position].isIdentifier() || !isTypeName(tokens_[position].text)) {
        return false;
    }
    return position + 1 < tokens_.size() && tokens_[position + 1].isIdentifier();
}

// One type serves all the declarators, while an array size and an initializer belong to a single
// one: in "float a[2], b = 1.0" only a is an array. The final ";" is consumed here, which
// forInitStatement() depends on.
WEStmtPtr WEBodyParser::declaration() {
    WEStmt result;
    result.kind = WEStmt::Kind::declaration;
    while (index_ < tokens_.size() && tokens_[index_].isIdentifier() &&
           (tokens_[index_].text == "const" || isSkippedQualifier(tokens_[index_].text))) {
        if (tokens_[index_].text == "const") result.isConst = true;
        ++index_;
    }
    result.text = identifier();
    bool first = true;
    while (first || at(",")) {
        if (!first) ++index_;
        first = false;
        WEDeclarator declarator;
        declarator.name = identifier();
        if (at("[")) {
            ++index_;
            // Empty brackets give a null size expression. Sizes and initializers are read with
            // assignment(), not expression(), because a comma here starts the next declarator.
            declarator.arraySize = at("]") ? WEExprPtr() : assignment();
            expect("]");
        }
        if (at("=")) {
            ++index_;
            declarator.initializer = at("{") ? initializerList() : assignment();
        }
        result.declarators.push_back(std::move(declarator));
    }
    expect(";");
    return makeStatement(std::move(result));
}

// Commas group to the left: "a, b, c" becomes ((a, b), c). The level counted per comma is given
// back at the end, so one long list does not use up depth for the code after it.
WEExprPtr WEBodyParser::expression() {
    const std::int64_t saved = depth_;
    WEExprPtr left = assignment();
    while (at(",")) {
        ++index_;
        bump();
        WEExprPtr right = assignment();
        left = make(WEExpr::Kind::comma, "", {std::move(left), std::move(right)});
    }
    depth_ = saved;
    return left;
}

WEExprPtr WEBodyParser::assignment() {
    Depth depth(*this);
    WEExprPtr target = ternary();
    if (index_ < tokens_.size() && tokens_[index_].kind == WEToken::Kind::punctuator &&
        contains(assignments, tokens_[index_].text)) {
        std::string op = tokens_[index_++].text;
        // Calling itself for the value makes assignments group to the right: "a = b = c" stores c
        // into b first. Having read the target with ternary(), the routine leaves commas to its
        // caller.
        WEExprPtr value = assignment();
        return make(WEExpr::Kind::assign, std::move(op), {std::move(target), std::move(value)});
    }
    return target;
}

// The middle part is a full expression since "?" and ":" enclose it. The last part is an
// assignment(), which can hold another ternary, so "a ? b : c ? d : e" reads as a ? b : (c ? d :
// e).
WEExprPtr WEBodyParser::ternary() {
    WEExprPtr condition = binary(1);
    if (!at("?")) return condition;
    ++index_;
    WEExprPtr then = expression();
    expect(":");
    WEExprPtr otherwise = assignment();
    return make(WEExpr::Kind::ternary, "", {std::move(condition), std::move(then), std::move(otherwise)});
}

// Precedence climbing: reads an operand, then takes operators of at least the minimum strength.
// For "a + b * c", binary(1) reads a and "+" (10) and calls binary(11), which takes "b * c" whole
// before returning.
WEExprPtr WEBodyParser::binary(int minimum) {
    Depth depth(*this);
    WEExprPtr left = unary();
    while (index_ < tokens_.size()) {
        const WEToken& token = tokens_[index_];
        std::string op;
        std::size_t width = 1;
        if (token.kind == WEToken::Kind::punctuator) {
            op = token.text;
            // A logical xor may arrive as two "^" tokens. They count as one operator only if no
            // space separates them, and width then steps over both. Otherwise the first is a
            // bitwise xor, and the second fails as the start of an operand.
            if (op == "^" && index_ + 1 < tokens_.size() && tokens_[index_ + 1].isPunctuator("^") &&
                tokens_[index_ + 1].space == WEToken::noSpace) {
                op = "^^";
                width = 2;
            }
        } else if (token.text == "^^") {
            op = "^^";
        } else {
            break;
        }
        const int strength = binaryPrecedence(op);
        if (strength == 0 || strength < minimum) break;
        index_ += width;
        bump();
        // Asking for one strength more keeps equal operators grouped to the left. In "a - b - c"
        // the inner call returns just b, since 10 is below 11, and this loop then builds (a - b) -
        // c.
        WEExprPtr right = binary(strength + 1);
        left = make(WEExpr::Kind::binary, std::move(op), {std::move(left), std::move(right)});
    }
    return left;
}

// Prefix operators and casts take a unary() operand, so they bind tighter than binary operators
// and looser than suffixes: "-a.x" negates a.x, and "(int)f * 2" casts f alone.
WEExprPtr WEBodyParser::unary() {
    Depth depth(*this);
    if (atEnd()) throw error("expected an expression");
    const WEToken& token = tokens_[index_];
    if (token.kind == WEToken::Kind::punctuator && contains(prefixOperators, token.text)) {
        std::string op = token.text;
        ++index_;
        WEExprPtr operand = unary();
        return make(WEExpr::Kind::prefix, std::move(op), {std::move(operand)});
    }
    if (token.isPunctuator("(") && index_ + 3 < tokens_.size() && tokens_[index_ + 1].isIdentifier() &&
        isTypeName(tokens_[index_ + 1].text) && tokens_[index_ + 2].isPunctuator(")")) {
        const WEToken& after = tokens_[index_ + 3];
        // A type name in parentheses is a cast only if an operand can start right after it: a
        // name, a number, or one of these five punctuators. Otherwise the parentheses are read by
        // postfix() as an ordinary group.
        const bool allowed = after.kind != WEToken::Kind::punctuator || after.text == "(" || after.text == "-" ||
                             after.text == "+" || after.text == "!" || after.text == "~";
        if (allowed) {
            std::string typeName = tokens_[index_ + 1].text;
            index_ += 3;
            WEExprPtr operand = unary();
            return make(WEExpr::Kind::cast, std::move(typeName), {std::move(operand)});
        }
    }
    return postfix();
}

// Wraps the result so far in one node per suffix, so "a.b[i]" is an index node around a member
// node. The depth is saved by hand since the levels come from the loop, and they are given back
// once the chain ends.
WEExprPtr WEBodyParser::postfix() {
    const std::int64_t saved = depth_;
    WEExprPtr result = primary();
    while (index_ < tokens_.size()) {
        if (at("[")) {
            ++index_;
            bump();
            WEExprPtr subscript = expression();
            expect("]");
            result = make(WEExpr::Kind::index, "", {std::move(result), std::move(subscript)});
        } else if (at(".")) {
            ++index_;
            bump();
            if (atEnd() || !tokens_[index_].isIdentifier()) throw error("expected a name");
            std::string name = tokens_[index_].text;
            // Only "length" with empty parentheses becomes a length node, and three tokens are
            // stepped over at once. Without the parentheses it stays an ordinary member name.
            if (name == "length" && index_ + 2 < tokens_.size() && tokens_[index_ + 1].isPunctuator("(") &&
                tokens_[index_ + 2].isPunctuator(")")) {
                index_ += 3;
                result = make(WEExpr::Kind::length, "", {std::move(result)});
            } else {
                ++index_;
                result = make(WEExpr::Kind::member, std::move(name), {std::move(result)});
            }
        } else if (at("++") || at("--")) {
            std::string op = tokens_[index_++].text;
            bump();
            result = make(WEExpr::Kind::postfix, std::move(op), {std::move(result)});
        } else {
            break;
        }
    }
    depth_ = saved;
    return result;
}

WEExprPtr WEBodyParser::primary() {
    if (atEnd()) throw error("expected an expression");
    const WEToken& token = tokens_[index_];
    if (token.isIdentifier()) {
        // The lexer delivers "true" and "false" as identifiers, so they must be caught before the
        // name handling below.
        if (token.text == "true" || token.text == "false") {
            ++index_;
            auto literal = std::make_shared<WEExpr>();
            literal->kind = WEExpr::Kind::literal;
            literal->text = token.text;
            literal->literalType = WEGType::makeNumeric(WEShaderType::Scalar::bool_, 1, 1);
            return literal;
        }
        std::string name = token.text;
        ++index_;
        // Recognizes an array constructor such as "float[3](a, b, c)", where "(" must follow the
        // first "]". The node keeps the element type name and the arguments. If the "(" is not
        // there, the cursor has not moved and the name is handled as usual.
        if (at("[") && isTypeName(name)) {
            std::size_t close = index_ + 1;
            while (close < tokens_.size() && !tokens_[close].isPunctuator("]")) ++close;
            if (close + 1 < tokens_.size() && tokens_[close + 1].isPunctuator("(")) {
                index_ = close + 1;
                auto list = std::make_shared<WEExpr>();
                list->kind = WEExpr::Kind::list;
                list->text = std::move(name);
                list->hasTypeName = true;
                list->operands = arguments();
                return list;
            }
        }
        // Constructors such as "float3(1.0)" become call nodes as well; whether the name is a type
        // or a function is not settled here.
        if (at("(")) return make(WEExpr::Kind::call, std::move(name), arguments());
        return make(WEExpr::Kind::name, std::move(name), {});
    }
    if (token.kind == WEToken::Kind::number) {
        ++index_;
        auto literal = std::make_shared<WEExpr>();
        literal->kind = WEExpr::Kind::literal;
        literal->text = token.text;
        literal->literalType = literalType(token.text);
        return literal;
    }
    if (token.isPunctuator("(")) {
        ++index_;
        WEExprPtr inner = expression();
        expect(")");
        // Parentheses keep a node of their own, so whoever walks the tree can still tell "(a +
        // b).x" from a plain operand.
        return make(WEExpr::Kind::paren, "", {std::move(inner)});
    }
    if (token.isPunctuator("{")) return initializerList();
    throw error("unexpected " + token.text);
}

// Both "()" and "(void)" give an empty list. Items are read with assignment() so that commas
// separate them, and a trailing comma throws, as ")" cannot start an operand.
std::vector<WEExprPtr> WEBodyParser::arguments() {
    expect("(");
    std::vector<WEExprPtr> items;
    if (at(")")) {
        ++index_;
        return items;
    }
    if (atText("void") && index_ + 1 < tokens_.size() && tokens_[index_ + 1].isPunctuator(")")) {
        index_ += 2;
        return items;
    }
    items.push_back(assignment());
    while (at(",")) {
        ++index_;
        items.push_back(assignment());
    }
    expect(")");
    return items;
}

// Lists may nest, as in "{{1, 2}, {3, 4}}", and the Depth bounds that recursion. Since the loop
// tests for "}" again after a comma, "{1.0, 2.0,}" is accepted and holds two items.
WEExprPtr WEBodyParser::initializerList() {
    Depth depth(*this);
    expect("{");
    auto list = std::make_shared<WEExpr>();
    list->kind = WEExpr::Kind::list;
    while (!at("}")) {
        list->operands.push_back(at("{") ? initializerList() : assignment());
        if (at(",")) {
            ++index_;
        } else {
            break;
        }
    }
    expect("}");
    return list;
}

// Expects "from" to be the index of a "(" and returns the index just past its partner: in
// "[loop(8)]", starting at 2 gives 5. Running out of tokens throws.
std::size_t WEBodyParser::skipBalanced(std::size_t from) const {
    std::int64_t level = 0;
    for (std::size_t position = from; position < tokens_.size(); ++position) {
        if (tokens_[position].isPunctuator("(")) {
            ++level;
        } else if (tokens_[position].isPunctuator(")")) {
            if (--level == 0) return position + 1;
        }
    }
    throw WEShaderError("unbalanced parentheses");
}

// Hexadecimal is ruled out first because its digits include "e" and "f": "0x1F" would otherwise
// pass for a float. So "2f" and "1e3" are float, "2.0h" is half, "7u" is uint and "0x1F" is int.
WEGType WEBodyParser::literalType(std::string_view text) {
    const std::string lower = platform::asciiLowercased(text);
    using Scalar = WEShaderType::Scalar;
    const bool hex = lower.starts_with("0x");
    if (!hex &&
        (lower.find('.') != std::string::npos || lower.find('e') != std::string::npos || lower.ends_with("f"))) {
        return WEGType::makeNumeric(lower.ends_with("h") ? Scalar::half : Scalar::float_, 1, 1);
    }
    return WEGType::makeNumeric(lower.ends_with("u") ? Scalar::uint : Scalar::int_, 1, 1);
}

}  // namespace vorlith
