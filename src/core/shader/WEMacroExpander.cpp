/*
 * Keeps a table of macros and rewrites token sequences by replacing macro names with their bodies.
 * `define` parses a definition into the table; `expand` then pops tokens from a stack, and for a
 * call gathers arguments with collectArguments, fills them in with `substitute` and joins "##"
 * operands with `paste`. The replacement goes back on the stack, so it is scanned again together
 * with the text after it. `substitute` calls `expand` for arguments, one level deeper each time.
 * The counters for expansions, tokens, bytes and hide-set steps grow across all calls on one
 * object, and passing a limit throws WEShaderError.
 */
#include "core/shader/WEMacroExpander.h"

#include "core/shader/WELexer.h"
#include "core/shader/WEShaderError.h"
#include "platform/base/Text.h"

#include <cstddef>
#include <string>
#include <utility>

namespace vorlith {
namespace {

std::string decimal(std::int64_t value) { return std::to_string(value); }

// Implements "#": the argument's tokens are joined, trimmed at both ends and quoted. Each
// backslash and quote gets a backslash in front so that the result remains one string literal: the
// argument "a" with its quotes becomes "\"a\"".
std::string stringized(std::span<const WEToken> argument) {
    const std::string joined = WELexer::join(argument);
    std::string quoted = "\"";
    for (const char byte : platform::trimmed(joined, platform::kAsciiWhiteSpace)) {
        if (byte == '\\' || byte == '"') quoted.push_back('\\');
        quoted.push_back(byte);
    }
    quoted.push_back('"');
    return quoted;
}

// Counts only the tokens' text; the spacing recorded beside a token is not included.
std::int64_t byteCount(std::span<const WEToken> tokens) {
    std::int64_t bytes = 0;
    for (const auto& token : tokens) bytes += static_cast<std::int64_t>(token.text.size());
    return bytes;
}

}  // namespace

// Only compares and throws; the caller adds to expandedBytes_ itself. That lets `substitute` test
// a running sum that `expand` charges later. A total of exactly maxExpandedBytes still passes.
void WEMacroExpander::chargeBytes(std::int64_t pending, std::int64_t bytes) const {
    if (pending + bytes > maxExpandedBytes) {
        throw WEShaderError("macro expansions produce over " + decimal(maxExpandedBytes) + " bytes");
    }
}

const WEMacro* WEMacroExpander::find(const std::string& name) const {
    const auto found = macros_.find(name);
    return found == macros_.end() ? nullptr : &found->second;
}

void WEMacroExpander::store(WEMacro macro) {
    // The name is copied first because the macro is moved into the table in the same call, and the
    // stored macro must keep its own name: `expand` reads it for hide sets and messages. An
    // existing definition of that name is replaced.
    std::string name = macro.name;
    macros_.insert_or_assign(std::move(name), std::move(macro));
}

void WEMacroExpander::define(std::span<const WEToken> operands) {
    if (operands.empty() || !operands[0].isIdentifier()) throw WEShaderError("#define without a name");
    WEMacro macro{.name = operands[0].text, .parameters = std::nullopt, .variadic = false, .body = {}};
    // Compared before the name is looked up: at the limit even a redefinition fails.
    if (static_cast<std::int64_t>(macros_.size()) >= limits_.maxMacros) {
        throw WEShaderError("more than " + decimal(limits_.maxMacros) + " macros");
    }
    std::size_t bodyStart = 1;
    // A "(" opens a parameter list only when it touches the name: F(x) x is function-like, while F
    // (x) is object-like with the body (x).
    if (operands.size() > 1 && operands[1].isPunctuator("(") && operands[1].space == WEToken::noSpace) {
        std::vector<std::string> parameters;
        std::size_t index = 2;
        bool closed = false;
        for (; index < operands.size(); ++index) {
            const WEToken& operand = operands[index];
            if (operand.isPunctuator(")")) {
                closed = true;
                break;
            }
            if (operand.isIdentifier()) {
                parameters.push_back(operand.text);
            } else if (operand.isPunctuator("...")) {
                parameters.emplace_back("__VA_ARGS__");
                macro.variadic = true;
            } else if (!operand.isPunctuator(",")) {
                throw WEShaderError("#define " + macro.name + ": bad parameter " + operand.text);
            }
        }
        if (!closed) throw WEShaderError("#define " + macro.name + ": missing )");
        macro.parameters = std::move(parameters);
        bodyStart = index + 1;
    }
    macro.body.assign(operands.begin() + static_cast<std::ptrdiff_t>(std::min(bodyStart, operands.size())),
                      operands.end());
    // The spacing before the body is reduced to one blank or none, so line breaks or wide gaps
    // after the name do not travel into the output.
    if (!macro.body.empty()) {
        macro.body.front().space = macro.body.front().space >= WEToken::blank ? WEToken::blank : WEToken::noSpace;
    }
    store(std::move(macro));
}

bool WEMacroExpander::isHidden(const WEToken& token) {
    // The budget covers all walks made by this object, not one walk: with maxExpandedTokens at
    // 1000, the 10001st step throws.
    const std::int64_t budget = hideSetStepsPerExpandedToken * limits_.maxExpandedTokens;
    for (const WEHideSet* node = token.hide.get(); node != nullptr; node = node->next().get()) {
        if (++hideSetSteps_ > budget) {
            throw WEShaderError("macro hide sets take over " + decimal(budget) + " steps");
        }
        if (node->name() == token.text) return true;
    }
    return false;
}

std::vector<WEToken> WEMacroExpander::expand(std::vector<WEToken> tokens, std::int64_t depth) {
    if (depth > limits_.maxArgumentDepth) throw WEShaderError("macro arguments nested too deeply");
    // Reversed so that the next token is at the back, where popping it and pushing a replacement
    // are cheap.
    std::vector<WEToken> stack(std::make_move_iterator(tokens.rbegin()), std::make_move_iterator(tokens.rend()));
    tokens.clear();
    std::vector<WEToken> result;
    while (!stack.empty()) {
        WEToken token = std::move(stack.back());
        stack.pop_back();
        // The pointer stays valid through the nested calls below, because expansion never changes
        // macros_.
        const WEMacro* macro = token.isIdentifier() ? find(token.text) : nullptr;
        // With "#define A A + 1", the inner A carries A in its hide set and is output as it
        // stands. It keeps that set, so a later rescan leaves it alone too.
        if (macro == nullptr || isHidden(token)) {
            result.push_back(std::move(token));
            continue;
        }
        // Counted before the parenthesis test: a function-like name without arguments counts.
        if (++expansions_ > limits_.maxExpansions) {
            throw WEShaderError("more than " + decimal(limits_.maxExpansions) + " macro expansions");
        }
        const auto hideSet = WEHideSet::make(macro->name, token.hide);
        std::vector<WEToken> replacement;
        if (macro->parameters) {
            // A function-like name without a "(" after it is ordinary text. An argument that is
            // only such a name is therefore passed on unexpanded, and can still become a call when
            // the rescan finds a "(" behind it.
            if (stack.empty() || !stack.back().isPunctuator("(")) {
                result.push_back(std::move(token));
                continue;
            }
            stack.pop_back();
            const Arguments arguments = collectArguments(stack, *macro);
            const std::size_t parameterCount = macro->parameters->size();
            const std::size_t argumentCount = arguments.size();
            // F() yields one empty argument, which a macro without parameters accepts as none. A
            // variadic macro may omit its last argument: with two parameters, one argument is
            // enough, and `substitute` treats the other as empty.
            const bool accepted = argumentCount == parameterCount ||
                                  (parameterCount == 0 && argumentCount == 1 && arguments[0].empty()) ||
                                  (macro->variadic && argumentCount + 1 >= parameterCount);
            if (!accepted) {
                throw WEShaderError("macro " + macro->name + " takes " +
                                    decimal(static_cast<std::int64_t>(parameterCount)) + " arguments, got " +
                                    decimal(static_cast<std::int64_t>(argumentCount)));
            }
            replacement = substitute(*macro, arguments, depth);
        } else {
            replacement = paste(macro->body);
        }
        // Tokens without a hide set share the one node chain made above. A token that brings its
        // own, such as one from an expanded argument, keeps those names and gains this macro's.
        for (auto& produced : replacement) {
            produced.hide = produced.hide ? WEHideSet::make(macro->name, produced.hide) : hideSet;
        }
        // The body is charged as well as the replacement, so scanning costs budget even when
        // nothing comes out: a body of 1000 parameters with empty arguments still counts 1000.
        expandedTokens_ += static_cast<std::int64_t>(replacement.size() + macro->body.size());
        if (expandedTokens_ > limits_.maxExpandedTokens) {
            throw WEShaderError("macro expansions produce over " + decimal(limits_.maxExpandedTokens) + " tokens");
        }
        const std::int64_t producedBytes = byteCount(replacement) + byteCount(macro->body);
        chargeBytes(expandedBytes_, producedBytes);
        expandedBytes_ += producedBytes;
        // The first produced token takes over the spacing of the name it replaces.
        if (!replacement.empty()) replacement.front().space = token.space;
        if (static_cast<std::int64_t>(result.size() + stack.size() + replacement.size()) > limits_.maxOutputTokens) {
            throw WEShaderError("macro expansion is over " + decimal(limits_.maxOutputTokens) + " tokens");
        }
        // Pushed in reverse so that the first replacement token is popped next. Rescanning on the
        // shared stack lets a function-like name at the end of a replacement take its arguments
        // from the text that follows.
        stack.insert(stack.end(), std::make_move_iterator(replacement.rbegin()),
                     std::make_move_iterator(replacement.rend()));
    }
    return result;
}

// Expects the opening "(" to be popped already, and consumes the matching ")" without storing it.
// There is at least one argument in the result, possibly empty. Only parentheses nest; a comma
// inside brackets or braces still separates arguments.
WEMacroExpander::Arguments WEMacroExpander::collectArguments(std::vector<WEToken>& stack, const WEMacro& macro) {
    Arguments arguments(1);
    const std::size_t parameterCount = macro.parameters ? macro.parameters->size() : 0;
    std::size_t level = 0;
    while (!stack.empty()) {
        WEToken token = std::move(stack.back());
        stack.pop_back();
        if (token.isPunctuator("(")) {
            ++level;
        } else if (token.isPunctuator(")")) {
            if (level == 0) return arguments;
            --level;
        } else if (token.isPunctuator(",") && level == 0) {
            // The variadic argument keeps its commas.
            if (!(macro.variadic && arguments.size() >= parameterCount)) {
                arguments.emplace_back();
                continue;
            }
        }
        arguments.back().push_back(std::move(token));
    }
    throw WEShaderError("unterminated call of macro " + macro.name);
}

std::vector<WEToken> WEMacroExpander::substitute(const WEMacro& macro, const Arguments& arguments, std::int64_t depth) {
    const std::vector<std::string>& parameters = *macro.parameters;
    const auto position = [&](const WEToken& token) -> std::optional<std::size_t> {
        if (!token.isIdentifier()) return std::nullopt;
        for (std::size_t index = 0; index < parameters.size(); ++index) {
            if (parameters[index] == token.text) return index;
        }
        return std::nullopt;
    };
    const std::vector<WEToken> none;
    const auto argument = [&](std::size_t index) -> const std::vector<WEToken>& {
        return index < arguments.size() ? arguments[index] : none;
    };
    // Filled on first use, so a parameter that appears several times is expanded and charged once
    // per call, and one used only beside "#" or "##" is not expanded here.
    std::vector<std::optional<std::vector<WEToken>>> expanded(parameters.size());

    const std::vector<WEToken>& body = macro.body;
    std::vector<WEToken> result;
    std::int64_t resultBytes = 0;
    for (std::size_t index = 0; index < body.size(); ++index) {
        const WEToken& token = body[index];
        // "#" acts only directly before a parameter and takes the argument unexpanded; before
        // anything else it is copied like any other token.
        if (token.isPunctuator("#") && index + 1 < body.size()) {
            if (const auto parameter = position(body[index + 1])) {
                result.push_back(WEToken{.kind = WEToken::Kind::string,
                                         .text = stringized(argument(*parameter)),
                                         .space = token.space,
                                         .hide = nullptr,
                                         .line = 0});
                ++index;
                continue;
            }
        }
        const auto parameter = position(token);
        if (!parameter) {
            result.push_back(token);
            continue;
        }
        // Operands of "##" go in unexpanded: with X defined as 5, a body a ## b called with X and
        // 1 produces X1, not 51.
        const bool besidePaste = (index > 0 && body[index - 1].isPunctuator("##")) ||
                                 (index + 1 < body.size() && body[index + 1].isPunctuator("##"));
        std::vector<WEToken> chosen;
        if (besidePaste) {
            chosen = argument(*parameter);
        } else {
            if (!expanded[*parameter]) expanded[*parameter] = expand(argument(*parameter), depth + 1);
            chosen = *expanded[*parameter];
        }
        // The argument's first token gets the spacing the parameter had in the body, not the
        // spacing it had in the call.
        if (!chosen.empty()) chosen.front().space = token.space;
        if (static_cast<std::int64_t>(result.size() + chosen.size()) > limits_.maxOutputTokens) {
            throw WEShaderError("macro expansion is over " + decimal(limits_.maxOutputTokens) + " tokens");
        }
        // Checked before the copies are made: the result of one substitution is only
        // charged once `expand` has it.
        resultBytes += byteCount(chosen);
        chargeBytes(expandedBytes_, resultBytes);
        result.insert(result.end(), std::make_move_iterator(chosen.begin()), std::make_move_iterator(chosen.end()));
    }
    return paste(std::move(result));
}

std::vector<WEToken> WEMacroExpander::paste(std::vector<WEToken> tokens) {
    bool anyPaste = false;
    for (const auto& token : tokens) anyPaste = anyPaste || token.isPunctuator("##");
    // Most of the work is skipped for bodies without "##", and the tokens come back unchanged.
    if (!anyPaste) return tokens;

    std::vector<WEToken> pasted;
    pasted.reserve(tokens.size());
    std::size_t index = 0;
    while (index < tokens.size()) {
        WEToken& token = tokens[index];
        if (!token.isPunctuator("##") || pasted.empty()) {
            pasted.push_back(std::move(token));
            ++index;
            continue;
        }
        // A run a ## b ## c pastes left to right; only the last paste's kind survives, so
        // the text is built in place and lexed once per run instead of once per paste.
        WEToken& left = pasted.back();
        bool changed = false;
        while (index < tokens.size() && tokens[index].isPunctuator("##")) {
            if (index + 1 == tokens.size()) {
                ++index;  // a trailing "##" disappears
                break;
            }
            left.text += tokens[index + 1].text;
            changed = true;
            index += 2;
        }
        if (changed) {
            std::vector<WEToken> lexed;
            // The kind must be found again because the rescan looks up only identifiers: tex ## 2D
            // has to become an identifier to match a macro called tex2D. Text that does not lex as
            // exactly one token, such as a ## +, stays a single token of kind `other`.
            WELexer::tokenize(left.text, WEToken::blank, lexed);
            left.kind = lexed.size() == 1 ? lexed.front().kind : WEToken::Kind::other;
        }
    }
    return pasted;
}

}  // namespace vorlith
