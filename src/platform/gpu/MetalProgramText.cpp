/*
 * Prepares Metal program text for a C++ compiler in two separate passes. prepass rewrites vector
 * constructions and number literals character by character, so that they mean in C++ what they
 * mean in Metal. guarded works on tokens: a Guard first gathers the names the program declares,
 * then refuses words, numbers, attributes and operators outside its rules, and finally puts a
 * vorlith_tick() call into each loop condition it recognises. Neither pass adds or removes a
 * newline, so line numbers stay the same.
 */
#include "platform/gpu/MetalProgramText.h"

#include "platform/gpu/MetalTokens.h"
#include "platform/gpu/ShaderCompiler.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace vorlith::platform::gpu {
namespace {

// Plain ASCII ranges, independent of the locale: bytes outside ASCII never belong to an
// identifier.
bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ---- the pre-pass ----

const std::set<std::string, std::less<>>& vectorNames() {
    // Built on first use and shared from then on. std::less<> lets callers look up a string_view
    // without making a string.
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> made;
        for (const char* base : {"float", "half", "int", "uint", "bool", "short", "vec", "ivec", "uvec", "bvec"}) {
            // Ten bases with sizes 2 to 4 give thirty names, from float2 to bvec4.
            for (int n = 2; n <= 4; ++n) made.insert(std::string(base) + std::to_string(n));
        }
        return made;
    }();
    return names;
}

// Rewrites one Metal literal for C++: "1h" becomes "metal::half(1.0f)", "2f" becomes "2.0f", "1.5"
// becomes "1.5f", and "3u" stays as it is.
std::string number(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Must come before the suffix tests: in 0xff the last f is a digit, and in 0x1e the e is no
    // exponent.
    if (lower.starts_with("0x")) return std::string(text);
    const bool floating = lower.find('.') != std::string::npos || lower.find('e') != std::string::npos;
    if (lower.ends_with("h")) {
        std::string value(text.substr(0, text.size() - 1));
        if (!floating) value += ".0";
        return "metal::half(" + value + "f)";
    }
    if (lower.ends_with("f")) {
        std::string value(text.substr(0, text.size() - 1));
        // C++ accepts an f suffix on a literal with a point or an exponent, so "2" needs ".0"
        // first while "1e5" does not.
        if (!floating) value += ".0";
        return value + "f";
    }
    // A real without a suffix is a double in C++ but a float in Metal. Left bare, it would turn
    // the arithmetic around it into double.
    if (floating) return std::string(text) + "f";
    return std::string(text);
}

// ---- the guard ----

// C++'s keywords. Those in allowedKeywords() are the ones a Metal program (the translator's
// or our own) writes; every other keyword is refused, whatever it would do.
const std::set<std::string, std::less<>>& cppKeywords() {
    // Includes words that C++ treats as special without making them full keywords, such as import
    // and module. libraryNames() uses the set too, so a keyword that the header uses is not
    // mistaken for a library name.
    static const std::set<std::string, std::less<>> words{"alignas",
                                                          "alignof",
                                                          "and",
                                                          "and_eq",
                                                          "asm",
                                                          "auto",
                                                          "bitand",
                                                          "bitor",
                                                          "bool",
                                                          "break",
                                                          "case",
                                                          "catch",
                                                          "char",
                                                          "char8_t",
                                                          "char16_t",
                                                          "char32_t",
                                                          "class",
                                                          "compl",
                                                          "concept",
                                                          "const",
                                                          "consteval",
                                                          "constexpr",
                                                          "constinit",
                                                          "const_cast",
                                                          "continue",
                                                          "co_await",
                                                          "co_return",
                                                          "co_yield",
                                                          "decltype",
                                                          "default",
                                                          "delete",
                                                          "do",
                                                          "double",
                                                          "dynamic_cast",
                                                          "else",
                                                          "enum",
                                                          "explicit",
                                                          "export",
                                                          "extern",
                                                          "false",
                                                          "float",
                                                          "for",
                                                          "friend",
                                                          "goto",
                                                          "if",
                                                          "import",
                                                          "inline",
                                                          "int",
                                                          "long",
                                                          "module",
                                                          "mutable",
                                                          "namespace",
                                                          "new",
                                                          "noexcept",
                                                          "not",
                                                          "not_eq",
                                                          "nullptr",
                                                          "operator",
                                                          "or",
                                                          "or_eq",
                                                          "private",
                                                          "protected",
                                                          "public",
                                                          "register",
                                                          "reinterpret_cast",
                                                          "requires",
                                                          "return",
                                                          "short",
                                                          "signed",
                                                          "sizeof",
                                                          "static",
                                                          "static_assert",
                                                          "static_cast",
                                                          "struct",
                                                          "switch",
                                                          "template",
                                                          "this",
                                                          "thread_local",
                                                          "throw",
                                                          "true",
                                                          "try",
                                                          "typedef",
                                                          "typeid",
                                                          "typename",
                                                          "union",
                                                          "unsigned",
                                                          "using",
                                                          "virtual",
                                                          "void",
                                                          "volatile",
                                                          "wchar_t",
                                                          "while",
                                                          "xor",
                                                          "xor_eq",
                                                          "_Pragma",
                                                          "__asm__",
                                                          "__attribute__"};
    return words;
}

