/*
 * Declares a parser that walks a token list with one cursor, index_, and turns a function body
 * into the shared statement and expression nodes of WEBodySyntax.h. The lookahead helpers are
 * const, so testing for a token leaves the cursor where it is.
 */
#pragma once

#include "core/shader/WEBodySyntax.h"
#include "core/shader/WEShaderError.h"
#include "core/shader/WEToken.h"
#include "core/shader/WETypeContext.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// Recursive descent over GLSL statement syntax with HLSL additions ([unroll], ^^,
// discard). One counter bounds the recursion, so no body can exhaust the worker's stack.
class WEBodyParser {
public:
    // Counts recursion levels, not nesting in the source: one pair of parentheses takes several,
    // so the tests accept 65 nested pairs and reject 66.
    static constexpr std::int64_t maxDepth = 200;

    // Neither argument is copied: the token storage and the context must both outlive the parser.
    WEBodyParser(std::span<const WEToken> tokens, const WETypeContext& context) : tokens_(tokens), context_(context) {}

    // The whole token list must be one braced block.
    [[nodiscard]] std::vector<WEStmtPtr> parseBody();
    [[nodiscard]] WEStmtPtr statement();
    [[nodiscard]] WEExprPtr expression();
    [[nodiscard]] WEExprPtr assignment();
    [[nodiscard]] WEExprPtr initializerList();

    [[nodiscard]] bool atEnd() const { return index_ >= tokens_.size(); }

    static WEGType literalType(std::string_view text);
    // WEBodyRewriter calls this too, without a parser, so a change here also alters which words
    // vanish from token runs that are copied unparsed.
    static bool isSkippedQualifier(std::string_view word);

private:
    class Depth;

    // One function per statement rule, each entered at the rule's first token.
    WEStmtPtr compoundStatement();
    WEStmtPtr emptyStatement();
    bool atHlslAttribute() const;
    WEStmtPtr attributedStatement();
    WEExprPtr parenthesizedExpression();
    WEStmtPtr ifStatement();
    WEStmtPtr forStatement();
    WEStmtPtr forInitStatement();
    WEStmtPtr whileStatement();
    WEStmtPtr doWhileStatement();
    WEStmtPtr switchStatement();
    WEStmtPtr caseLabel();
    WEStmtPtr jumpStatement();
    WEStmtPtr expressionStatement();
    WEStmtPtr declaration();
    bool isDeclarationStart() const;
    bool isTypeName(const std::string& name) const;
    WEExprPtr ternary();
    WEExprPtr binary(int minimum);
    WEExprPtr unary();
    WEExprPtr postfix();
    WEExprPtr primary();
    std::vector<WEExprPtr> arguments();
    std::size_t skipBalanced(std::size_t from) const;
    std::vector<WEStmtPtr> statementsUntilBrace();

    // False past the last token, so callers may test without a bounds check of their own.
    [[nodiscard]] bool at(std::string_view punctuator) const {
        return index_ < tokens_.size() && tokens_[index_].isPunctuator(punctuator);
    }
    // Compares the spelling alone, whatever kind of token it is, unlike at().
    [[nodiscard]] bool atText(std::string_view text) const {
        return index_ < tokens_.size() && tokens_[index_].text == text;
    }
    void expect(std::string_view punctuator);
    std::string identifier();
    void bump();
    [[nodiscard]] WEShaderError error(const std::string& message) const;

    std::span<const WEToken> tokens_;
    const WETypeContext& context_;
    std::size_t index_ = 0;
    std::int64_t depth_ = 0;
};

}  // namespace vorlith
