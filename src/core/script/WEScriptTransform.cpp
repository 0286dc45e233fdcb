/*
 * Rewrites a JavaScript module into a function body whose imports arrive as parameters and whose
 * exports leave as getters. The Lexer cuts the source into tokens that hold byte offsets; the
 * Scanner then walks them once, notes strings, method calls and other facts, and queues an edit
 * for each import or export statement it takes apart. Edits are applied only after the walk,
 * because tokens and edits both point into the unchanged source. Other code is split into tokens
 * but not parsed. Text that can't be handled ends the work with a Failure that carries a line.
 */
#include "core/script/WEScriptTransform.h"

#include "platform/base/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace vorlith {

namespace {

// templateOpen is a piece of template text that ends in ${, and templ one that ends in the closing
// backquote. So `a${b}c` gives templateOpen, identifier, templ, and a template without
// substitutions is a single templ.
enum class Kind { identifier, punctuator, string, number, regex, eof, templateOpen, templ };

// The offsets are bytes in the source, with end exclusive. A token that spans several lines keeps
// the line it starts on.
struct Token {
    Kind kind = Kind::eof;
    std::size_t start = 0;
    std::size_t end = 0;
    std::int64_t line = 1;
    // Also true when the line break sat inside a comment, and for the first token and the end
    // token.
    bool newlineBefore = true;
};

// On a new line, one of these words ends an exported declaration list that has no semicolon;
// declaredNames() relies on this.
constexpr std::array<std::string_view, 16> statementStarters{"export", "import", "function", "let",   "const", "var",
                                                             "class",  "if",     "for",      "while", "do",    "return",
                                                             "switch", "try",    "throw",    "async"};
// An expression follows these words, so a slash after one opens a regular expression; after other
// identifiers it divides.
constexpr std::array<std::string_view, 14> regexKeywords{"return", "typeof", "instanceof", "in",    "of",
                                                         "new",    "delete", "void",       "throw", "case",
                                                         "do",     "else",   "yield",      "await"};
// The first match wins, so a longer punctuator must stand before its own prefixes: with >> in
// front, >>>= would be cut into >> and >=. The backslash in ?\?= keeps the text from being read as
// a trigraph.
constexpr std::array<std::string_view, 32> longPunctuators{
    ">>>=", "===", "!==", "**=", "...", "<<=", ">>=", ">>>", "&&=", "||=", "?\?=", "=>", "==", "!=", "<=", ">=",
    "&&",   "||",  "??",  "++",  "--",  "+=",  "-=",  "*=",  "/=",  "%=",  "&=",   "|=", "^=", "<<", ">>", "**"};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isIdentifierByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_' || c == '\\' || c >= 0x80;
}

struct UnicodeSpace {
    std::size_t length = 0;  // 0: no space here
    bool lineTerminator = false;
};

// Good for one call of tokens(), which moves the result out. The readers share the cursor i and
// leave it just past what they read. Each token must be stored before the next is begun, because
// regexAllowed() looks at the last one in out.
class Lexer {
public:
    explicit Lexer(std::string_view text) : s(text) {}

