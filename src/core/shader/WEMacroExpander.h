#pragma once

#include "core/shader/WEShaderLimits.h"
#include "core/shader/WEToken.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorlith {

struct WEMacro {
    std::string name;
    std::optional<std::vector<std::string>> parameters;  // absent for an object-like macro
    bool variadic = false;                               // "..." is stored as "__VA_ARGS__"
    std::vector<WEToken> body;
};

// The macro table of one stage and C-style expansion over it: object-like and function-like
// macros, argument pre-expansion, "#" and "##", variadic arguments, and rescanning guarded
// by hide sets. Expansion works on an explicit stack; only argument pre-expansion recurses,
// and that is bounded by maxArgumentDepth. The counters span the whole stage.
class WEMacroExpander {
public:
    // Hide-set membership walks a chain node by node. The walk is charged to a budget of
    // this many steps per allowed expanded token, so hostile chains of nested definitions
    // cannot make expansion quadratic.
    static constexpr std::int64_t hideSetStepsPerExpandedToken = 10;
    // The token limits count tokens, not bytes: one long identifier copied by many
    // expansions could otherwise take gigabytes. The bytes that expansions produce over a
    // whole stage are bounded as well.
    static constexpr std::int64_t maxExpandedBytes = 64 * 1024 * 1024;

    explicit WEMacroExpander(const WEShaderLimits& limits) : limits_(limits) {}

    // A #define line's operands (the tokens after the word "define").
    void define(std::span<const WEToken> operands);
    // Stores a macro without the table-full check: defines handed in by the translator.
    void store(WEMacro macro);
    void undefine(const std::string& name) { macros_.erase(name); }
    [[nodiscard]] bool isDefined(const std::string& name) const { return macros_.contains(name); }
    [[nodiscard]] const WEMacro* find(const std::string& name) const;
    [[nodiscard]] std::size_t macroCount() const { return macros_.size(); }

    // `depth` is the argument nesting: 0 from the preprocessor and from #if evaluation.
    [[nodiscard]] std::vector<WEToken> expand(std::vector<WEToken> tokens, std::int64_t depth);
    // Performs every "##"; never fails.
    static std::vector<WEToken> paste(std::vector<WEToken> tokens);

    [[nodiscard]] std::int64_t expansions() const { return expansions_; }
    [[nodiscard]] std::int64_t expandedTokens() const { return expandedTokens_; }
    [[nodiscard]] std::int64_t hideSetSteps() const { return hideSetSteps_; }
    [[nodiscard]] std::int64_t expandedBytes() const { return expandedBytes_; }
    [[nodiscard]] const WEShaderLimits& limits() const { return limits_; }

private:
    using Arguments = std::vector<std::vector<WEToken>>;

    // The stack holds the pending tokens in reverse order (next token last).
    Arguments collectArguments(std::vector<WEToken>& stack, const WEMacro& macro);
    std::vector<WEToken> substitute(const WEMacro& macro, const Arguments& arguments, std::int64_t depth);
    bool isHidden(const WEToken& token);
    void chargeBytes(std::int64_t pending, std::int64_t bytes) const;

    WEShaderLimits limits_;
    std::unordered_map<std::string, WEMacro> macros_;
    std::int64_t expansions_ = 0;
    std::int64_t expandedTokens_ = 0;
    std::int64_t hideSetSteps_ = 0;
    std::int64_t expandedBytes_ = 0;
};

}  // namespace vorlith
