/*
 * Reads the slot number out of a sampler name, accepting just one spelling for each slot, and
 * words the error for a slot beyond the last.
 */
#include "core/shader/WETextureIndex.h"

#include <charconv>
#include <system_error>

namespace vorlith {

std::optional<std::int64_t> textureIndex(std::string_view name) {
    constexpr std::string_view prefix = "g_Texture";
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    if (rest.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // Anything but the canonical form (a sign, a leading zero) is no slot name.
    if (error != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
    // Printing the value back exposes other spellings: "07" parses to 7 and "-0" to 0, but they
    // print as "7" and "0".
    if (value < 0 || value > 31 || std::to_string(value) != rest) return std::nullopt;
    return value;
}

std::string textureSlotMessage(std::string_view samplerName) {
    return "sampler " + std::string(samplerName) + ": more than " + std::to_string(weTextureSlotCount) +
           " texture slots";
}

}  // namespace vorlith