const std::set<std::string, std::less<>>& allowedKeywords() {
    // The last group is not in cppKeywords(), so checkIdentifier tests this set a second time,
    // after it has dealt with the keywords.
    static const std::set<std::string, std::less<>> words{
        "auto", "bool", "break", "case", "char", "const", "constexpr", "continue", "decltype", "default", "do", "else",
        "false", "float", "for", "if", "inline", "int", "long", "return", "short", "signed", "static", "struct",
        "switch", "template", "true", "typedef", "typename", "unsigned", "using", "void", "while", "namespace",
        // An unnamed enumeration holds a compile-time constant in the translator's prelude.
        "enum",
        // Metal's own words, macros of the header here.
        "constant", "device", "thread", "threadgroup", "vertex", "fragment"};
    return words;
}

// The shapes C++ reserves for the implementation: two underscores anywhere, as in a__b, or an
// underscore and a capital at the start, as in _Foo. A name like _foo does not match.
bool reservedShape(std::string_view text) {
    return text.find("__") != std::string_view::npos ||
           (text.size() >= 2 && text[0] == '_' && text[1] >= 'A' && text[1] <= 'Z');
}
// Covers the vorlith_tick() calls that instrumentLoops adds, so a program cannot bring its own
// name with that prefix.
bool runtimeShape(std::string_view text) { return text.starts_with("vorlith") || text.starts_with("VORLITH"); }

// The number shapes the translator writes: decimal and hexadecimal integers with an
// optional u, and decimal reals with an optional exponent and f or h.
bool plainNumber(std::string_view text) {
    // A cursor shared with the lambda below. Each step consumes what it recognises, and the text
    // passes if nothing is left over at the end.
    std::size_t i = 0;
    // Consumes a run of digits, possibly empty, and tells whether there was at least one.
    const auto digits = [&](bool hex) {
        const std::size_t begin = i;
        while (i < text.size() && (isDigit(text[i]) || (hex && ((text[i] >= 'a' && text[i] <= 'f') ||
                                                                (text[i] >= 'A' && text[i] <= 'F'))))) {
            ++i;
        }
        return i > begin;
    };
    // At least one character must follow the prefix. A bare "0x" falls through to the decimal
    // branch, where the x is left over and the text is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        i = 2;
        if (!digits(true)) return false;
        if (i < text.size() && (text[i] == 'u' || text[i] == 'U')) ++i;
        return i == text.size();
    }
    const bool whole = digits(false);
    bool real = false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        real = true;
        // digits() has to stand first: with the operands swapped, a number that has a whole part
        // would skip the call and leave its fraction unread. "1." and ".5" pass, a lone "." does
        // not.
        if (!digits(false) && !whole) return false;
    } else if (!whole) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        real = true;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        // An exponent needs digits of its own, so "1e" and "1e+" are refused.
        if (!digits(false)) return false;
    }
    // f and h may follow integers as well as reals, but u may follow an integer alone: "1f" and
    // "3u" pass, "1.5u" and "10ul" do not.
    if (i < text.size() && (text[i] == 'f' || text[i] == 'F' || text[i] == 'h' || text[i] == 'H')) {
        ++i;
    } else if (!real && i < text.size() && (text[i] == 'u' || text[i] == 'U')) {
        ++i;
    }
    return i == text.size();
}