    std::vector<Token> tokens() {
        while (i < s.size()) {
            if (skipSpaceOrComment()) continue;
            Token token;
            token.start = i;
            token.line = line;
            token.newlineBefore = newline;
            const unsigned char c = byte(i);
            if (c == '\'' || c == '"') {
                token.kind = Kind::string;
                string(c);
            } else if (c == '`') {
                ++i;
                token.kind = templ();
            } else if (c == '}' && !substitutions.empty() && braces == substitutions.back() + 1) {
                // Only the brace that brings the count back to where ${ left it returns to
                // template text. In `${ {a:1} }` the count goes 1, 2, 1, so the first } is a plain
                // punctuator and the second ends the substitution.
                --braces;
                substitutions.pop_back();
                ++i;
                token.kind = templ();
            } else if (c == '/' && regexAllowed()) {
                token.kind = Kind::regex;
                regex();
            } else if (isIdentifierByte(c)) {
                token.kind = Kind::identifier;
                while (i < s.size() && (isIdentifierByte(byte(i)) || isDigit(byte(i))) && space(i).length == 0) ++i;
            } else if (isDigit(c) || (c == '.' && isDigit(byte(i + 1)))) {
                // A dot comes here only with a digit behind it, as in .5; other dots go to
                // punctuator().
                token.kind = Kind::number;
                number();
            } else {
                token.kind = Kind::punctuator;
                punctuator();
            }
            token.end = i;
            out.push_back(token);
            // Cleared only after the token is read, because punctuator() still needs it to
            // recognize --> at the start of a line.
            newline = false;
        }
        if (!substitutions.empty()) throw WEScriptTransform::Failure("unterminated template substitution", line);
        if (depth != 0) throw WEScriptTransform::Failure("brackets don't balance", line);
        // This token lets the Scanner look ahead without bounds checks, and its true newlineBefore
        // makes the end count as a line end.
        out.push_back(Token{Kind::eof, s.size(), s.size(), line, true});
        return std::move(out);
    }

private:
    // Gives 0 past the end, so looking ahead is allowed anywhere. Loops still compare i with the
    // size, since the source may hold a real zero byte.
    unsigned char byte(std::size_t at) const { return at < s.size() ? static_cast<unsigned char>(s[at]) : 0; }

    // Recognizes JavaScript's non-ASCII spaces by their UTF-8 bytes; C2 A0, for instance, is
    // U+00A0. U+2028 and U+2029 also end a line.
    UnicodeSpace space(std::size_t at) const {
        const unsigned char a = byte(at), b = byte(at + 1), c = byte(at + 2);
        if (a == 0xC2 && b == 0xA0) return {2, false};
        if (a == 0xE1 && b == 0x9A && c == 0x80) return {3, false};
        if (a == 0xE2 && b == 0x80 && c >= 0x80 && c <= 0x8A) return {3, false};
        if (a == 0xE2 && b == 0x80 && (c == 0xA8 || c == 0xA9)) return {3, true};
        if (a == 0xE2 && b == 0x80 && c == 0xAF) return {3, false};
        if (a == 0xE2 && b == 0x81 && c == 0x9F) return {3, false};
        if (a == 0xE3 && b == 0x80 && c == 0x80) return {3, false};
        if (a == 0xEF && b == 0xBB && c == 0xBF) return {3, false};
        return {};
    }

    void lineBreak() {
        ++line;
        newline = true;
    }

    bool skipSpaceOrComment() {
        const unsigned char c = byte(i);
        if (c == '\t' || c == '\v' || c == '\f' || c == ' ') {
            ++i;
            return true;
        }
        if (c == '\n') {
            ++i;
            lineBreak();
            return true;
        }
        if (c == '\r') {
            ++i;
            // In \r\n the \n is left for the next call, which counts it, so the pair adds one line
            // and not two.
            if (byte(i) == '\n')
                newline = true;
            else
                lineBreak();
            return true;
        }
        if (const UnicodeSpace u = space(i); u.length != 0) {
            i += u.length;
            if (u.lineTerminator) lineBreak();
            return true;
        }
        if (c == '/' && byte(i + 1) == '/') {
            // The line break that ends the comment stays unread, so that the next call counts it.
            i += 2;
            while (i < s.size() && byte(i) != '\n' && byte(i) != '\r' && !space(i).lineTerminator) ++i;
            return true;
        }
        if (c == '/' && byte(i + 1) == '*') {
            const std::int64_t began = line;
            i += 2;
            while (true) {
                // Names the line where the comment opened, since line has moved on by now.
                if (i >= s.size()) throw WEScriptTransform::Failure("unterminated comment", began);
                if (byte(i) == '*' && byte(i + 1) == '/') {
                    i += 2;
                    return true;
                }
                if (byte(i) == '\n') {
                    lineBreak();
                } else if (const UnicodeSpace u = space(i); u.lineTerminator) {
                    lineBreak();
                    i += u.length;
                    continue;
                }
                ++i;
            }
        }
        return false;
    }

