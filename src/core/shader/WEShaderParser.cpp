/*
 * Turns the token list of one preprocessed shader stage into structs, functions and variables
 * sorted by role. parse() rejects stray tokens first, then calls parseDeclaration() until the
 * input is used up, and that method picks the struct, function or declarator rule from the leading
 * tokens. The rules share the cursor index_, leave it just past what they consumed, and append to
 * result_. Names used in bodies, array sizes and initializers are gathered in one set on the way.
 * The first violation throws a WEShaderError, so a caller gets a whole stage or none.
 */
#include "core/shader/WEShaderParser.h"

#include "core/shader/WEBodyParser.h"
#include "core/shader/WEShaderTextureKind.h"

#include <array>
#include <utility>

namespace vorlith {
namespace {

using Variable = WEParsedStage::Variable;
using Parameter = WEParsedStage::Parameter;

// The first `count` characters of UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count) {
    // A UTF-8 continuation byte has the form 10xxxxxx, so only bytes outside that pattern start a
    // character. The cut is made where the next character starts and cannot split one: for count 1
    // and the bytes C3 A9 61, C3 is counted, A9 is skipped, and 61 returns the first two bytes.
    std::size_t characters = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if ((byte & 0xC0) != 0x80) {
            if (characters == count) return text.substr(0, index);
            ++characters;
        }
    }
    // Text with `count` characters or fewer comes back whole.
    return text;
}

bool isOpener(const WEToken& token) {
    return token.isPunctuator("(") || token.isPunctuator("[") || token.isPunctuator("{");
}
bool isCloser(const WEToken& token) {
    return token.isPunctuator(")") || token.isPunctuator("]") || token.isPunctuator("}");
}

}  // namespace

bool WEShaderParser::isStorageQualifier(std::string_view word) {
    // The size must equal the number of words: spare elements would be empty views, and an empty
    // word would then match. "layout", "struct" and "precision" are left out because
    // parseDeclaration() handles them itself.
    static constexpr std::array<std::string_view, 26> qualifiers{
        "uniform",   "attribute", "varying",       "const",  "static",
        "in",        "out",       "inout",         "highp",  "mediump",
        "lowp",      "flat",      "noperspective", "smooth", "centroid",
        "invariant", "precise",   "extern",        "shared", "groupshared",
        "volatile",  "row_major", "column_major",  "linear", "nointerpolation",
        "inline"};
    for (const auto qualifier : qualifiers) {
        if (qualifier == word) return true;
    }
    return false;
}

WEShaderParser::WEShaderParser(std::vector<WEToken> tokens, WEShaderStage stage) : tokens_(std::move(tokens)) {
    // Set before parsing because both the error texts and the sorting in add() read it.
    result_.stage = stage;
}

WEShaderError WEShaderParser::stageError(const std::string& message) const {
    return WEShaderError(std::string(toString(result_.stage)) + " shader: " + message);
}

WEShaderError WEShaderParser::fail(const std::string& message) const {
    // The subtraction is on an unsigned type, so the start is clamped to 0 before it could wrap.
    // index_ may equal the token count at the end of input: for "float x" with index_ 2, the range
    // is 0 to 1. With no tokens, the loop condition keeps the quote empty.
    const std::size_t first = index_ >= 3 ? index_ - 3 : 0;
    const std::size_t last = std::min(index_ + 3, tokens_.empty() ? 0 : tokens_.size() - 1);
    std::string near;
    for (std::size_t position = first; position <= last && position < tokens_.size(); ++position) {
        if (!near.empty()) near.push_back(' ');
        near += tokens_[position].text;
    }
    return stageError(message + " (near \"" + near + "\")");
}

WEParsedStage WEShaderParser::parse() {
    // Directives are gone after preprocessing, so these are strays; strings and non-ASCII
    // text are accepted nowhere, function bodies included.
    for (const auto& token : tokens_) {
        if (token.isPunctuator("#") || token.isPunctuator("##") || token.kind == WEToken::Kind::string ||
            token.kind == WEToken::Kind::other) {
            throw stageError("unexpected " + firstCharacters(token.text, 20));
        }
    }
    while (index_ < tokens_.size()) parseDeclaration();
    // The result is moved out and index_ stays at the end, so a parser object serves for one call.
    return std::move(result_);
}

