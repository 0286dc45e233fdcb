/*
 * Pins the link between a case's position, integer value and raw name in both directions, then
 * checks that near misses are refused.
 */
#include "core/scene/WESceneDifference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlith {
namespace {

// The raw values are stored in cached scan results: their spelling and order must not drift.
TEST(WESceneDifference, CasesKeepTheirOrderAndRawValues) {
    // Written out by hand rather than derived from allWESceneDifferences, so a renamed or moved
    // case fails here.
    const std::vector<std::string> expected = {"perspectiveScene", "models",  "cameras",      "otherObjects",
                                               "shapes",           "lights",  "legacyLights", "shadows",
                                               "particles",        "compose", "media",        "shortcuts"};
    // Stops on a size mismatch, since the loop could otherwise index past the array.
    ASSERT_EQ(allWESceneDifferences.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const auto difference = allWESceneDifferences[index];
        EXPECT_EQ(static_cast<std::size_t>(difference), index) << expected[index];
        EXPECT_EQ(toString(difference), expected[index]);
        EXPECT_EQ(weSceneDifferenceFromString(expected[index]), difference);
    }
}

TEST(WESceneDifference, OtherTextsAreNoDifference) {
    // The near misses show that matching doesn't fold case, trim space or accept a prefix.
    for (const char* text : {"", "Models", "MODELS", "perspective", " models", "models ", "perspectiveScene\n",
                             "shortcut", "displayName"}) {
        EXPECT_EQ(weSceneDifferenceFromString(text), std::nullopt) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace vorlith
