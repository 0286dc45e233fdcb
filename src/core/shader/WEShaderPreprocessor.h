#pragma once

#include "core/shader/WEMacroExpander.h"
#include "core/shader/WEShaderLimits.h"
#include "core/shader/WESourceFile.h"
#include "core/shader/WEToken.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// Turns one stage's text, and everything it includes or requires, into one flat token
// array for the declaration parser, collecting uniform annotations on the way. One value
// serves one stage: its macros, included files and counters span all files of the stage.
class WEShaderPreprocessor {
public:
    using Limits = WEShaderLimits;
    using Macro = WEMacro;
    // Given a name, the text it stands for, or absent.
    using TextSource = std::function<std::optional<std::string>(const std::string& name)>;

    // `defines` maps names to their text (the translator passes decimal numbers).
    // `requirement` may be empty.
    WEShaderPreprocessor(const std::map<std::string, std::string>& defines, TextSource include, TextSource requirement,
                         Limits limits);

    // `name` is used in messages: "<main>" for the stage's own text. Appends to `output`.
    void process(std::string_view text, const std::string& name, std::int64_t depth);

    [[nodiscard]] const std::vector<WEToken>& output() const { return output_; }
    [[nodiscard]] std::vector<WEToken> takeOutput() { return std::move(output_); }
    [[nodiscard]] const std::map<std::string, std::string>& uniformAnnotations() const { return uniformAnnotations_; }
    [[nodiscard]] const WEMacroExpander& macros() const { return expander_; }
    [[nodiscard]] const std::set<std::string>& included() const { return included_; }
    [[nodiscard]] const std::set<std::string>& required() const { return required_; }
    [[nodiscard]] std::int64_t includeCount() const { return includeCount_; }

    // The value of an #if or #elif line's operand tokens.
    [[nodiscard]] std::int64_t evaluate(std::span<const WEToken> operands);

private:
    struct Conditional {
        bool active = false;
        bool parentActive = false;
        bool taken = false;
        bool sawElse = false;
    };

    void flush(std::vector<WEToken>& pending);
    void includeFile(std::span<const WEToken> operands, std::int64_t depth);
    void requireText(std::span<const WEToken> operands, std::int64_t depth);
    void captureUniformAnnotation(const WESourceFile& file, const WESourceFile::Line& line, const std::string& comment);

    Limits limits_;
    WEMacroExpander expander_;
    TextSource include_;
    TextSource requirement_;
    std::set<std::string> required_;
    std::set<std::string> included_;
    std::int64_t includeCount_ = 0;
    std::vector<WEToken> output_;
    std::map<std::string, std::string> uniformAnnotations_;
};

}  // namespace vorlith