// Needs index_ to be in range, which the loop in parse() ensures. Each call consumes at least one
// token or throws, and that is what makes the loop end.
void WEShaderParser::parseDeclaration() {
    // An empty declaration is accepted, so the semicolon in `void f() {};` does no harm.
    if (isPunctuatorAt(index_, ";")) {
        ++index_;
        return;
    }
    // Precision statements leave no trace in the result. The end of the input ends one as well as
    // a semicolon does.
    if (tokens_[index_].text == "precision") {
        while (index_ < tokens_.size() && !tokens_[index_].isPunctuator(";")) ++index_;
        if (index_ < tokens_.size()) ++index_;
        return;
    }
    // A set, so repeated qualifiers collapse and their written order is not kept.
    std::set<std::string> qualifiers;
    while (index_ < tokens_.size() && tokens_[index_].isIdentifier() && isStorageQualifier(tokens_[index_].text)) {
        qualifiers.insert(tokens_[index_].text);
        ++index_;
    }
    // Tested after the qualifiers, so layout is refused behind a word such as `uniform` too.
    // Otherwise it would be read as a type name and fail with a less helpful message.
    if (index_ < tokens_.size() && tokens_[index_].text == "layout") throw fail("layout qualifiers are not supported");
    if (index_ < tokens_.size() && tokens_[index_].text == "struct") {
        parseStruct(qualifiers);
        return;
    }
    const std::string type = expectIdentifier("a type");
    std::string name = expectIdentifier("a name");
    // The token after the name decides between function and variable. Qualifiers are not passed on
    // for a function, so an `inline` in front of one is dropped.
    if (isPunctuatorAt(index_, "(")) {
        parseFunction(type, name);
    } else {
        parseDeclarators(qualifiers, type, std::move(name));
    }
}

// Expects `from` to be at an opening bracket and returns the position just past its closer. In `f
// ( a [ 1 ] )` with from 1, the level runs 1, 2, 1, 0 and the result is 7.
std::size_t WEShaderParser::matching(std::size_t from) const {
    // One count for all bracket kinds: "(" may be closed by "]".
    std::int64_t level = 0;
    for (std::size_t position = from; position < tokens_.size(); ++position) {
        const WEToken& token = tokens_[position];
        if (isOpener(token)) {
            ++level;
        } else if (isCloser(token)) {
            if (level == 0) throw stageError("unbalanced " + token.text);
            if (--level == 0) return position + 1;
        }
    }
    // The tokens ran out while a bracket was still open.
    throw stageError("unbalanced brackets");
}

