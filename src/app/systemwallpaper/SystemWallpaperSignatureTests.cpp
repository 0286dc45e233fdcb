/*
 * Checks how a playback becomes a signature and how a signature becomes a still's file name. The
 * tests start from a playback built by the shared test support, change one part of a copy, and
 * compare the two signatures by equality, by `sameWallpaper` or by their JSON and names. The last
 * test takes names alone and checks which of them the sync recognises as stills, since generated
 * names have to pass that same check.
 */
#include "app/systemwallpaper/SystemWallpaperSignature.h"

#include "app/systemwallpaper/SystemWallpaperSync.h"
#include "app/systemwallpaper/SystemWallpaperTestSupport.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::syncDisplay;
using testing::syncPlayback;

TEST(SystemWallpaperSignatureTest, NeedsAnItemAndAnEntry) {
    auto playback = syncPlayback(syncDisplay("A", 1), 1);
    EXPECT_TRUE(SystemWallpaperSignature::make(playback));
    auto withoutEntry = playback;
    withoutEntry.entryURL.reset();
    EXPECT_FALSE(SystemWallpaperSignature::make(withoutEntry));
    auto withoutItem = playback;
    withoutItem.item.reset();
    // Item and entry are removed from separate copies, so each one alone is shown to be required.
    EXPECT_FALSE(SystemWallpaperSignature::make(withoutItem));
}

// Pixel sizes are points times scale, rounded to whole pixels: 1366.5 at scale 1 gives 1367, and
// 100.25 at scale 2 is 200.5, which gives 201. Whole results allow the exact comparison of doubles
// below.
TEST(SystemWallpaperSignatureTest, PixelSizeRoundsHalvesAway) {
    struct Case {
        double width, height, scale, pixelWidth, pixelHeight;
    };
    for (auto item :
         {Case{1440, 900, 2, 2880, 1800}, Case{1366.5, 768, 1, 1367, 768}, Case{100.25, 50.5, 2, 201, 101}}) {
        auto signature =
            SystemWallpaperSignature::make(syncPlayback(syncDisplay("A", 1, item.width, item.height, item.scale), 1));
        EXPECT_EQ(signature->pixelSize.width, item.pixelWidth);
        EXPECT_EQ(signature->pixelSize.height, item.pixelHeight);
    }
}

TEST(SystemWallpaperSignatureTest, TellsPropertyChangesFromOtherWallpapers) {
    auto playback = syncPlayback(syncDisplay("A", 1), 1, ScaleMode::fit);
    const auto base = *SystemWallpaperSignature::make(playback);

    // A web wallpaper always fills, so changing its mode changes nothing.
    auto web = playback;
    web.item->kind = WallpaperKind::web;
    auto webFill = web;
    webFill.scaleMode = ScaleMode::fill;
    EXPECT_EQ(*SystemWallpaperSignature::make(web), *SystemWallpaperSignature::make(webFill));
    EXPECT_EQ(SystemWallpaperSignature::make(web)->scaleMode, ScaleMode::fill);

    auto property = playback;
    property.userProperties.insert_or_assign("speed", WEValue::number(2));
    // A new property value needs a new still, so the signatures differ, yet it remains the same
    // wallpaper.
    const auto changed = *SystemWallpaperSignature::make(property);
    EXPECT_NE(changed, base);
    EXPECT_TRUE(changed.sameWallpaper(base));

    // Unlike a property, the scale mode is part of what `sameWallpaper` compares: fill against the
    // base's fit makes another wallpaper.
    auto other = playback;
    other.scaleMode = ScaleMode::fill;
    EXPECT_FALSE(SystemWallpaperSignature::make(other)->sameWallpaper(base));

    // Render scale counts only for a live scene, and only away from 1.
    auto scene = playback;
    scene.liveScene = LiveScene{"/s/scene", "/s/assets", 1};
    auto full = *SystemWallpaperSignature::make(scene);
    EXPECT_FALSE(full.renderScale);
    scene.performance.renderScale = 0.75;
    auto reduced = *SystemWallpaperSignature::make(scene);
    // 0.75 has an exact binary form, so comparing for equality holds.
    EXPECT_EQ(reduced.renderScale, 0.75);
    EXPECT_NE(reduced, full);
    EXPECT_TRUE(reduced.sameWallpaper(full));
}