    // Finds the closing quote without decoding the content. Escapes are stepped over as pairs, so
    // an escaped quote doesn't end the string.
    void string(unsigned char quote) {
        const std::int64_t began = line;
        ++i;
        while (true) {
            if (i >= s.size()) throw WEScriptTransform::Failure("unterminated string", began);
            const unsigned char c = byte(i);
            if (c == quote) {
                ++i;
                return;
            }
            if (c == '\\') {
                if (byte(i + 1) == '\n') ++line;
                // With a backslash as the last byte this steps past the end, and the check at the
                // top of the loop then throws.
                i += 2;
                continue;
            }
            if (c == '\n' || c == '\r') throw WEScriptTransform::Failure("line break in a string", line);
            ++i;
        }
    }

    // Entered after the opening backquote and again after the } of each substitution. It reads
    // template text up to the next ${ or the closing backquote, and the returned kind tells which
    // came.
    Kind templ() {
        while (true) {
            if (i >= s.size()) throw WEScriptTransform::Failure("unterminated template literal", line);
            const unsigned char c = byte(i);
            if (c == '\n') {
                ++line;
                ++i;
            } else if (c == '\\') {
                i += 2;
            } else if (c == '$' && byte(i + 1) == '{') {
                // Stored before ${ adds its own brace, as tokens() compares against this value
                // plus one. depth is left alone, because the matching } doesn't pass through
                // punctuator().
                substitutions.push_back(braces);
                ++braces;
                i += 2;
                return Kind::templateOpen;
            } else if (c == '`') {
                ++i;
                return Kind::templ;
            } else {
                ++i;
            }
        }
    }

    // The token before decides: after a value a slash divides, elsewhere it opens a regular
    // expression. In a = b / c the slash follows a plain identifier and divides; in a = /c/ it
    // follows = and opens one.
    bool regexAllowed() const {
        if (out.empty()) return true;
        const Token& last = out.back();
        const std::string_view text = s.substr(last.start, last.end - last.start);
        switch (last.kind) {
            case Kind::eof:
            case Kind::templateOpen: return true;
            case Kind::identifier: return oneOf(regexKeywords, text);
            case Kind::punctuator: return text != ")" && text != "]" && text != "}" && text != "++" && text != "--";
            default: return false;
        }
    }

    void regex() {
        const std::int64_t began = line;
        ++i;
        // Between [ and ] a slash is an ordinary character, so /[/]/ is one token.
        bool inClass = false;
        while (true) {
            if (i >= s.size() || byte(i) == '\n' || byte(i) == '\r')
                throw WEScriptTransform::Failure("unterminated regular expression", began);
            const unsigned char c = byte(i);
            if (c == '\\') {
                i += 2;
                continue;
            }
            ++i;
            if (c == '[') inClass = true;
            if (c == ']') inClass = false;
            if (c == '/' && !inClass) break;
        }
        while (i < s.size() && (isIdentifierByte(byte(i)) || isDigit(byte(i))) && space(i).length == 0) ++i;
    }

    // Finds the end of a number without checking its form. Letters are taken in for 0x1F or 10n,
    // and a sign only right after e or E, as in 1e-5.
    void number() {
        while (i < s.size()) {
            const unsigned char c = byte(i);
            if (isIdentifierByte(c) || isDigit(c) || c == '.') {
                ++i;
            } else if ((c == '+' || c == '-') && i > 0 && (byte(i - 1) == 'e' || byte(i - 1) == 'E')) {
                ++i;
            } else {
                break;
            }
        }
    }

    void punctuator() {
        const std::string_view rest = s.substr(i);
        // A function body, unlike a module, treats this mark as the start of a comment, so the
        // engine would read the code differently from these tokens.
        if (rest.starts_with("<!--")) throw WEScriptTransform::Failure("HTML-like comment <!--", line);
        // Only at the start of a line is this a comment mark; in while (n --> 0) it is read as --
        // and >.
        if (rest.starts_with("-->") && newline) throw WEScriptTransform::Failure("HTML-like comment -->", line);
        for (const std::string_view p : longPunctuators) {
            if (rest.starts_with(p)) {
                i += p.size();
                return;
            }
        }
        // In a?.5:b the question mark belongs to a conditional and .5 is a number, so a digit
        // rules out optional chaining.
        if (rest.starts_with("?.") && !isDigit(byte(i + 2))) {
            i += 2;
            return;
        }
        const unsigned char c = byte(i);
        ++i;
        if (c == '(' || c == '[') ++depth;
        if (c == ')' || c == ']') --depth;
        if (c == '{') {
            ++depth;
            ++braces;
        }
        if (c == '}') {
            --depth;
            --braces;
        }
        if (depth < 0) throw WEScriptTransform::Failure("a closing bracket without its opening one", line);
    }