void WEShaderParser::parseStruct(const std::set<std::string>& qualifiers) {
    ++index_;
    const std::string name = expectIdentifier("a struct name");
    if (!isPunctuatorAt(index_, "{")) throw fail("expected { after struct " + name);
    // Only the local `position` walks the fields; index_ stays on the opening brace until the
    // whole body has been accepted.
    const std::size_t end = matching(index_);
    WEParsedStage::StructDefinition definition{.name = name, .fields = {}};
    // A structure is a record of typed fields. Anything else in its braces (functions,
    // constructors, operators, nested types, statements) would reach the output without
    // ever being parsed as the shader's code is, so it is refused.
    std::size_t position = index_ + 1;
    // The position of the closing bracket. Lookups in the loops below are bounded by it, so a
    // broken field cannot run into the declarations that follow.
    const std::size_t close = end - 1;
    // Builds the error and leaves the throw to the caller. A position at the end of the body
    // quotes the closing bracket, and a line number of 0 is left out of the text.
    const auto refuse = [&](std::size_t at, const std::string& what) {
        const std::size_t shown = std::min(at, close);
        const std::uint32_t line = tokens_[shown].line;
        return stageError("struct " + name + (line != 0 ? ", line " + std::to_string(line) : std::string()) + ": " +
                          what + " (near \"" + tokens_[shown].text + "\"); a struct may only declare typed fields");
    };
    while (position < close) {
        // Qualifiers skipped here are not recorded: a Field keeps type, name and size only.
        while (position < close && tokens_[position].isIdentifier() &&
               WEBodyParser::isSkippedQualifier(tokens_[position].text)) {
            ++position;
        }
        if (position >= close) break;
        // A storage word still present here must not pass as the type, or in `uniform float x` the
        // field would become `float` of type `uniform`.
        if (!tokens_[position].isIdentifier() || isStorageQualifier(tokens_[position].text) ||
            tokens_[position].text == "struct") {
            throw refuse(position, "expected the type of a field");
        }
        const std::string type = tokens_[position++].text;
        while (true) {
            // Checked before the name, so `S()` is reported as a constructor instead of a nameless
            // field. Any other word followed by a parenthesis, such as `for (`, ends here too.
            if (position < close && tokens_[position].isPunctuator("(")) {
                throw refuse(position, "a constructor or function is declared");
            }
            if (position >= close || !tokens_[position].isIdentifier()) {
                throw refuse(position, "expected the name of a field of type " + type);
            }
            WEParsedStage::Field field{.type = type, .name = tokens_[position++].text, .arraySize = {}};
            if (position < close && tokens_[position].isPunctuator("[")) {
                std::size_t sizeEnd = position + 1;
                // Tokens are checked singly against a short list and nothing is evaluated: `N * 2`
                // passes, `i++` does not. An inner `[` is not on the list, so the first `]` found
                // is the right one.
                while (sizeEnd < close && !tokens_[sizeEnd].isPunctuator("]")) {
                    if (!(tokens_[sizeEnd].isIdentifier() || tokens_[sizeEnd].kind == WEToken::Kind::number ||
                          tokens_[sizeEnd].isPunctuator("(") || tokens_[sizeEnd].isPunctuator(")") ||
                          tokens_[sizeEnd].isPunctuator("+") || tokens_[sizeEnd].isPunctuator("-") ||
                          tokens_[sizeEnd].isPunctuator("*") || tokens_[sizeEnd].isPunctuator("/"))) {
                        throw refuse(sizeEnd, "the size of field " + field.name + " is not a constant");
                    }
                    ++sizeEnd;
                }
                // Catches both `a[]` and a size that has no `]` before the end of the struct.
                if (sizeEnd >= close || sizeEnd == position + 1) {
                    throw refuse(position, "field " + field.name + " needs a fixed size");
                }
                field.arraySize = std::vector<WEToken>(tokens_.begin() + static_cast<std::ptrdiff_t>(position + 1),
                                                       tokens_.begin() + static_cast<std::ptrdiff_t>(sizeEnd));
                position = sizeEnd + 1;
            }
            definition.fields.push_back(std::move(field));
            // A comma keeps the type for another name and a semicolon ends the declaration.
            // Anything else is an error, including a second dimension as in `a[2][3]`.
            if (position < close && tokens_[position].isPunctuator(",")) {
                ++position;
                continue;
            }
            if (position < close && tokens_[position].isPunctuator(";")) {
                ++position;
                break;
            }
            const std::string& last = definition.fields.back().name;
            if (position < close && tokens_[position].isPunctuator("(")) {
                throw refuse(position, "function " + last + " is declared");
            }
            if (position < close && tokens_[position].isPunctuator("=")) {
                throw refuse(position, "field " + last + " is given a value");
            }
            throw refuse(position, "expected ; after field " + last);
        }
    }
    // index_ is still at the opening brace here, so that brace is what the message quotes.
    if (definition.fields.empty()) throw refuse(index_, "a struct needs at least one field");
    // Of the whole struct only the array sizes count as uses; type and field names do not.
    for (const auto& field : definition.fields) {
        if (field.arraySize) addUsedIdentifiers(*field.arraySize);
    }
    result_.structs.push_back(std::move(definition));
    index_ = end;
    // `struct S {...} s;` also declares a variable of type S, which takes the qualifiers written
    // before `struct`. Without a name those qualifiers are dropped.
    if (index_ < tokens_.size() && tokens_[index_].isIdentifier()) {
        std::string firstName = expectIdentifier("a name");
        parseDeclarators(qualifiers, name, std::move(firstName));
    } else {
        expect(";");
    }
}

