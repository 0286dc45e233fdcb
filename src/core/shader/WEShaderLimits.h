/*
 * Holds the numeric ceilings for one shader translation as a plain value that can be copied and
 * compared. A default-constructed object has zero in each field, while translator() fills the
 * fields from the named constants and can be evaluated at compile time.
 */
#pragma once

#include <cstdint>

namespace vorlith {

// Every growth of one translation is bounded by these. The declaration scanner reads the
// first three; the preprocessor, macro expansion and #if evaluation the rest.
struct WEShaderLimits {
    // The struct itself gives zero no special meaning such as "unlimited"; it is just the value of
    // a field nobody has set.
    std::int64_t maxSourceBytes = 0;
    std::int64_t maxIncludeDepth = 0;
    std::int64_t maxIncludes = 0;
    std::int64_t maxOutputTokens = 0;
    std::int64_t maxExpansions = 0;
    std::int64_t maxExpandedTokens = 0;
    std::int64_t maxArgumentDepth = 0;
    std::int64_t maxConditionalDepth = 0;
    std::int64_t maxExpressionDepth = 0;
    std::int64_t maxMacros = 0;

    // The values every translation runs with.
    static constexpr std::int64_t translatorMaxSourceBytes = 1048576;
    static constexpr std::int64_t translatorMaxIncludeDepth = 16;
    static constexpr std::int64_t translatorMaxIncludes = 128;
    static constexpr std::int64_t translatorMaxOutputTokens = 400000;
    static constexpr std::int64_t translatorMaxExpansions = 200000;
    static constexpr std::int64_t translatorMaxExpandedTokens = 2000000;
    static constexpr std::int64_t translatorMaxArgumentDepth = 64;
    static constexpr std::int64_t translatorMaxConditionalDepth = 256;
    static constexpr std::int64_t translatorMaxExpressionDepth = 256;
    static constexpr std::int64_t translatorMaxMacros = 20000;

    static constexpr WEShaderLimits translator() {
        // Designated initializers must follow the declaration order of the fields. A field left
        // out here would quietly stay 0, so a new limit needs both a constant and a line here.
        return WEShaderLimits{
            .maxSourceBytes = translatorMaxSourceBytes,
            .maxIncludeDepth = translatorMaxIncludeDepth,
            .maxIncludes = translatorMaxIncludes,
            .maxOutputTokens = translatorMaxOutputTokens,
            .maxExpansions = translatorMaxExpansions,
            .maxExpandedTokens = translatorMaxExpandedTokens,
            .maxArgumentDepth = translatorMaxArgumentDepth,
            .maxConditionalDepth = translatorMaxConditionalDepth,
            .maxExpressionDepth = translatorMaxExpressionDepth,
            .maxMacros = translatorMaxMacros,
        };
    }

    // The defaulted comparison covers the fields one by one and picks up new ones automatically.
    bool operator==(const WEShaderLimits&) const = default;
};

}  // namespace vorlith
