/*
 * Reads the stage interface of a Metal program from its tokens: the file-scope structures with
 * their members, and the vertex and fragment functions with their parameters. MetalInterface::scan
 * walks the tokens at brace depth zero and passes structure bodies to members() and parameter
 * lists to parameters(). Both cut their range into single declarations, which declaration() splits
 * into type, name and attribute.
 */
#include "platform/gpu/MetalInterface.h"

#include <algorithm>
#include <charconv>

namespace vorlith::platform::gpu {
namespace {

std::optional<MetalAttribute> parseAttribute(std::string_view text) {
    // Cuts off the double brackets, so the text must be at least four characters long:
    // "[[buffer(1)]]" leaves "buffer(1)", which gives the name buffer and the index 1.
    std::string_view inner = text.substr(2, text.size() - 4);
    while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == ' ') inner.remove_suffix(1);
    MetalAttribute attribute;
    const std::size_t open = inner.find('(');
    attribute.name = std::string(inner.substr(0, open));
    if (open != std::string_view::npos) {
        const std::string_view argument = inner.substr(open + 1, inner.find(')') - open - 1);
        int value = 0;
        const auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), value);
        // The index is set when the whole argument is a number; "user(locn0)" keeps its name and
        // has no index.
        if (error == std::errc() && end == argument.data() + argument.size()) attribute.index = value;
    }
    return attribute;
}

// Reads one declaration from tokens [first, last): type, name, optional array brackets,
// optional attribute, optional initialiser.
std::optional<MetalDeclaration> declaration(const MetalTokens& tokens, std::size_t first, std::size_t last) {
    MetalDeclaration result;
    // last means that nothing ending the name has been met yet; the first attribute, bracket,
    // equals sign or brace then fixes the index.
    std::size_t nameIndex = last;
    for (std::size_t i = first; i < last; ++i) {
        if (tokens.isKind(i, MetalToken::Kind::attribute)) {
            result.attribute = parseAttribute(tokens.textOf(i));
            // The scan goes on after an attribute, so array brackets behind it are still noticed,
            // while the name stays the token before the attribute.
            if (nameIndex == last) nameIndex = i;
            continue;
        }
        if (tokens.isPunctuator(i, "[") || tokens.isPunctuator(i, "=") || tokens.isPunctuator(i, "{")) {
            if (nameIndex == last) nameIndex = i;
            if (tokens.isPunctuator(i, "[")) result.isArray = true;
            break;
        }
    }
    // The name is the identifier just before the first of those.
    if (nameIndex == first || !tokens.isIdentifier(nameIndex - 1)) return std::nullopt;
    result.name = std::string(tokens.textOf(nameIndex - 1));
    // Stops short of the name. For "constant WEUniforms & u" the type becomes "constant WEUniforms
    // &" and the value type "WEUniforms".
    for (std::size_t i = first; i + 1 < nameIndex; ++i) {
        const std::string_view part = tokens.textOf(i);
        if (!result.type.empty()) result.type += ' ';
        result.type += part;
        if (part == "&") {
            result.isReference = true;
            continue;
        }
        if (part == "constant" || part == "device" || part == "thread" || part == "threadgroup" || part == "const") {
            continue;
        }
        // Separates words by a space but adds none inside template arguments or around "::". A
        // space does go before "<", so texture2d<float> is stored as "texture2d <float>"; compare
        // against that form.
        if (!result.valueType.empty() && part != ">" && part != "," && part != "::" &&
            !result.valueType.ends_with("<") && !result.valueType.ends_with("::") && !result.valueType.ends_with(",")) {
            result.valueType += ' ';
        }
        result.valueType += part;
    }
    if (result.type.empty()) return std::nullopt;
    return result;
}

