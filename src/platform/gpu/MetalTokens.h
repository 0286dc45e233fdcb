#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::platform::gpu {

struct MetalToken {
    enum class Kind { identifier, number, text, punctuator, attribute, directive };
    Kind kind;
    std::size_t begin;
    std::size_t end;
    std::size_t line;
    std::size_t column;
};

// Metal source split into tokens, for the checks and rewrites the software device makes
// before building a program. Lines are spliced first, as the preprocessor does. Comments
// are dropped, `[[...]]` is one attribute token, and a directive line gives a directive
// token (`#define`) followed by the tokens of its line. `#include <metal_stdlib>` is left
// out. Throws LibraryError with line and column for text a shader has no business with:
// characters outside the source alphabet, raw strings, digraphs, token pasting, and
// directives other than definitions, conditions and that one include.
class MetalTokens {
public:
    explicit MetalTokens(std::string_view source);

    const std::string& text() const { return text_; }
    const std::vector<MetalToken>& tokens() const { return tokens_; }
    std::size_t size() const { return tokens_.size(); }
    const MetalToken& operator[](std::size_t index) const { return tokens_[index]; }
    std::string_view textOf(std::size_t index) const;

    bool isPunctuator(std::size_t index, std::string_view text) const;
    bool isIdentifier(std::size_t index) const;
    bool isIdentifier(std::size_t index, std::string_view text) const;
    bool isKind(std::size_t index, MetalToken::Kind kind) const;
    // The bracket closing the one at `open` ( `(`, `[`, `{` or `<` ), counting only that kind.
    std::size_t matching(std::size_t open) const;

    [[noreturn]] void fail(std::size_t index, const std::string& message) const;
    [[noreturn]] void failAt(std::size_t line, std::size_t column, const std::string& message) const;

private:
    void tokenize();
    void advanceTo(std::size_t end);
    void push(MetalToken::Kind kind, std::size_t end);
    void quoted(char quote);
    void directive();

    std::string text_;
    std::vector<MetalToken> tokens_;
    std::size_t position_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 1;
    bool inDirective_ = false;
};

}  // namespace vorlith::platform::gpu