    std::string_view s;
    std::size_t i = 0;
    std::int64_t line = 1;
    bool newline = true;
    std::vector<Token> out;
    // For each open ${, the value of braces before it, with the innermost last.
    std::vector<std::int64_t> substitutions;
    // Counts curly brackets alone, including those of ${, to find where a substitution ends; depth
    // counts all three kinds but not ${.
    std::int64_t braces = 0;
    std::int64_t depth = 0;
};

// What one import statement binds. A bare import 'm' has no names at all but still takes up a
// parameter.
struct Import {
    std::string module;
    std::optional<std::string> namespaceName;
    std::optional<std::string> defaultName;
    // The imported name comes first, then the local one; without "as" they are equal.
    std::vector<std::pair<std::string, std::string>> named;
};

// A byte range of the source, end exclusive, to be changed once the walk is over.
struct Edit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::optional<std::string> replacement;  // none: blanked
};

// Good for one run(). The source must outlive it, as the tokens hold offsets and not text.
class Scanner {
public:
    Scanner(std::string_view text, std::vector<Token> tokens) : s(text), t(std::move(tokens)) {}

    WEScriptTransform::Output run() {
        WEScriptTransform::Output output;
        // Bracket nesting: import and export are handled as statements only at level 0.
        std::int64_t level = 0;
        std::size_t p = 0;
        while (at(p).kind != Kind::eof) {
            const Token& token = at(p);
            if (token.kind == Kind::string) {
                // Drops the two quotes but keeps escapes as written, so \n is two characters here.
                // The length limit counts these bytes.
                const std::string_view content = s.substr(token.start + 1, token.end - token.start - 2);
                if (content.size() <= WEScriptTransform::maxNamedLength) output.strings.emplace(content);
                ++p;
                continue;
            }
            if (token.kind == Kind::punctuator) {
                const std::string_view text = textOf(p);
                if (text == "(" || text == "[" || text == "{") ++level;
                if (text == ")" || text == "]" || text == "}") --level;
                ++p;
                continue;
            }
            if (token.kind != Kind::identifier) {
                ++p;
                continue;
            }
            const std::string_view name = textOf(p);
            // After a dot the word is a property, so obj.import and obj.input don't count as the
            // statement or as a mention of input.
            if (afterDot(p)) {
                if (is(p + 1, "(")) {
                    output.calls.emplace(name);
                    if (name == "getLayer") {
                        // One plain name or one string literal is the whole argument list that
                        // passes: getLayer('a') leaves the flag alone, getLayer('a' + i) sets it.
                        const bool single =
                            (at(p + 2).kind == Kind::identifier || at(p + 2).kind == Kind::string) && is(p + 3, ")");
                        if (!single) output.computesLayerNames = true;
                    }
                }
                ++p;
                continue;
            }
            if (name == "input") output.mentionsInput = true;
            if (level == 0 && name == "import") {
                p = importDeclaration(p);
                continue;
            }
            if (level == 0 && name == "export") {
                p = exportDeclaration(p);
                continue;
            }
            ++p;
        }

        std::string text(s);
        // Goes from back to front because a replacement can change the length. Writing "var
        // __default =" (15 bytes) over "export default" (14) moves only text whose edits are
        // already done.
        std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
        for (const Edit& edit : edits) apply(text, edit);

        std::string prologue;
        output.parameters.assign(WEScriptTransform::parameters.begin(), WEScriptTransform::parameters.end());
        // Each import statement gets its own parameter, even if two name the same module.
        // imports[n] in the output thus belongs to __weImp followed by n, which comes after the
        // fixed parameters.
        for (std::size_t n = 0; n < imports.size(); ++n) {
            const Import& import = imports[n];
            const std::string parameter = "__weImp" + std::to_string(n);
            output.parameters.push_back(parameter);
            output.imports.push_back(import.module);
            if (import.namespaceName) prologue += "const " + *import.namespaceName + "=" + parameter + ";";
            if (import.defaultName) prologue += "const " + *import.defaultName + "=" + parameter + ".default;";
            // For the first import, {a as b} becomes const b=__weImp0["a"]; and the brackets also
            // allow imported names that aren't identifiers.
            for (const auto& [imported, local] : import.named)
                prologue += "const " + local + "=" + parameter + "[" + WEScriptTransform::quoted(imported) + "];";
        }
        // Called without arguments, the factory only has its code compiled: the inner function
        // is made and entered, and returns before the module's first statement.
        output.body = std::string(WEScriptTransform::bodyStart) + prologue + platform::repairUtf8(text) +
                      std::string(WEScriptTransform::exportsStart);
        bool first = true;
        for (const auto& [exported, local] : exports) {
            output.exports.push_back(exported);
            if (!first) output.body += ",";
            first = false;
            // A getter reads the local on each access, so later assignments to an exported
            // variable remain visible, as they do with real modules.
            output.body += "get " + WEScriptTransform::quoted(exported) + "(){return " + local + "}";
        }
        output.body += WEScriptTransform::bodyEnd;
        return output;
    }

private:
    // An index past the end gives the end token again, which lets callers test p + 3 directly.
    const Token& at(std::size_t p) const { return p < t.size() ? t[p] : t.back(); }
    std::string_view textOf(std::size_t p) const { return s.substr(at(p).start, at(p).end - at(p).start); }
    bool is(std::size_t p, std::string_view text) const { return at(p).kind == Kind::punctuator && textOf(p) == text; }
    bool word(std::size_t p, std::string_view text) const {
        return at(p).kind == Kind::identifier && textOf(p) == text;
    }
    // The spread ... is a token of its own, so ...name isn't taken for a property.
    bool afterDot(std::size_t p) const { return p > 0 && (is(p - 1, ".") || is(p - 1, "?.")); }
    std::string stringContent(std::size_t p) const {
        return std::string(s.substr(at(p).start + 1, at(p).end - at(p).start - 2));
    }
    [[noreturn]] void fail(const char* message, std::size_t p) const {
        throw WEScriptTransform::Failure(message, at(p).line);
    }
    [[noreturn]] void fail(const std::string& message, std::size_t p) const {
        throw WEScriptTransform::Failure(message, at(p).line);
    }