TEST(SystemWallpaperSignatureTest, NamesStillsByCanonicalContent) {
    const auto signature = *SystemWallpaperSignature::make(syncPlayback(syncDisplay("0F3A-77C2", 1), 7));
    EXPECT_EQ(signature.canonicalJSON(false, false),
              R"({"entry":"file:///items/7/v.mp4","height":9,"item":"00000000-0000-0000-0000-000000000007",)"
              R"("properties":{},"provisional":false,"scale":"fill","width":16})");

    const std::string name = signature.stillName("0F3A-77C2", false, false);
    EXPECT_TRUE(SystemWallpaperSync::isStillName(name)) << name;
    EXPECT_TRUE(name.starts_with("0F3A-77C2-"));
    EXPECT_EQ(name, signature.stillName("0F3A-77C2", false, false)) << "the same content, the same name";
    EXPECT_NE(name, signature.stillName("0F3A-77C2", true, false));
    EXPECT_NE(name, signature.stillName("0F3A-77C2", false, true));

    // Numbers JSON cannot hold still give a name.
    auto odd = signature;
    // Infinity is written as the text "inf", which keeps the JSON valid and the value distinct.
    odd.userProperties.insert_or_assign("x", WEValue::number(INFINITY));
    EXPECT_NE(odd.canonicalJSON(false, false).find(R"("x":"inf")"), std::string::npos);

    auto withMedia = signature;
    withMedia.media = true;
    withMedia.renderScale = 0.5;
    withMedia.liveScene = LiveScene{"/s/scene", "/nowhere", 1};
    const std::string json = withMedia.canonicalJSON(true, true);
    // The scene is written as an array: its two paths, then a third text that is empty for this
    // scene.
    EXPECT_NE(json.find(R"("scene":["/s/scene","/nowhere",""])"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("sceneMedia":true)"), std::string::npos);
    EXPECT_NE(json.find(R"("standIn":true)"), std::string::npos);
    EXPECT_NE(json.find(R"("renderScale":0.5)"), std::string::npos);
}

TEST(SystemWallpaperSignatureTest, DatesStandInStillsByTheLiveStillFile) {
    testing::TemporaryFolder folder;
    const auto liveStill = folder.write("live-still.jpg", "x");
    auto playback = syncPlayback(syncDisplay("A", 1), 1);
    playback.liveScene = LiveScene{"/s/scene", folder.path(), 1};
    playback.liveStill = liveStill;
    // The signature is made once, before the file's time changes. The name still changes below, so
    // `stillName` looks at the live still's file at the time of the call when `standIn` is true.
    auto signature = *SystemWallpaperSignature::make(playback);
    const std::string before = signature.stillName("A", false, true);
    EXPECT_EQ(before, signature.stillName("A", false, true));
    // Moving the time by five whole seconds makes the change visible even where file times are
    // coarse.
    std::filesystem::last_write_time(liveStill, std::filesystem::last_write_time(liveStill) + std::chrono::seconds(5));
    EXPECT_NE(before, signature.stillName("A", false, true)) << "a new live still renames stand-in stills";
    EXPECT_EQ(signature.stillName("A", false, false), signature.stillName("A", false, false));
}

TEST(SystemWallpaperSignatureTest, StillNamePattern) {
    // The accepted form is a display part of letters, digits and hyphens, a hyphen, eight
    // hexadecimal digits in either case, and a lower-case ".jpg" at the very end. The refused
    // names each break one part, such as seven digits in "0123abc" or the letter g in "0123abcg".
    // In "display-3-deadbeef.jpg" the last hyphen is the one that separates the digest.
    const std::pair<const char*, bool> names[] = {
        {"0F3A-77C2-1A2B3C4D.jpg", true}, {"display-3-deadbeef.jpg", true},
        {"A-0123abcd.JPG", false},        {"photo.jpg", false},
        {"A-0123abc.jpg", false},         {"-0123abcd.jpg", false},
        {"a/b-0123abcd.jpg", false},      {"A_B-0123abcd.jpg", false},
        {"A-0123abcg.jpg", false},        {"A-0123abcd.jpg.tmp", false},
    };
    for (auto [name, still] : names) EXPECT_EQ(SystemWallpaperSync::isStillName(name), still) << name;
}

}  // namespace
}  // namespace vorlith
