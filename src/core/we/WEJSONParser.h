#pragma once

#include "core/we/WEJSON.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlith {

// The grammar behind `WEJSON`: strict JSON (RFC 8259, top level an object or an array)
// or JSON5. It keeps its own stack of open containers instead of recursing, so no input
// can exhaust the thread's stack, and refuses nesting beyond `maxDepth`.
class WEJSONParser {
public:
    // Deeper than any real scene or material file, far below what would make the tree
    // itself a burden for its users.
    static constexpr std::size_t maxDepth = 10000;

    static std::optional<nlohmann::json> parse(std::string_view text, WEJSON::Options options);

    // How many parses have run on a worker thread since the program started; tests use it
    // to see which path a document took.
    static std::uint64_t workerParseCount();
};

}  // namespace vorlith