    // The token after the declaration.
    std::size_t importDeclaration(std::size_t p) {
        // import(...) and import.meta are expressions, so they stay in the text and only the
        // keyword is passed over.
        if (is(p + 1, "(") || is(p + 1, ".")) return p + 1;
        Import import;
        std::size_t q = p + 1;
        if (at(q).kind == Kind::string) {
            import.module = stringContent(q);
        } else {
            bool hadDefault = false;
            // "from" is itself a valid name: in import from from 'm' the first one isn't followed
            // by a string and becomes the default binding.
            if (at(q).kind == Kind::identifier && !(word(q, "from") && at(q + 1).kind == Kind::string)) {
                import.defaultName = std::string(textOf(q));
                hadDefault = true;
                ++q;
            }
            // After a default name, * or { is accepted only behind a comma.
            bool bindings = !hadDefault;
            if (hadDefault && is(q, ",")) {
                ++q;
                bindings = true;
            }
            if (bindings && is(q, "*")) {
                if (!word(q + 1, "as") || at(q + 2).kind != Kind::identifier) fail("bad namespace import", q);
                import.namespaceName = std::string(textOf(q + 2));
                q += 3;
            } else if (bindings && is(q, "{")) {
                q = namedImports(q + 1, import);
            }
            if (!word(q, "from") || at(q + 1).kind != Kind::string) fail("import without from 'module'", q);
            import.module = stringContent(q + 1);
            ++q;
        }
        std::size_t last = q;
        if (is(q + 1, ";")) ++last;
        edits.push_back({at(p).start, at(last).end, std::nullopt});
        imports.push_back(std::move(import));
        // The walk goes on behind the statement, so module names don't end up among the collected
        // strings.
        return last + 1;
    }