const std::set<std::string, std::less<>>& metalAttributes() {
    // Bare names without arguments: check() cuts "buffer(0)" down to "buffer" before it looks
    // here.
    static const std::set<std::string, std::less<>> names{"stage_in",
                                                          "position",
                                                          "attribute",
                                                          "buffer",
                                                          "texture",
                                                          "sampler",
                                                          "vertex_id",
                                                          "instance_id",
                                                          "front_facing",
                                                          "flat",
                                                          "center_perspective",
                                                          "center_no_perspective",
                                                          "sample_perspective",
                                                          "sample_no_perspective",
                                                          "user",
                                                          "color",
                                                          "point_size",
                                                          "viewport_array_index",
                                                          "render_target_array_index",
                                                          "sample_id",
                                                          "clip_distance",
                                                          "maybe_unused",
                                                          "point_coord",
                                                          "base_vertex",
                                                          "base_instance",
                                                          "function_constant",
                                                          "invariant"};
    return names;
}

const std::set<std::string, std::less<>>& builtinTypeNames() {
    static const std::set<std::string, std::less<>> names = [] {
        // const and the address spaces count as types so that the star in "float const * p" is
        // seen to follow a type.
        std::set<std::string, std::less<>> made{"void",   "bool",     "char",     "uchar",  "short",      "ushort",
                                                "int",    "uint",     "long",     "ulong",  "float",      "half",
                                                "double", "auto",     "unsigned", "signed", "size_t",     "sampler",
                                                "const",  "constant", "device",   "thread", "threadgroup"};
        // Fourteen bases, each with three vector sizes and nine matrix shapes, add 168 names. Some
        // combinations, such as bool2x2, are names by pattern alone; being in this set does not
        // make a type exist.
        for (const char* base : {"float", "half", "int", "uint", "bool", "short", "ushort", "char", "uchar", "vec",
                                 "ivec", "uvec", "bvec", "mat"}) {
            for (int n = 2; n <= 4; ++n) {
                made.insert(std::string(base) + std::to_string(n));
                for (int m = 2; m <= 4; ++m)
                    made.insert(std::string(base) + std::to_string(n) + "x" + std::to_string(m));
            }
        }
        return made;
    }();
    return names;
}

const std::set<std::string, std::less<>>& libraryNames() {
    // Read once per process. If the header cannot be opened the text is empty, and the set then
    // stays empty for the life of the process, so library functions would be reported as
    // undeclared.
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> made;
        std::ifstream stream(ShaderCompiler::headerFolder() / "metal_stdlib", std::ios::binary);
        std::stringstream buffer;
        buffer << stream.rdbuf();
        const std::string text = buffer.str();
        std::size_t i = 0;
        while (i < text.size()) {
            if (text.compare(i, 2, "//") == 0) {
                // find() gives npos when no newline follows; the minimum turns that into the end
                // of the text and lets the loop finish.
                i = std::min(text.find('\n', i), text.size());
            } else if (text.compare(i, 2, "/*") == 0) {
                // An unterminated comment runs to the end of the text. The subtraction cannot
                // wrap, because the two characters just matched prove that the text is long
                // enough.
                i = std::min(text.find("*/", i + 2), text.size() - 2) + 2;
            } else if (text[i] == '"') {
                i = std::min(text.find('"', i + 1), text.size() - 1) + 1;
            } else if (isDigit(text[i])) {
                while (i < text.size() && (isIdentifierPart(text[i]) || text[i] == '.')) ++i;
            } else if (isIdentifierStart(text[i])) {
                std::size_t end = i;
                while (end < text.size() && isIdentifierPart(text[end])) ++end;
                const std::string_view word = std::string_view(text).substr(i, end - i);
                // Gathers the identifiers in the header's code, whatever they stand for there.
                // Names starting with an underscore are left out, so a program can use one if it
                // declares it itself.
                if (!reservedShape(word) && !runtimeShape(word) && !cppKeywords().contains(word) &&
                    !word.starts_with("_")) {
                    made.emplace(word);
                }
                i = end;
            } else {
                ++i;
            }
        }
        return made;
    }();
    return names;
}

// Checks and instruments one program. The tokens stay unchanged throughout; the two name sets are
// filled first and then read by the checks.
class Guard {
public:
    explicit Guard(std::string_view source) : tokens_(source) {}

