/*
 * Reads a shader text line by line, tells directives from code and appends macro-expanded tokens
 * to one output array. Code lines gather in a pending batch that is expanded as a whole when the
 * text ends or a #define, #undef, #include or #require comes, so a macro call may run over several
 * lines. Included and required texts go back through process one level deeper: they share the
 * macros, the output and the once-only sets, but each has its own batch and conditional stack. A
 * WEShaderError ends the run and leaves the tokens already appended in place.
 */
#include "core/shader/WEShaderPreprocessor.h"

#include "core/shader/WEConditionParser.h"
#include "core/shader/WELexer.h"
#include "core/shader/WEShaderError.h"
#include "platform/base/Text.h"

#include <utility>

namespace vorlith {
namespace {

std::string decimal(std::int64_t value) { return std::to_string(value); }

std::vector<WEToken> tokenized(std::string_view text) {
    std::vector<WEToken> tokens;
    WELexer::tokenize(text, WEToken::blank, tokens);
    return tokens;
}

}  // namespace

WEShaderPreprocessor::WEShaderPreprocessor(const std::map<std::string, std::string>& defines, TextSource include,
                                           TextSource requirement, Limits limits)
    : limits_(limits), expander_(limits), include_(std::move(include)), requirement_(std::move(requirement)) {
    for (const auto& [name, text] : defines) {
        expander_.store(WEMacro{.name = name, .parameters = std::nullopt, .variadic = false, .body = tokenized(text)});
    }
    // A sampler parameter declared or passed through these reads as a plain sampler2D
    // parameter and as the bare name.
    expander_.store(WEMacro{.name = "DECLARE_SAMPLER2D_PARAMETER",
                            .parameters = std::vector<std::string>{"n"},
                            .variadic = false,
                            .body = tokenized("sampler2D n")});
    expander_.store(WEMacro{.name = "MAKE_SAMPLER2D_ARGUMENT",
                            .parameters = std::vector<std::string>{"n"},
                            .variadic = false,
                            .body = tokenized("n")});
}

std::int64_t WEShaderPreprocessor::evaluate(std::span<const WEToken> operands) {
    return WEConditionParser::evaluate(operands, expander_, limits_.maxExpressionDepth);
}

void WEShaderPreprocessor::process(std::string_view text, const std::string& name, std::int64_t depth) {
    if (static_cast<std::int64_t>(text.size()) > limits_.maxSourceBytes) {
        throw WEShaderError(name + " is " + decimal(static_cast<std::int64_t>(text.size())) + " bytes, over the " +
                            decimal(limits_.maxSourceBytes) + " limit");
    }
    const WESourceFile file = WESourceFile::make(text);
    // Local to this call, so an #if must be closed in the text that opened it; an #endif in an
    // included file cannot close a group of the file that includes it.
    std::vector<Conditional> stack;
    std::vector<WEToken> pending;
    // The innermost entry is enough: no entry is pushed as active under an inactive parent.
    const auto inActiveRegion = [&] { return stack.empty() || stack.back().active; };

    for (std::size_t lineIndex = 0; lineIndex < file.lines.size(); ++lineIndex) {
        const WESourceFile::Line& line = file.lines[lineIndex];
        std::size_t start = line.begin;
        while (start < line.end &&
               (file.bytes[start] == ' ' || file.bytes[start] == '\t' || file.bytes[start] == '\r')) {
            ++start;
        }
        if (start >= line.end || file.bytes[start] != '#') {
            if (!inActiveRegion()) continue;
            if (const auto comment = file.comments.find(lineIndex); comment != file.comments.end()) {
                captureUniformAnnotation(file, line, comment->second);
            }
            const std::size_t first = pending.size();
            WELexer::tokenize(file.bytes, line.begin, line.end, WEToken::lineBreak, pending);
            for (std::size_t index = first; index < pending.size(); ++index) {
                pending[index].line = static_cast<std::uint32_t>(lineIndex + 1);
            }
            continue;
        }

        std::vector<WEToken> tokens;
        WELexer::tokenize(file.bytes, start + 1, line.end, WEToken::blank, tokens);
        const std::string word = tokens.empty() ? std::string() : tokens.front().text;
        // A lone "#" has no tokens, and subspan(1) of an empty span is undefined, hence the
        // separate empty case. The span points into tokens and is valid only for this turn of the
        // loop.
        const std::span<const WEToken> operands =
            tokens.empty() ? std::span<const WEToken>() : std::span<const WEToken>(tokens).subspan(1);

        // Conditionals leave the pending batch alone, so with F(a,b) defined as a+b, the lines
        // "F(1,", "#if 1" and "2)" still expand to 1 + 2.
        if (word == "if" || word == "ifdef" || word == "ifndef") {
            if (static_cast<std::int64_t>(stack.size()) >= limits_.maxConditionalDepth) {
                throw WEShaderError("#if nesting is too deep");
            }
            if (!inActiveRegion()) {
                // The default entry has parentActive false, which keeps every later #elif and
                // #else of this group off. The operands are not evaluated, so "#if 1/0" does no
                // harm inside "#if 0".
                stack.push_back(Conditional{});
                continue;
            }
            bool condition = false;
            if (word == "if") {
                condition = evaluate(operands) != 0;
            } else {
                if (operands.empty() || !operands.front().isIdentifier()) {
                    throw WEShaderError("#" + word + " without a name");
                }
                condition = expander_.isDefined(operands.front().text) == (word == "ifdef");
            }
            stack.push_back(
                Conditional{.active = condition, .parentActive = true, .taken = condition, .sawElse = false});
        } else if (word == "elif") {
            if (stack.empty()) throw WEShaderError("#elif without #if");
            const Conditional top = stack.back();
            stack.pop_back();
            if (top.sawElse) throw WEShaderError("#elif without #if");
            if (!top.parentActive) {
                stack.push_back(
                    Conditional{.active = false, .parentActive = false, .taken = top.taken, .sawElse = false});
            } else if (top.taken) {
                // A branch was already chosen, so the condition is not evaluated; "#elif 1/0"
                // after a true #ifdef passes without an error.
                stack.push_back(Conditional{.active = false, .parentActive = true, .taken = true, .sawElse = false});
            } else {
                const bool result = evaluate(operands) != 0;
                stack.push_back(Conditional{.active = result, .parentActive = true, .taken = result, .sawElse = false});
            }
        } else if (word == "else") {
            if (stack.empty()) throw WEShaderError("#else without #if");
            const Conditional top = stack.back();
            stack.pop_back();
            if (top.sawElse) throw WEShaderError("#else without #if");
            // sawElse makes a further #elif or #else in this group throw, with the same message as
            // one that has no #if.
            stack.push_back(Conditional{.active = top.parentActive && !top.taken,
                                        .parentActive = top.parentActive,
                                        .taken = true,
                                        .sawElse = true});
        } else if (word == "endif") {
            if (!stack.empty()) stack.pop_back();
        } else if (!inActiveRegion()) {
            // The conditional words are handled above this test because nesting must be tracked in
            // skipped text too; the directives below it take effect only in active text.
            continue;
        } else if (word == "define") {
            // Code before the definition must be expanded with the macros as they stood. This also
            // ends an unfinished call: F, then #define G 1, then (2) gives F ( 2 ).
            flush(pending);
            expander_.define(operands);
        } else if (word == "undef") {
            flush(pending);
            if (!operands.empty() && operands.front().isIdentifier()) expander_.undefine(operands.front().text);
        } else if (word == "include") {
            // The included text adds to output_ through its own batch, so the code before it has
            // to go in first.
            flush(pending);
            includeFile(operands, depth);
        } else if (word == "require") {
            flush(pending);
            requireText(operands, depth);
        } else if (word == "error") {
            throw WEShaderError("#error " + WELexer::join(operands));
        }
        // Every other word (pragma, version, extension, line, a lone "#") is ignored.
    }
    // Checked before the last flush, so an unclosed text throws without adding its final batch.
    if (!stack.empty()) throw WEShaderError(name + ": #if without #endif");
    flush(pending);
}

void WEShaderPreprocessor::flush(std::vector<WEToken>& pending) {
    if (pending.empty()) return;
    std::vector<WEToken> expanded = expander_.expand(std::move(pending), 0);
    pending.clear();
    // Counts the tokens of the whole stage after expansion, and throws before the batch is
    // inserted.
    if (static_cast<std::int64_t>(output_.size() + expanded.size()) > limits_.maxOutputTokens) {
        throw WEShaderError("preprocessed source is over " + decimal(limits_.maxOutputTokens) + " tokens");
    }
    output_.insert(output_.end(), std::make_move_iterator(expanded.begin()), std::make_move_iterator(expanded.end()));
}

void WEShaderPreprocessor::includeFile(std::span<const WEToken> operands, std::int64_t depth) {
    if (operands.empty()) throw WEShaderError("#include without a file name");
    std::string fileName;
    const WEToken& first = operands.front();
    if (first.kind == WEToken::Kind::string) {
        fileName = first.text.size() >= 2 ? first.text.substr(1, first.text.size() - 2) : std::string();
    } else if (first.isPunctuator("<")) {
        // Include names are never macro-expanded; blanks between the pieces are lost.
        for (const auto& piece : operands.subspan(1)) {
            if (piece.isPunctuator(">")) break;
            fileName += piece.text;
        }
    } else {
        throw WEShaderError("#include " + first.text + ": expected a quoted file name");
    }
    fileName = std::string(platform::trimmed(fileName, platform::kSpacesAndTabs));
    // Tested before the once-only check, so a repeated include that is too deep throws as well.
    // Starting from depth 0, a limit of 16 allows a chain of 16 files.
    if (depth + 1 > limits_.maxIncludeDepth) {
        throw WEShaderError("#include \"" + fileName + "\": includes nested too deeply");
    }
    // Every file is included at most once per stage, whatever guards it contains.
    if (included_.contains(fileName)) return;
    if (++includeCount_ > limits_.maxIncludes) {
        throw WEShaderError("more than " + decimal(limits_.maxIncludes) + " #includes");
    }
    const std::optional<std::string> text = include_ ? include_(fileName) : std::nullopt;
    if (!text) throw WEShaderError("#include \"" + fileName + "\": file not found");
    // Recorded before the text is processed, so a file that includes itself stops at the check
    // above instead of recursing.
    included_.insert(fileName);
    process(*text, fileName, depth + 1);
}

void WEShaderPreprocessor::requireText(std::span<const WEToken> operands, std::int64_t depth) {
    // Unlike #include, a missing name or an empty callback is passed over in silence.
    if (operands.empty() || !requirement_) return;
    const std::string& requirementName = operands.front().text;
    if (required_.contains(requirementName)) return;
    // An absent answer is not recorded, so a later #require of the name asks again.
    const std::optional<std::string> text = requirement_(requirementName);
    if (!text) return;
    required_.insert(requirementName);
    if (depth + 1 > limits_.maxIncludeDepth) {
        throw WEShaderError("#require " + requirementName + ": nested too deeply");
    }
    process(*text, "#require " + requirementName, depth + 1);
}

void WEShaderPreprocessor::captureUniformAnnotation(const WESourceFile& file, const WESourceFile::Line& line,
                                                    const std::string& comment) {
    const std::size_t brace = comment.find_first_not_of(" \t");
    if (brace == std::string::npos || comment[brace] != '{') return;
    std::vector<WEToken> tokens;
    WELexer::tokenize(file.text(line), WEToken::blank, tokens);
    // Works on the unexpanded line, so "uniform" must be written out as its first token and cannot
    // come from a macro.
    if (tokens.size() < 2 || tokens.front().text != "uniform") return;
    const std::string* uniformName = nullptr;
    for (std::size_t index = 1; index < tokens.size(); ++index) {
        if (tokens[index].isPunctuator(";") || tokens[index].isPunctuator("[")) break;
        // The last identifier before ";" or "[" wins, so "uniform float g_Values[4];" gives
        // g_Values, whatever type words come before it.
        if (tokens[index].isIdentifier()) uniformName = &tokens[index].text;
    }
    if (uniformName == nullptr) return;
    // A later annotation for the same name replaces the earlier one; blanks after the closing
    // brace are kept.
    uniformAnnotations_[*uniformName] = comment.substr(brace);
}

}  // namespace vorlith
