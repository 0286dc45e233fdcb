#pragma once

#include "core/shader/WEToken.h"

#include <span>
#include <string>

namespace vorlith {

// Copies token runs that are not parsed (structure bodies, array sizes): drops the
// qualifiers Metal lacks and escapes reserved names.
struct WEBodyRewriter {
    [[nodiscard]] std::string rewrite(std::span<const WEToken> tokens) const;
};

}  // namespace vorlith
