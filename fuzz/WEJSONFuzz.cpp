// Feeds arbitrary bytes to the lenient JSON reader in both modes. It may only ever give a
// tree or nothing; what strict mode accepts, JSON5 must accept as the same tree.

#include "core/we/WEJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto strict = vorlith::WEJSON::object(bytes, vorlith::WEJSON::Options::none);
    const auto json5 = vorlith::WEJSON::object(bytes, vorlith::WEJSON::Options::json5);
    if (strict && !strict->is_object() && !strict->is_array()) std::abort();
    if (json5 && !json5->is_object() && !json5->is_array()) std::abort();
    if (strict && !json5) std::abort();
    // Comparing walks the trees recursively; keep that to shallow documents.
    const auto brackets = std::count_if(data, data + size, [](std::uint8_t c) { return c == '[' || c == '{'; });
    if (strict && brackets <= 256 && *strict != *json5) std::abort();
    return 0;
}
