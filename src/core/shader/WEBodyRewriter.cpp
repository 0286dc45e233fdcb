/*
 * Builds the text in one pass: a qualifier is skipped before it is copied, and a reserved
 * identifier gets its suffix on the copy, so the caller's tokens stay unchanged.
 */
#include "core/shader/WEBodyRewriter.h"

#include "core/shader/WEBodyParser.h"
#include "core/shader/WELexer.h"
#include "core/shader/WEReservedWords.h"

#include <vector>

namespace vorlith {

std::string WEBodyRewriter::rewrite(std::span<const WEToken> tokens) const {
    std::vector<WEToken> kept;
    kept.reserve(tokens.size());
    for (const auto& token : tokens) {
        if (token.isIdentifier() && WEBodyParser::isSkippedQualifier(token.text)) continue;
        kept.push_back(token);
        if (token.isIdentifier() && weReservedWords().contains(token.text)) kept.back().text += "_we";
    }
    return WELexer::join(kept);
}

}  // namespace vorlith
