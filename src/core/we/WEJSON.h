#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vorlith {

// The lenient JSON reader for Wallpaper Engine content, which is often hand-written and
// not quite JSON. The result is a plain tree: objects, arrays, strings, numbers (integer
// literals kept exactly; callers read numbers as doubles), Booleans (always distinct from
// numbers) and null.
struct WEJSON {
    enum class Options {
        none,   // standard JSON; the top level must be an object or an array
        json5,  // also JSON5: comments, trailing commas, unquoted keys, single quotes, …
    };

    // The parsed value, or nothing when the input is not valid for `options`. Never
    // throws, never logs; safe from any thread; returns when parsing has finished.
    static std::optional<nlohmann::json> object(std::span<const std::uint8_t> bytes, Options options = Options::none);
    static std::optional<nlohmann::json> object(std::string_view text, Options options = Options::none);
};

}  // namespace vorlith
