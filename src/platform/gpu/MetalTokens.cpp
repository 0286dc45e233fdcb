/*
 * Turns Metal source into a flat list of tokens in one forward pass made by the constructor. Line
 * splices are removed first, and token offsets, lines and columns all refer to that joined text.
 * The pass keeps a cursor with its line and column, and hands literals and directives to their own
 * helpers, which start at the cursor and leave it after what they consumed. Text that is refused
 * ends the pass with a LibraryError, so a constructed object holds the complete list. The queries
 * afterwards only read that list.
 */
#include "platform/gpu/MetalTokens.h"

#include "platform/gpu/CommandLog.h"
#include "platform/gpu/GpuError.h"

#include <algorithm>
#include <array>
#include <set>

namespace vorlith::platform::gpu {
namespace {

bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Drops a backslash together with the line end after it, either LF or CRLF, so a word broken over
// two lines becomes one token. A backslash followed by anything else is copied.
std::string splice(std::string_view source) {
    std::string out;
    out.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\\' && i + 1 < source.size() && source[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (source[i] == '\\' && i + 2 < source.size() && source[i + 1] == '\r' && source[i + 2] == '\n') {
            i += 2;
            continue;
        }
        out.push_back(source[i]);
    }
    return out;
}

}  // namespace

MetalTokens::MetalTokens(std::string_view source) : text_(splice(source)) { tokenize(); }

// The view points into text_, so it lasts no longer than that string. The index is not checked
// here and must be below size().
std::string_view MetalTokens::textOf(std::size_t index) const {
    const MetalToken& token = tokens_[index];
    return std::string_view(text_).substr(token.begin, token.end - token.begin);
}

// An index past the end answers false, so callers can look ahead from the last token without
// checking the size first.
bool MetalTokens::isKind(std::size_t index, MetalToken::Kind kind) const {
    return index < tokens_.size() && tokens_[index].kind == kind;
}
bool MetalTokens::isPunctuator(std::size_t index, std::string_view text) const {
    return isKind(index, MetalToken::Kind::punctuator) && textOf(index) == text;
}
bool MetalTokens::isIdentifier(std::size_t index) const { return isKind(index, MetalToken::Kind::identifier); }
bool MetalTokens::isIdentifier(std::size_t index, std::string_view text) const {
    return isIdentifier(index) && textOf(index) == text;
}

// The token at open raises the depth to 1 on the first round. For ( a ( b ) ) with open 0 the
// depth goes 1, 2, 1, 0 and the result is index 5. Brackets of other kinds are passed over without
// being paired.
std::size_t MetalTokens::matching(std::size_t open) const {
    const std::string_view opening = textOf(open);
    const std::string_view closing = opening == "(" ? ")" : opening == "[" ? "]" : opening == "{" ? "}" : ">";
    int depth = 0;
    for (std::size_t i = open; i < tokens_.size(); ++i) {
        if (isPunctuator(i, opening)) ++depth;
        if (isPunctuator(i, closing) && --depth == 0) return i;
    }
    fail(open, "'" + std::string(opening) + "' is never closed");
}

void MetalTokens::fail(std::size_t index, const std::string& message) const {
    failAt(tokens_[index].line, tokens_[index].column, message);
}

void MetalTokens::failAt(std::size_t line, std::size_t column, const std::string& message) const {
    throw LibraryError("program_source:" + logNumber(line) + ":" + logNumber(column) + ": error: " + message);
}