    // Starts just after the { and returns the index after the }. An empty list and a trailing
    // comma are both accepted.
    std::size_t namedImports(std::size_t q, Import& import) {
        while (true) {
            if (is(q, "}")) return q + 1;
            std::string imported;
            if (at(q).kind == Kind::identifier)
                imported = std::string(textOf(q));
            else if (at(q).kind == Kind::string)
                imported = stringContent(q);
            else
                fail("bad named import", q);
            std::string local = imported;
            ++q;
            if (word(q, "as")) {
                if (at(q + 1).kind != Kind::identifier) fail("bad import alias", q + 1);
                local = std::string(textOf(q + 1));
                q += 2;
            }
            import.named.emplace_back(std::move(imported), std::move(local));
            if (is(q, ",")) {
                ++q;
            } else if (!is(q, "}")) {
                fail("bad named import list", q);
            }
        }
    }

    // Queues the edit that removes the export words, records the names and returns where run()
    // goes on. For a declaration or default value that point is inside the statement, so its
    // strings and calls are still collected.
    std::size_t exportDeclaration(std::size_t p) {
        const std::size_t q = p + 1;
        if (is(q, "*")) fail("export * isn't supported", q);
        if (is(q, "{")) return exportList(p);
        if (at(q).kind != Kind::identifier) fail("unsupported export", q);
        const std::string_view what = textOf(q);
        if (what == "default") {
            std::size_t r = q + 1;
            if (word(r, "async") && word(r + 1, "function")) ++r;
            if (word(r, "function") || word(r, "class")) {
                const bool function = word(r, "function");
                ++r;
                if (function && is(r, "*")) ++r;
                if (at(r).kind == Kind::identifier) {
                    // export default function f() {} loses only its first two words. It stays a
                    // declaration, so the module can still call f, and the default export reads f.
                    edits.push_back({at(p).start, at(q).end, std::nullopt});
                    exports["default"] = std::string(textOf(r));
                    return q + 1;
                }
            }
            // A value without a name needs a variable for the getter to read: export default 5
            // becomes var __default = 5.
            edits.push_back({at(p).start, at(q).end, std::string("var __default =")});
            exports["default"] = "__default";
            return q + 1;
        }
        if (what == "function" || what == "class" || what == "async") {
            std::size_t r = q;
            if (what == "async") {
                if (!word(q + 1, "function")) fail("bad async export", q + 1);
                ++r;
            }
            const bool function = word(r, "function");
            ++r;
            if (function && is(r, "*")) ++r;
            if (at(r).kind != Kind::identifier) fail("an exported " + std::string(what) + " needs a name", r);
            edits.push_back({at(p).start, at(p).end, std::nullopt});
            exports[std::string(textOf(r))] = std::string(textOf(r));
            return q;
        }
        if (what == "var" || what == "let" || what == "const") {
            edits.push_back({at(p).start, at(p).end, std::nullopt});
            // This only looks ahead for names; run() reads the same tokens again from the keyword.
            declaredNames(q + 1);
            return q;
        }
        fail("unsupported export '" + std::string(what) + "'", q);
    }

    // Blanks the whole statement, since its names are declared elsewhere. export {a as b} records
    // b as the exported name and a as the local one.
    std::size_t exportList(std::size_t p) {
        std::size_t q = p + 2;
        std::vector<std::pair<std::string, std::string>> entries;
        while (true) {
            if (is(q, "}")) break;
            if (at(q).kind != Kind::identifier) fail("bad export list", q);
            std::string local(textOf(q));
            std::string exported = local;
            ++q;
            if (word(q, "as")) {
                if (at(q + 1).kind == Kind::identifier)
                    exported = std::string(textOf(q + 1));
                else if (at(q + 1).kind == Kind::string)
                    exported = stringContent(q + 1);
                else
                    fail("bad export alias", q + 1);
                q += 2;
            }
            entries.emplace_back(std::move(exported), std::move(local));
            if (is(q, ",")) {
                ++q;
            } else if (!is(q, "}")) {
                fail("bad export list", q);
            }
        }
        if (word(q + 1, "from")) fail("re-exporting from another module isn't supported", q + 1);
        std::size_t last = q;
        if (is(q + 1, ";")) ++last;
        edits.push_back({at(p).start, at(last).end, std::nullopt});
        // exports is a map, so a name exported twice keeps the later local.
        for (auto& [exported, local] : entries) exports[exported] = local;
        return last + 1;
    }