    std::string run() {
        // The order matters: collectDeclaredNames copies the type names found here, check reads
        // both sets, and the loops are instrumented last, so a refused program yields no text.
        collectTypeNames();
        collectDeclaredNames();
        check();
        return instrumentLoops();
    }

private:
    bool isTypeName(std::size_t index) const {
        // A closing ">" also ends a type, as in vec<float, 2>. The bounds test comes before the
        // token is looked at.
        if (!tokens_.isIdentifier(index)) return index < tokens_.size() && tokens_.isPunctuator(index, ">");
        const std::string_view word = tokens_.textOf(index);
        return builtinTypeNames().contains(word) || typeNames_.contains(word);
    }

    // Names declared as types: after struct, class, union, enum, typename, and the last
    // name of a typedef or a using alias.
    void collectTypeNames() {
        // The lookahead to i + 2 can pass the last token, so the token queries have to accept an
        // index beyond the end.
        for (std::size_t i = 0; i + 1 < tokens_.size(); ++i) {
            if (!tokens_.isIdentifier(i)) continue;
            const std::string_view word = tokens_.textOf(i);
            // typename also covers template parameters: "template <typename T>" makes T a type
            // name.
            if ((word == "struct" || word == "class" || word == "union" || word == "enum" || word == "typename") &&
                tokens_.isIdentifier(i + 1)) {
                typeNames_.insert(std::string(tokens_.textOf(i + 1)));
            } else if (word == "using" && tokens_.isIdentifier(i + 1) && tokens_.isPunctuator(i + 2, "=")) {
                typeNames_.insert(std::string(tokens_.textOf(i + 1)));
            } else if (word == "typedef") {
                std::size_t j = i + 1;
                std::string_view last;
                while (j < tokens_.size() && !tokens_.isPunctuator(j, ";")) {
                    // Each identifier overwrites the one before, so "typedef float4 Colour;"
                    // leaves Colour.
                    if (tokens_.isIdentifier(j)) last = tokens_.textOf(j);
                    ++j;
                }
                if (!last.empty()) typeNames_.insert(std::string(last));
            }
        }
    }