// open and close are the indices of the structure's braces. A chunk ends at a semicolon or at a
// closing brace that returns to depth zero, so a member function's body ends its own chunk.
std::vector<MetalDeclaration> members(const MetalTokens& tokens, std::size_t open, std::size_t close) {
    std::vector<MetalDeclaration> found;
    std::size_t start = open + 1;
    int depth = 0;
    for (std::size_t i = open + 1; i < close; ++i) {
        if (tokens.isPunctuator(i, "(") || tokens.isPunctuator(i, "{")) ++depth;
        if (tokens.isPunctuator(i, ")") || tokens.isPunctuator(i, "}")) --depth;
        const bool functionEnd = depth == 0 && tokens.isPunctuator(i, "}");
        if (depth == 0 && (tokens.isPunctuator(i, ";") || functionEnd)) {
            // Empty chunks, such as the one before a semicolon that follows a brace, are passed
            // over. Chunks with a parenthesis or one of these words are not data members.
            bool plain = i > start;
            for (std::size_t j = start; j < i && plain; ++j) {
                if (tokens.isPunctuator(j, "(") || tokens.isIdentifier(j, "static") ||
                    tokens.isIdentifier(j, "typedef") || tokens.isIdentifier(j, "using") ||
                    tokens.isIdentifier(j, "template") || tokens.isIdentifier(j, "struct")) {
                    plain = false;
                }
            }
            if (plain) {
                // A member that cannot be read is dropped without an error, unlike a parameter.
                if (auto member = declaration(tokens, start, i)) found.push_back(std::move(*member));
            }
            start = i + 1;
        }
    }
    return found;
}

std::vector<MetalDeclaration> parameters(const MetalTokens& tokens, std::size_t open, std::size_t close) {
    std::vector<MetalDeclaration> found;
    std::size_t start = open + 1;
    int depth = 0;
    // Runs up to and including the closing parenthesis, which ends the last parameter as a comma
    // ends the others. An empty list yields no parameters.
    for (std::size_t i = open + 1; i <= close; ++i) {
        // Commas inside angle brackets or parentheses do not split, so texture2d<float,
        // access::sample> stays one type.
        if (i < close && (tokens.isPunctuator(i, "(") || tokens.isPunctuator(i, "<"))) ++depth;
        if (i < close && (tokens.isPunctuator(i, ")") || tokens.isPunctuator(i, ">"))) --depth;
        if (i == close || (depth == 0 && tokens.isPunctuator(i, ","))) {
            if (i > start) {
                auto parameter = declaration(tokens, start, i);
                // The result is dereferenced right after this, so fail() must not return.
                if (!parameter) tokens.fail(start, "an entry function parameter the device cannot read");
                found.push_back(std::move(*parameter));
            }
            start = i + 1;
        }
    }
    return found;
}

}  // namespace

MetalInterface MetalInterface::scan(const MetalTokens& tokens) {
    MetalInterface interface;
    int depth = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens.isPunctuator(i, "{")) ++depth;
        if (tokens.isPunctuator(i, "}")) --depth;
        if (depth != 0 || !tokens.isIdentifier(i)) continue;
        const std::string_view word = tokens.textOf(i);
        if (word == "struct" && tokens.isIdentifier(i + 1) && tokens.isPunctuator(i + 2, "{")) {
            const std::size_t close = tokens.matching(i + 2);
            interface.structures[std::string(tokens.textOf(i + 1))] = members(tokens, i + 2, close);
            // Jumps to the closing brace. Neither brace is counted by the loop, so depth stays
            // balanced at zero.
            i = close;
            continue;
        }
        if (word != "vertex" && word != "fragment") continue;
        // vertex <return type> <name> ( <parameters> )
        std::size_t name = i + 1;
        while (name < tokens.size() && !(tokens.isIdentifier(name) && tokens.isPunctuator(name + 1, "("))) ++name;
        // No identifier followed by a parenthesis is left, so no later function can be found
        // either.
        if (name >= tokens.size()) break;
        MetalEntryFunction entry;
        entry.stage = word == "vertex" ? ShaderStage::vertex : ShaderStage::fragment;
        entry.name = std::string(tokens.textOf(name));
        for (std::size_t j = i + 1; j < name; ++j) {
            if (!entry.returnType.empty()) entry.returnType += ' ';
            entry.returnType += tokens.textOf(j);
        }
        const std::size_t close = tokens.matching(name + 1);
        entry.parameters = parameters(tokens, name + 1, close);
        interface.entryFunctions.push_back(std::move(entry));
        // Resumes at the end of the parameter list; the body's braces then raise the depth, which
        // hides its contents from the search.
        i = close;
    }
    return interface;
}

// The pointer refers into entryFunctions, so it lasts until that vector changes or the interface
// is destroyed. An unknown name gives null.
const MetalEntryFunction* MetalInterface::entryFunction(std::string_view name) const {
    const auto found = std::ranges::find(entryFunctions, name, &MetalEntryFunction::name);
    return found == entryFunctions.end() ? nullptr : &*found;
}

}  // namespace vorlith::platform::gpu