    // Finds the names of a declaration list without parsing the values. In a = f(1, 2), b = 3 the
    // first comma is at level 1 and is passed over; the second, at level 0, leads to b.
    void declaredNames(std::size_t q) {
        if (at(q).kind != Kind::identifier) fail("destructuring exports aren't supported", q);
        exports[std::string(textOf(q))] = std::string(textOf(q));
        std::int64_t level = 0;
        for (std::size_t r = q + 1; at(r).kind != Kind::eof; ++r) {
            const Token& token = at(r);
            if (token.kind == Kind::punctuator) {
                const std::string_view text = textOf(r);
                if (level == 0 && text == ";") return;
                if (text == "(" || text == "[" || text == "{") ++level;
                if (text == ")" || text == "]" || text == "}") {
                    if (level == 0) return;
                    --level;
                }
                if (level == 0 && text == ",") {
                    if (is(r + 1, "{") || is(r + 1, "[")) fail("destructuring exports aren't supported", r + 1);
                    if (at(r + 1).kind == Kind::identifier) {
                        // Without a semicolon the search can run into the next statement, so a
                        // name counts only if what follows fits a declaration. In foo(), bar() the
                        // name bar is followed by ( and is left out.
                        const Token& after = at(r + 2);
                        if (is(r + 2, "=") || is(r + 2, ",") || is(r + 2, ";") || after.kind == Kind::eof ||
                            after.newlineBefore) {
                            exports[std::string(textOf(r + 1))] = std::string(textOf(r + 1));
                        }
                    }
                }
            } else if (level == 0 && token.kind == Kind::identifier && token.newlineBefore &&
                       oneOf(statementStarters, textOf(r))) {
                return;
            }
        }
    }

    // Blanking writes one space per byte and keeps line breaks, so later code stays on its line
    // and column in error messages.
    static void apply(std::string& text, const Edit& edit) {
        const std::size_t length = edit.end - edit.start;
        if (edit.replacement) {
            std::string written = *edit.replacement;
            // Padding keeps later columns when the old text was longer: "export   default" with
            // three spaces is 16 bytes, so one space is added to the 15 written.
            if (written.size() < length) written.append(length - written.size(), ' ');
            text.replace(edit.start, length, written);
            return;
        }
        for (std::size_t k = edit.start; k < edit.end; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[k]);
            if (c == '\n' || c == '\r') continue;
            // U+2028 and U+2029 also break lines, so all three of their bytes stay.
            if (c == 0xE2 && k + 2 < edit.end && static_cast<unsigned char>(text[k + 1]) == 0x80 &&
                (static_cast<unsigned char>(text[k + 2]) == 0xA8 || static_cast<unsigned char>(text[k + 2]) == 0xA9)) {
                k += 2;
                continue;
            }
            text[k] = ' ';
        }
    }

    std::string_view s;
    std::vector<Token> t;
    std::vector<Import> imports;
    std::map<std::string, std::string> exports;  // exported name to local name, sorted
    std::vector<Edit> edits;
};

}  // namespace

// The whole source is split into tokens before the Scanner starts, so text that can't be split
// fails before any output is built.
WEScriptTransform::Output WEScriptTransform::transform(std::string_view source) {
    Lexer lexer(source);
    return Scanner(source, lexer.tokens()).run();
}

// Gives a complete JavaScript string literal, quotes included, so that names can be put into
// generated code without ending the literal early.
std::string WEScriptTransform::quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const platform::Utf8CodePoint point = platform::utf8CodePointAt(text, i);
        i += point.length;
        const char32_t c = point.value;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x2028 || c == 0x2029) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
            out += buffer;
        } else {
            platform::appendUtf8(out, c);
        }
    }
    out += "\"";
    return out;
}

}  // namespace vorlith
