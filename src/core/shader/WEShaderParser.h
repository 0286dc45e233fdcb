#pragma once

#include "core/shader/WEParsedStage.h"
#include "core/shader/WEShaderError.h"
#include "core/shader/WEToken.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// Splits a preprocessed stage into its top-level declarations. One function per rule;
// nothing recurses (brackets are matched with a counter), so no input can exhaust the stack.
class WEShaderParser {
public:
    // Definitions of one function name beyond this fail.
    static constexpr std::int64_t maxOverloads = 64;

    WEShaderParser(std::vector<WEToken> tokens, WEShaderStage stage);

    [[nodiscard]] WEParsedStage parse();

    static bool isStorageQualifier(std::string_view word);

private:
    void parseDeclaration();
    void parseStruct(const std::set<std::string>& qualifiers);
    void parseFunction(const std::string& returnType, const std::string& name);
    void parseDeclarators(const std::set<std::string>& qualifiers, const std::string& type, std::string firstName);
    std::vector<WEParsedStage::Parameter> parseParameters(std::span<const WEToken> tokens, const std::string& function);
    void add(WEParsedStage::Variable variable);
    void expect(std::string_view punctuator);
    std::string expectIdentifier(std::string_view what);
    std::size_t matching(std::size_t from) const;
    void addUsedIdentifiers(std::span<const WEToken> tokens);

    [[nodiscard]] bool isPunctuatorAt(std::size_t position, std::string_view punctuator) const {
        return position < tokens_.size() && tokens_[position].isPunctuator(punctuator);
    }
    // The stage word and " shader: " in front of `message`.
    [[nodiscard]] WEShaderError stageError(const std::string& message) const;
    // Like stageError, with the texts of the tokens around the current one.
    [[nodiscard]] WEShaderError fail(const std::string& message) const;

    std::vector<WEToken> tokens_;
    std::size_t index_ = 0;
    WEParsedStage result_;
    std::map<std::string, std::int64_t> overloads_;
};

}  // namespace vorlith
