/*
 * Checks the agent's decisions in memory, with no process started and no manifest file read.
 * Stores come from the shared fixture, encoded to binary and decoded again, so resolve works on a
 * dictionary that has been through the property list reader. One test covers the order of the
 * nodes, the other the extension's stills and the JSON written from them.
 */
#include "wallpaperagent/SimulatedWallpaperAgent.h"

#include "core/wallpaperstore/StoreTestSupport.h"
#include "core/wallpaperstore/WallpaperIndex.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorlith {
namespace {

namespace fx = testing::store;
using SimulatedWallpaperAgent::resolve;

const std::string kAgentTestExtension = "org.vorlith.Vorlith.WallpaperExtension";

PlistDictionary decoded(const fx::Node& node) { return PlistValue::dictionary(node.binary()); }

TEST(SimulatedWallpaperAgentTests, TheMostSpecificNodeDecidesPerDisplayAndSpace) {
    const PlistDictionary store = decoded(fx::typicalStore());
    const std::vector<std::string> displays{"A", "B", "C"};
    struct Case {
        std::string space;
        std::string display;
        std::string node;
        std::string picture;
    };
    // In S2, display A has no deciding node under Spaces, so the third candidate, Displays/A,
    // wins. C has none there either, nor one of its own, and ends at the fourth, SystemDefault.
    const Case cases[] = {
        {"", "A", "Spaces/\"\"/Displays/A", "/Users/a/Pictures/space-a.jpg"},
        {"", "B", "Spaces/\"\"/Default", "/Users/a/Pictures/space.jpg"},
        {"S2", "B", "Spaces/S2/Displays/B", "/Users/a/Pictures/s2-b.jpg"},
        {"S2", "A", "Displays/A", "/Users/a/Pictures/a.jpg"},
        {"S2", "C", "SystemDefault", "/Users/a/Pictures/default.jpg"},
    };
    for (const auto& c : cases) {
        const auto applied = resolve(store, displays, c.space, std::nullopt, kAgentTestExtension);
        // Stops here with the display's name, since at() below would throw for a missing key.
        ASSERT_TRUE(applied.contains(c.display)) << c.display;
        EXPECT_EQ(applied.at(c.display).node.description(), c.node) << c.space << " " << c.display;
        EXPECT_EQ(applied.at(c.display).picture, std::filesystem::path(c.picture));
        EXPECT_EQ(applied.at(c.display).provider, WallpaperIndex::imageProvider);
    }
    EXPECT_TRUE(resolve({}, displays, "", std::nullopt, kAgentTestExtension).empty());
}

TEST(SimulatedWallpaperAgentTests, TheExtensionShowsEachDisplaysStillFromTheManifest) {
    const WallpaperIndex::Selection extension{kAgentTestExtension, {1}, {}};
    const PlistDictionary store =
        *WallpaperIndex::selecting(extension, decoded(fx::typicalStore()), platform::PlistDate{1});
    // Only A gets an entry. B's picture must therefore come through the manifest's own fallback to
    // the primary display, because resolve has none.
    LockScreenManifest manifest;
    manifest.displays["A"].still = "/data/WallpaperExtension/A-0000000A.jpg";
    manifest.primaryDisplay = "A";

    auto applied = resolve(store, {"A", "B"}, "S2", manifest, kAgentTestExtension);
    EXPECT_EQ(applied.at("A").provider, kAgentTestExtension);
    EXPECT_EQ(applied.at("A").picture, std::filesystem::path("/data/WallpaperExtension/A-0000000A.jpg"));
    EXPECT_EQ(applied.at("B").picture, applied.at("A").picture) << "a display without an entry takes the primary's";

    // The store is unchanged, so the extension still decides the node. Only the picture goes away.
    manifest.enabled = false;
    applied = resolve(store, {"A"}, "S2", manifest, kAgentTestExtension);
    EXPECT_FALSE(applied.at("A").picture) << "lock-screen mode is off";
    EXPECT_FALSE(resolve(store, {"A"}, "S2", std::nullopt, kAgentTestExtension).at("A").picture);

    // Uses the result from the disabled manifest, where A has a provider but no picture: the key
    // must be absent, not null.
    const auto json = nlohmann::json::parse(SimulatedWallpaperAgent::appliedJSON(applied));
    EXPECT_EQ(json["displays"]["A"]["provider"], kAgentTestExtension);
    EXPECT_FALSE(json["displays"]["A"].contains("picture"));
}

}  // namespace
}  // namespace vorlith