// The cursor moves only through here, which keeps line_ and column_ in step with position_.
// Columns count bytes, starting at 1 after each newline.
void MetalTokens::advanceTo(std::size_t end) {
    while (position_ < end) {
        if (text_[position_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++position_;
    }
}

// The token is stored before the cursor moves, so its line and column are those of its first
// character.
void MetalTokens::push(MetalToken::Kind kind, std::size_t end) {
    tokens_.push_back(MetalToken{kind, position_, end, line_, column_});
    advanceTo(end);
}

void MetalTokens::tokenize() {
    // Stays true across blanks and comments, so a # that follows only those still starts a
    // directive. A newline inside a block comment is skipped with the comment and changes neither
    // this flag nor inDirective_.
    bool lineStart = true;
    while (position_ < text_.size()) {
        const char c = text_[position_];
        const std::string_view rest = std::string_view(text_).substr(position_);
        if (c == '\n') {
            lineStart = true;
            inDirective_ = false;
            advanceTo(position_ + 1);
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            advanceTo(position_ + 1);
            continue;
        }
        if (rest.starts_with("//")) {
            const std::size_t end = text_.find('\n', position_);
            // Stops on the newline rather than after it, so that the next round resets the line
            // flags.
            advanceTo(end == std::string::npos ? text_.size() : end);
            continue;
        }
        if (rest.starts_with("/*")) {
            // The search starts behind the opening pair, so its star cannot also serve as the
            // start of the closing pair.
            const std::size_t end = text_.find("*/", position_ + 2);
            if (end == std::string::npos) failAt(line_, column_, "unterminated comment");
            advanceTo(end + 2);
            continue;
        }
        const bool atLineStart = lineStart;
        lineStart = false;
        if (c == '#' && atLineStart) {
            directive();
            continue;
        }
        // The cast matters where char is signed, as bytes from 0x80 up would otherwise compare as
        // negative. Comments are skipped before this test and quoted() consumes literals whole, so
        // other characters may still appear in both.
        if (static_cast<unsigned char>(c) >= 0x80 || c == '$' || c == '\\' || c == '@' || c == '`') {
            failAt(line_, column_, "character outside the program alphabet");
        }
        if (isIdentifierStart(c)) {
            std::size_t end = position_;
            while (end < text_.size() && isIdentifierPart(text_[end])) ++end;
            // An identifier that touches a quote is a literal prefix such as u8. It gets no token
            // of its own: the cursor steps over it and the text token begins at the quote.
            if (end < text_.size() && (text_[end] == '"' || text_[end] == '\'')) {
                const std::string_view prefix = std::string_view(text_).substr(position_, end - position_);
                if (prefix.ends_with("R")) failAt(line_, column_, "raw string literals are not allowed");
                advanceTo(end);
                quoted(text_[end]);
                continue;
            }
            push(MetalToken::Kind::identifier, end);
            continue;
        }
        if (isDigit(c) || (c == '.' && position_ + 1 < text_.size() && isDigit(text_[position_ + 1]))) {
            std::size_t end = position_ + 1;
            // Takes a number as loosely as the preprocessor does, without checking that it is well
            // formed. A sign belongs to it only right after e, E, p or P, so 1e-3f is one token
            // while 1-3 is three.
            while (end < text_.size() &&
                   (isIdentifierPart(text_[end]) || text_[end] == '.' || text_[end] == '\'' ||
                    ((text_[end] == '+' || text_[end] == '-') && (text_[end - 1] == 'e' || text_[end - 1] == 'E' ||
                                                                  text_[end - 1] == 'p' || text_[end - 1] == 'P')))) {
                ++end;
            }
            push(MetalToken::Kind::number, end);
            continue;
        }
        if (c == '"' || c == '\'') {
            quoted(c);
            continue;
        }
        if (rest.starts_with("[[")) {
            const std::size_t end = text_.find("]]", position_ + 2);
            if (end == std::string::npos) failAt(line_, column_, "unterminated attribute");
            push(MetalToken::Kind::attribute, end + 2);
            continue;
        }
        // %: is another spelling of #, and <% and %> are spellings of braces, which comparisons by
        // token text would not match.
        if (rest.starts_with("%:") || rest.starts_with("<%") || rest.starts_with("%>") || rest.starts_with("??")) {
            failAt(line_, column_, "digraphs and trigraphs are not allowed");
        }
        if (inDirective_ && rest.starts_with("##")) failAt(line_, column_, "token pasting is not allowed");
        // The first match wins, so the three-character operators must come before their own
        // prefixes: with << in front, <<= would split into << and =.
        static constexpr std::array<std::string_view, 23> multi{"<<=", ">>=", "...", "->", "++", "--", "<<", ">>",
                                                                "<=",  ">=",  "==",  "!=", "&&", "||", "+=", "-=",
                                                                "*=",  "/=",  "%=",  "&=", "|=", "^=", "::"};
        std::size_t length = 1;
        for (const std::string_view op : multi) {
            if (rest.starts_with(op)) {
                length = op.size();
                break;
            }
        }
        push(MetalToken::Kind::punctuator, position_ + length);
    }
}

void MetalTokens::quoted(char quote) {
    std::size_t end = position_ + 1;
    while (end < text_.size() && text_[end] != quote) {
        if (text_[end] == '\n') break;
        // The character after a backslash is skipped unread, so an escaped quote does not end the
        // literal. This can carry end past the text, which the check after the loop covers.
        if (text_[end] == '\\') ++end;
        ++end;
    }
    if (end >= text_.size() || text_[end] != quote) failAt(line_, column_, "unterminated literal");
    push(MetalToken::Kind::text, end + 1);
}

void MetalTokens::directive() {
    const std::size_t line = line_;
    const std::size_t column = column_;
    std::size_t cursor = position_ + 1;
    while (cursor < text_.size() && (text_[cursor] == ' ' || text_[cursor] == '\t')) ++cursor;
    std::size_t end = cursor;
    while (end < text_.size() && isIdentifierPart(text_[end])) ++end;
    const std::string_view name = std::string_view(text_).substr(cursor, end - cursor);
    // The empty name admits a # with nothing after it. The transparent comparison lets the set be
    // searched with a string_view.
    static const std::set<std::string, std::less<>> allowed{"define", "undef", "if",    "ifdef", "ifndef",
                                                            "elif",   "else",  "endif", ""};
    if (name == "include") {
        // A last line without a newline makes find return npos, which min turns into the end of
        // the text.
        const std::size_t lineEnd = std::min(text_.find('\n', end), text_.size());
        std::string_view target = std::string_view(text_).substr(end, lineEnd - end);
        while (!target.empty() && (target.front() == ' ' || target.front() == '\t')) target.remove_prefix(1);
        while (!target.empty() && (target.back() == ' ' || target.back() == '\t' || target.back() == '\r')) {
            target.remove_suffix(1);
        }
        // Only blanks are trimmed from the target, so anything else after it on the line, even a
        // comment, is refused.
        if (target != "<metal_stdlib>") failAt(line, column, "#include of anything but <metal_stdlib> is not allowed");
        advanceTo(lineEnd);
        return;
    }
    if (!allowed.contains(name))
        failAt(line, column, "preprocessor directive #" + std::string(name) + " is not allowed");
    tokens_.push_back(MetalToken{MetalToken::Kind::directive, position_, end, line, column});
    advanceTo(end);
    // The rest of the line goes through the main loop as ordinary tokens, and the next newline it
    // meets clears this flag.
    inDirective_ = true;
}

}  // namespace vorlith::platform::gpu