    // Names the program declares: types, and declarators (a name after a type that a
    // declaration's punctuation follows), macros and their parameters. A name that is
    // neither declared here nor offered by the Metal header cannot be in a program.
    void collectDeclaredNames() {
        // Types count as declared names too, so checkIdentifier can do with one lookup for both.
        for (const auto& name : typeNames_) declared_.insert(name);
        std::size_t macroLine = 0;
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            const MetalToken& token = tokens_[i];
            if (token.kind == MetalToken::Kind::directive) {
                const std::string_view text = tokens_.textOf(i);
                // ends_with allows for blanks between the # and the word. The macro's name must be
                // on the directive's own line, or a bare directive would claim the first word of
                // the next line.
                if ((text.ends_with("define") || text.ends_with("undef")) && tokens_.isIdentifier(i + 1) &&
                    tokens_[i + 1].line == token.line) {
                    declared_.insert(std::string(tokens_.textOf(i + 1)));
                    if (text.ends_with("define")) macroLine = token.line;
                    // The parameters of a function-like macro.
                    if (tokens_.isPunctuator(i + 2, "(") && tokens_[i + 2].begin == tokens_[i + 1].end) {
                        // Reached when the parenthesis touches the macro's name. The preprocessor
                        // draws the same line: in "#define F(x)" x is a parameter, while in
                        // "#define F (x)" it belongs to the body.
                        for (std::size_t j = i + 3; j < tokens_.size() && !tokens_.isPunctuator(j, ")"); ++j) {
                            if (tokens_.isIdentifier(j)) declared_.insert(std::string(tokens_.textOf(j)));
                        }
                    }
                }
                continue;
            }
            // Words in a macro's body are uses and not declarations. The first token has nothing
            // before it to serve as a type.
            if (token.kind != MetalToken::Kind::identifier || i == 0 || token.line == macroLine) continue;
            // Judged from the neighbouring tokens, without scopes: in "float x = 1" the x follows
            // a word and precedes "=", so it is declared. In "return y;" the word before is no
            // type, so y is not.
            const bool afterType = (tokens_.isIdentifier(i - 1) && !nonTypeWord(tokens_.textOf(i - 1))) ||
                                   tokens_.isPunctuator(i - 1, ">") || tokens_.isPunctuator(i - 1, ">>") ||
                                   tokens_.isPunctuator(i - 1, "&") || tokens_.isPunctuator(i - 1, "...");
            const bool declarator = i + 1 >= tokens_.size() || tokens_.isPunctuator(i + 1, ";") ||
                                    tokens_.isPunctuator(i + 1, "=") || tokens_.isPunctuator(i + 1, "(") ||
                                    tokens_.isPunctuator(i + 1, "[") || tokens_.isPunctuator(i + 1, ",") ||
                                    tokens_.isPunctuator(i + 1, ")") || tokens_.isPunctuator(i + 1, "{") ||
                                    tokens_.isPunctuator(i + 1, ">") ||
                                    tokens_.isKind(i + 1, MetalToken::Kind::attribute);
            // The later declarators of one declaration: `float a = 1, b = 2, c[2];`.
            const bool laterDeclarator = tokens_.isPunctuator(i - 1, ",") &&
                                         (tokens_.isPunctuator(i + 1, "=") || tokens_.isPunctuator(i + 1, ";") ||
                                          tokens_.isPunctuator(i + 1, "["));
            // In "float a = 1, b = 2, c[2];" the type before a declares it, while b and c are
            // recognised by the comma before and the punctuation after them.
            if ((afterType && declarator) || laterDeclarator) declared_.insert(std::string(tokens_.textOf(i)));
        }
    }

    // Words that can stand directly before a name without being its type. Without this list
    // "return x;" would declare x, and a misspelt name would pass the check.
    static bool nonTypeWord(std::string_view word) {
        return word == "return" || word == "case" || word == "else" || word == "do" || word == "goto" ||
               word == "typedef" || word == "using" || word == "namespace";
    }

    // Whether the operator at `index` stands where an operand should: then it is unary.
    bool startsOperand(std::size_t index) const {
        // Nothing comes before the first token, so an operator there has no left operand.
        if (index == 0) return true;
        const MetalToken& before = tokens_[index - 1];
        if (before.kind == MetalToken::Kind::identifier) {
            const std::string_view word = tokens_.textOf(index - 1);
            // After a name an operator is binary, as in "a * b"; after return or case an
            // expression begins instead.
            return word == "return" || word == "case";
        }
        if (before.kind == MetalToken::Kind::number || before.kind == MetalToken::Kind::text) return false;
        if (before.kind == MetalToken::Kind::punctuator) {
            const std::string_view text = tokens_.textOf(index - 1);
            // These four end an operand, so "(a) * b" multiplies. After other punctuation, as in
            // "= *p", the operator has nothing on its left.
            return !(text == ")" || text == "]" || text == "++" || text == "--");
        }
        // Tokens of the remaining kinds, such as directives and attributes, are no operands.
        return true;
    }

    // Runs from refusals by shape, through keywords, to the lists of known names. The shape tests
    // come first, so declaring a reserved name does not make it usable.
    void checkIdentifier(std::size_t i, std::size_t definitionLine) const {
        const std::string_view text = tokens_.textOf(i);
        // A loop hidden in a macro would escape the time limit's polling.
        if (tokens_[i].line == definitionLine && (text == "while" || text == "for" || text == "do")) {
            tokens_.fail(i, "a macro may not hold a loop");
        }
        if (text.find("__") != std::string_view::npos) {
            tokens_.fail(i, "identifier '" + std::string(text) + "' with two underscores is reserved");
        }
        if (text.size() >= 2 && text[0] == '_' && text[1] >= 'A' && text[1] <= 'Z') {
            tokens_.fail(i, "identifier '" + std::string(text) + "' is reserved");
        }
        if (runtimeShape(text)) {
            tokens_.fail(i, "identifier '" + std::string(text) + "' belongs to the device's runtime");
        }
        // The decision on a keyword is final here. double is also in builtinTypeNames(), yet it is
        // refused because this test comes first.
        if (cppKeywords().contains(text)) {
            if (!allowedKeywords().contains(text)) {
                tokens_.fail(i, "'" + std::string(text) + "' is not allowed in a shader");
            }
            return;
        }
        // Lets through the Metal words that are no C++ keywords, such as constant and vertex, and
        // types like float4.
        if (allowedKeywords().contains(text) || builtinTypeNames().contains(text)) return;
        // A member or a swizzle: what it names is checked by the compiler against the type.
        if (i > 0 && tokens_.isPunctuator(i - 1, ".")) return;
        // One set holds what the program declares, the other what the header offers; a name found
        // in neither is reported with its position.
        if (declared_.contains(text) || libraryNames().contains(text)) return;
        tokens_.fail(i, "identifier '" + std::string(text) +
                            "' is neither declared in the program nor part of the Metal library");
    }

    void check() const {
        // The line of the latest #define. Later tokens are compared with it, so a macro's body is
        // recognised by its line alone, without tracking where it ends.
        std::size_t definitionLine = 0;
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            const MetalToken& token = tokens_[i];
            const std::string_view text = tokens_.textOf(i);
            if (token.kind == MetalToken::Kind::directive && text.ends_with("define")) definitionLine = token.line;
            if (token.kind == MetalToken::Kind::identifier) {
                checkIdentifier(i, definitionLine);
            } else if (token.kind == MetalToken::Kind::number) {
                if (!plainNumber(text)) tokens_.fail(i, "number " + std::string(text) + " is not a Metal literal");
            } else if (token.kind == MetalToken::Kind::text) {
                tokens_.fail(i, "text literals are not allowed in a shader");
            } else if (token.kind == MetalToken::Kind::attribute) {
                // Drops the double brackets. "[[buffer(0)]]" then splits into the name "buffer"
                // and the rest "(0)".
                std::string_view inner = text.substr(2, text.size() - 4);
                while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
                std::size_t nameEnd = 0;
                while (nameEnd < inner.size() && isIdentifierPart(inner[nameEnd])) ++nameEnd;
                const std::string_view name = inner.substr(0, nameEnd);
                const std::string_view after = inner.substr(nameEnd);
                // The rest may hold letters, digits, underscores, parentheses, blanks and commas.
                // A namespace such as "gnu::" fails twice, by its unlisted name and by its colons.
                const bool argumentsPlain = std::ranges::all_of(
                    after, [](char c) { return isIdentifierPart(c) || c == '(' || c == ')' || c == ' ' || c == ','; });
                if (!metalAttributes().contains(name) || !argumentsPlain) {
                    tokens_.fail(i, "attribute " + std::string(text) + " is not a Metal attribute");
                }
            } else if (token.kind == MetalToken::Kind::punctuator) {
                checkPunctuator(i, text);
            }
        }
    }

    void checkPunctuator(std::size_t i, std::string_view text) const {
        if (text == "*") {
            // "float * p" declares a pointer because a type stands on the left, whereas "a * b"
            // multiplies. The test on i keeps i - 1 from wrapping at the first token.
            const bool pointerDeclarator =
                i > 0 && isTypeName(i - 1) &&
                (tokens_.isIdentifier(i + 1) || tokens_.isPunctuator(i + 1, "*") || tokens_.isPunctuator(i + 1, ")") ||
                 tokens_.isPunctuator(i + 1, ">") || tokens_.isPunctuator(i + 1, ","));
            // A star before ")" or ">" cannot multiply, since its right operand is missing; it
            // belongs to a pointer type such as "T*" in a cast or a template argument.
            if (startsOperand(i) || pointerDeclarator || tokens_.isPunctuator(i + 1, ")") ||
                tokens_.isPunctuator(i + 1, ">")) {
                tokens_.fail(i, "pointers are not allowed in a shader");
            }
        } else if (text == "&" && startsOperand(i)) {
            // A reference to an array, `float (&name)[4]`, is the one place a lone & may open.
            const bool arrayReference = i >= 2 && tokens_.isPunctuator(i - 1, "(") && isTypeName(i - 2) &&
                                        tokens_.isIdentifier(i + 1) && tokens_.isPunctuator(i + 2, ")") &&
                                        tokens_.isPunctuator(i + 3, "[");
            // An & with an operand before it never comes here: "a & b" is arithmetic and "float4 &
            // c" a reference.
            if (!arrayReference) tokens_.fail(i, "taking addresses is not allowed in a shader");
        } else if (text == "[" && startsOperand(i)) {
            // Indexing follows an operand, as in "a[i]". A bracket where an operand should begin
            // would introduce a lambda.
            tokens_.fail(i, "lambdas are not allowed in a shader");
        } else if (text == "->" &&
                   !(i > 0 && tokens_.isPunctuator(i - 1, ")") && tokens_.isIdentifier(i + 1, "decltype"))) {
            // Only a trailing return type, `) -> decltype(...)`: nothing in a shader points.
            tokens_.fail(i, "'->' is not allowed in a shader");
        } else if (text == "#" || text == "##" || text == "\\") {
            // Pasting and quoting would make names and text that these checks never see. A
            // backslash would continue a macro on the next line, beyond the reach of the tests
            // that compare line numbers.
            tokens_.fail(i, "'" + std::string(text) + "' is not allowed in a shader");
        }
    }

    // Puts a tick into loop conditions, so each pass asks vorlith_tick() first and the loop ends
    // when it answers false. The insertions are collected by offset and merged with the text in
    // one copy at the end.
    std::string instrumentLoops() const {
        // Insertions by text offset: before a token, or after it.
        std::vector<std::pair<std::size_t, std::string>> insertions;
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            if (!tokens_.isIdentifier(i)) continue;
            const std::string_view word = tokens_.textOf(i);
            // A do loop needs no case of its own: its closing "while (" is found here like any
            // other.
            if ((word != "while" && word != "for") || !tokens_.isPunctuator(i + 1, "(")) continue;
            const std::size_t open = i + 1;
            const std::size_t close = tokens_.matching(open);
            if (word == "while") {
                // "while (a || b)" becomes "while (vorlith_tick() && (a || b))". The added
                // parentheses keep the whole condition together; without them "&&" would bind to a
                // alone.
                insertions.emplace_back(tokens_[open].end, "vorlith_tick() && (");
                insertions.emplace_back(tokens_[close].begin, ")");
                continue;
            }
            std::vector<std::size_t> semicolons;
            // Counts nesting inside the header, so that just the semicolons separating the parts
            // of the for are taken.
            int depth = 0;
            for (std::size_t j = open + 1; j < close; ++j) {
                if (tokens_.isPunctuator(j, "(") || tokens_.isPunctuator(j, "[") || tokens_.isPunctuator(j, "{"))
                    ++depth;
                if (tokens_.isPunctuator(j, ")") || tokens_.isPunctuator(j, "]") || tokens_.isPunctuator(j, "}"))
                    --depth;
                if (depth == 0 && tokens_.isPunctuator(j, ";")) semicolons.push_back(j);
            }
            if (semicolons.size() != 2) continue;  // a range-based for ends with its range
            // Neighbouring semicolons mean an empty condition, and "&& ()" would not compile. "for
            // (;;)" becomes "for (; vorlith_tick();)".
            if (semicolons[1] == semicolons[0] + 1) {
                insertions.emplace_back(tokens_[semicolons[0]].end, " vorlith_tick()");
            } else {
                // The text between the semicolons is wrapped as it stands: "i < 4" turns into
                // "vorlith_tick() && ( i < 4)", with its leading blank kept.
                insertions.emplace_back(tokens_[semicolons[0]].end, " vorlith_tick() && (");
                insertions.emplace_back(tokens_[semicolons[1]].begin, ")");
            }
        }
        // The copy below moves forward through the text, so offsets must not decrease, or the
        // unsigned difference would wrap. Stable sorting keeps insertions at the same offset in
        // the order they were made.
        std::ranges::stable_sort(insertions, {}, &std::pair<std::size_t, std::string>::first);
        // A local reference in spite of the trailing underscore. The token offsets count from the
        // start of this text.
        const std::string& text_ = tokens_.text();
        std::string out;
        // A guess at the added length, to avoid regrowing; the result does not depend on it.
        out.reserve(text_.size() + insertions.size() * 20);
        std::size_t copied = 0;
        for (const auto& [offset, text] : insertions) {
            out.append(text_, copied, offset - copied);
            out += text;
            copied = offset;
        }
        // Copies what follows the last insertion, or the whole text when there was no loop.
        out.append(text_, copied, std::string::npos);
        return out;
    }

    MetalTokens tokens_;
    // Filled by collectTypeNames and then read by isTypeName to tell a pointer or an array
    // reference from arithmetic.
    std::set<std::string, std::less<>> typeNames_;
    std::set<std::string, std::less<>> declared_;
};

}  // namespace

