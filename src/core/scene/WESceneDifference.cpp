/*
 * Maps scene differences to their stored names and back through one table indexed by enumerator
 * value.
 */
#include "core/scene/WESceneDifference.h"

#include <cstddef>

namespace vorlith {

namespace {

// A case added without a name here still compiles, because missing entries become empty views.
constexpr std::array<std::string_view, allWESceneDifferences.size()> kRawValues = {
    "perspectiveScene", "models",  "cameras",   "otherObjects", "shapes", "lights",
    "legacyLights",     "shadows", "particles", "compose",      "media",  "shortcuts",
};

}  // namespace

// at() throws std::out_of_range for a value with no table entry.
std::string_view toString(WESceneDifference difference) { return kRawValues.at(static_cast<std::size_t>(difference)); }

std::optional<WESceneDifference> weSceneDifferenceFromString(std::string_view text) {
    for (auto difference : allWESceneDifferences) {
        if (toString(difference) == text) return difference;
    }
    return std::nullopt;
}

}  // namespace vorlith