void WEShaderParser::parseFunction(const std::string& returnType, const std::string& name) {
    const std::size_t parametersEnd = matching(index_);
    // parametersEnd lies one past the closer, hence the 2: with brackets at 2 and 5 it is 6, and
    // the span covers tokens 3 and 4. For `()` the length is 0. The span points into tokens_,
    // which does not change during parsing, so it outlives the move of index_.
    const std::span<const WEToken> parameterTokens =
        std::span<const WEToken>(tokens_).subspan(index_ + 1, parametersEnd - index_ - 2);
    index_ = parametersEnd;
    if (isPunctuatorAt(index_, ":")) {
        // A return semantic of an HLSL entry point is dropped.
        while (index_ < tokens_.size() && !tokens_[index_].isPunctuator("{") && !tokens_[index_].isPunctuator(";")) {
            ++index_;
        }
    }
    // The parameter list of a prototype is only matched for brackets, never parsed.
    if (isPunctuatorAt(index_, ";")) {
        ++index_;  // a prototype: nothing recorded, no overload counted
        return;
    }
    if (!isPunctuatorAt(index_, "{")) throw fail("expected { after " + name + "(...)");
    const std::size_t bodyEnd = matching(index_);
    // The copy includes the outer braces.
    std::vector<WEToken> body(tokens_.begin() + static_cast<std::ptrdiff_t>(index_),
                              tokens_.begin() + static_cast<std::ptrdiff_t>(bodyEnd));
    index_ = bodyEnd;
    std::vector<Parameter> parameters = parseParameters(parameterTokens, name);
    // A new name starts at 0, so the 64th definition passes and the 65th throws. index_ is already
    // past the body, so the message quotes the end of that function.
    if (++overloads_[name] > maxOverloads) {
        throw fail("more than " + std::to_string(maxOverloads) + " overloads of " + name);
    }
    addUsedIdentifiers(body);
    result_.functions.push_back(WEParsedStage::Function{
        .returnType = returnType, .name = name, .parameters = std::move(parameters), .body = std::move(body)});
}

std::vector<Parameter> WEShaderParser::parseParameters(std::span<const WEToken> tokens, const std::string& function) {
    std::vector<Parameter> parameters;
    if (tokens.empty() || (tokens.size() == 1 && tokens.front().text == "void")) return parameters;

    std::vector<std::span<const WEToken>> groups;
    // Commas split only outside brackets, so `float a[max(1, 2)], float b` gives two groups.
    std::int64_t level = 0;
    std::size_t groupStart = 0;
    for (std::size_t position = 0; position < tokens.size(); ++position) {
        const WEToken& token = tokens[position];
        if (token.isPunctuator("(") || token.isPunctuator("[")) {
            ++level;
        } else if (token.isPunctuator(")") || token.isPunctuator("]")) {
            --level;
        } else if (token.isPunctuator(",") && level == 0) {
            groups.push_back(tokens.subspan(groupStart, position - groupStart));
            groupStart = position + 1;
        }
    }
    // The rest after the last comma is pushed even when empty, which is how the trailing comma in
    // `float a,` gets rejected below.
    groups.push_back(tokens.subspan(groupStart));

    // Uses stageError() because index_ has already moved past the body, and fail() would quote
    // unrelated tokens.
    const auto badList = [&] { return stageError("bad parameter list of " + function); };
    for (const auto group : groups) {
        if (group.empty()) throw badList();
        Parameter parameter;
        std::size_t position = 0;
        // Only out, inout and const change the parameter; other storage words are accepted and
        // dropped. `in` just leaves the default direction.
        while (position < group.size() && group[position].isIdentifier() && isStorageQualifier(group[position].text)) {
            const std::string& word = group[position].text;
            if (word == "out") parameter.direction = Parameter::Direction::out;
            if (word == "inout") parameter.direction = Parameter::Direction::inout;
            if (word == "const") parameter.isConst = true;
            ++position;
        }
        if (position >= group.size() || !group[position].isIdentifier()) throw badList();
        parameter.type = group[position++].text;
        // The name is optional: `const S` gives a parameter with an empty name.
        if (position < group.size() && group[position].isIdentifier()) parameter.name = group[position++].text;
        if (position < group.size() && group[position].isPunctuator("[")) {
            std::size_t close = position + 1;
            while (close < group.size() && !group[close].isPunctuator("]")) ++close;
            if (close >= group.size()) throw stageError("unsupported parameter syntax in " + function);
            parameter.arraySize = std::vector<WEToken>(group.begin() + static_cast<std::ptrdiff_t>(position + 1),
                                                       group.begin() + static_cast<std::ptrdiff_t>(close));
            position = close + 1;
        }
        // Whatever is left has no place in a Parameter: a default value, a second dimension or a
        // semantic.
        if (position < group.size()) throw stageError("unsupported parameter syntax in " + function);
        parameters.push_back(std::move(parameter));
    }
    return parameters;
}