// Each call gets a Guard of its own, so names declared by one program do not make them known in
// the next.
std::string MetalProgramText::guarded(std::string_view source) { return Guard(source).run(); }

std::string MetalProgramText::prepass(std::string_view msl) {
    std::string out;
    out.reserve(msl.size() + msl.size() / 4);
    std::size_t i = 0;
    // True while nothing but blanks has been seen on the line, so an indented directive is
    // recognised too.
    bool lineStart = true;
    while (i < msl.size()) {
        const char c = msl[i];
        // Directive lines are copied unchanged, so literals and constructors inside a #define are
        // not rewritten. The newline is left for the next round, which keeps lineStart true.
        if (lineStart && c == '#') {
            const std::size_t end = msl.find('\n', i);
            const std::string_view line =
                msl.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
            out += line;
            i += line.size();
            continue;
        }
        if (c == '\n') {
            lineStart = true;
            out.push_back(c);
            ++i;
            continue;
        }
        if (c != ' ' && c != '\t') lineStart = false;
        // Copied as it is, so words and numbers in a line comment are not rewritten.
        if (c == '/' && i + 1 < msl.size() && msl[i + 1] == '/') {
            const std::size_t end = msl.find('\n', i);
            const std::size_t stop = end == std::string_view::npos ? msl.size() : end;
            out.append(msl.substr(i, stop - i));
            i = stop;
            continue;
        }
        if (isIdentifierStart(c)) {
            std::size_t end = i;
            while (end < msl.size() && isIdentifierPart(msl[end])) ++end;
            const std::string_view word = msl.substr(i, end - i);
            // Looks at the last character written. After "." the word is a member, and after ":"
            // it is taken as qualified, as in "metal::float4(", so neither is wrapped.
            const bool afterMember = !out.empty() && (out.back() == '.' || out.back() == ':');
            // The parenthesis must follow directly: "float4(1)" becomes "_we_make<float4>(1)",
            // while the declaration "float4 x" stays as it is.
            if (!afterMember && vectorNames().contains(word) && end < msl.size() && msl[end] == '(') {
                out += "_we_make<" + std::string(word) + ">";
            } else if (!afterMember && word == "vec" && end < msl.size() && msl[end] == '<') {
                const std::size_t close = msl.find('>', end);
                // The type ends at the first ">". "vec<float, 3>(x)" becomes "_we_make<vec<float,
                // 3>>(x)"; without a parenthesis behind it, as in a declaration, just the word vec
                // is copied here.
                if (close != std::string_view::npos && close + 1 < msl.size() && msl[close + 1] == '(') {
                    out += "_we_make<" + std::string(msl.substr(i, close + 1 - i)) + ">";
                    // Skips the whole template argument list, already written as part of the
                    // wrapper, and resumes at the parenthesis.
                    i = close + 1;
                    continue;
                }
                out.append(word);
            } else {
                out.append(word);
            }
            i = end;
            continue;
        }
        // Digits within names never get here, because the identifier branch consumes them. A point
        // starts a number if a digit follows, as in ".5".
        if (isDigit(c) || (c == '.' && i + 1 < msl.size() && isDigit(msl[i + 1]))) {
            std::size_t end = i + 1;
            // A sign belongs to the number right after an exponent's e, so "1e-3" is one literal.
            // In hexadecimal the e is a digit, so "0xE-1" ends before the minus and stays a
            // subtraction.
            while (end < msl.size() &&
                   (isIdentifierPart(msl[end]) || msl[end] == '.' ||
                    ((msl[end] == '+' || msl[end] == '-') && (msl[end - 1] == 'e' || msl[end - 1] == 'E') &&
                     !(msl[i] == '0' && i + 1 < msl.size() && (msl[i + 1] == 'x' || msl[i + 1] == 'X'))))) {
                ++end;
            }
            out += number(msl.substr(i, end - i));
            i = end;
            continue;
        }
        // Blanks, operators and brackets pass through one by one, so the layout of the text is
        // kept.
        out.push_back(c);
        ++i;
    }
    return out;
}

}  // namespace vorlith::platform::gpu