void WEShaderParser::parseDeclarators(const std::set<std::string>& qualifiers, const std::string& type,
                                      std::string firstName) {
    std::string name = std::move(firstName);
    while (true) {
        // Each name in a list becomes its own Variable, with the shared type and qualifiers but
        // its own size and initializer.
        Variable variable{.qualifiers = qualifiers, .type = type, .name = name, .arraySize = {}, .initializer = {}};
        if (isPunctuatorAt(index_, "[")) {
            const std::size_t end = matching(index_);
            // `w[]` stores an empty list, while a name without brackets leaves the optional unset;
            // the two stay distinguishable.
            variable.arraySize = std::vector<WEToken>(tokens_.begin() + static_cast<std::ptrdiff_t>(index_ + 1),
                                                      tokens_.begin() + static_cast<std::ptrdiff_t>(end - 1));
            index_ = end;
        }
        if (isPunctuatorAt(index_, ":")) throw fail("HLSL semantics are not supported");
        if (isPunctuatorAt(index_, "=")) {
            ++index_;
            const std::size_t start = index_;
            while (index_ < tokens_.size() && !tokens_[index_].isPunctuator(",") &&
                   !tokens_[index_].isPunctuator(";")) {
                // Jumping over a bracket pair hides the commas inside it. For `= max(1.0, N);` the
                // cursor goes from `max` to `(`, then past `)`, and stops at the semicolon.
                index_ = isOpener(tokens_[index_]) ? matching(index_) : index_ + 1;
            }
            variable.initializer = std::vector<WEToken>(tokens_.begin() + static_cast<std::ptrdiff_t>(start),
                                                        tokens_.begin() + static_cast<std::ptrdiff_t>(index_));
        }
        // Uses are collected before add() takes the variable over, and they count even if add()
        // then discards it.
        if (variable.arraySize) addUsedIdentifiers(*variable.arraySize);
        if (variable.initializer) addUsedIdentifiers(*variable.initializer);
        add(std::move(variable));
        if (!isPunctuatorAt(index_, ",")) break;
        ++index_;
        if (index_ >= tokens_.size() || !tokens_[index_].isIdentifier()) throw fail("expected a name");
        name = tokens_[index_++].text;
    }
    expect(";");
}

// The order of the tests matters, since `uniform` wins over the other words. `in` is an attribute
// in a vertex stage and a varying in other stages; `out` is a varying in a vertex stage and an
// output otherwise. Plain and const variables end up in globals.
void WEShaderParser::add(Variable variable) {
    const auto has = [&](const char* word) { return variable.qualifiers.contains(word); };
    const bool vertex = result_.stage == WEShaderStage::vertex;
    // Redeclared built-ins are dropped only as stage inputs or outputs; a uniform named gl_Foo is
    // kept.
    if (variable.name.starts_with("gl_") && (has("in") || has("varying") || has("out"))) return;
    if (has("uniform")) {
        (parseTextureKind(variable.type) ? result_.samplers : result_.uniforms).push_back(std::move(variable));
    } else if (has("attribute") || (vertex && has("in"))) {
        result_.attributes.push_back(std::move(variable));
    } else if (has("varying") || (!vertex && has("in")) || (vertex && has("out"))) {
        result_.varyings.push_back(std::move(variable));
    } else if (has("out")) {
        result_.outputs.push_back(std::move(variable));
    } else {
        result_.globals.push_back(std::move(variable));
    }
}

// index_ moves only on a match, so on failure the message is centred on the offending token.
void WEShaderParser::expect(std::string_view punctuator) {
    if (!isPunctuatorAt(index_, punctuator)) throw fail("expected " + std::string(punctuator));
    ++index_;
}

std::string WEShaderParser::expectIdentifier(std::string_view what) {
    if (index_ >= tokens_.size() || !tokens_[index_].isIdentifier()) throw fail("expected " + std::string(what));
    return tokens_[index_++].text;
}

void WEShaderParser::addUsedIdentifiers(std::span<const WEToken> tokens) {
    for (const auto& token : tokens) {
        // Judged by token kind alone, so keywords such as `return` and member names after a dot
        // are collected too.
        if (token.isIdentifier()) result_.usedIdentifiers.insert(token.text);
    }
}

}  // namespace vorlith
