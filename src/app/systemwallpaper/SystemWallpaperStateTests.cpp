/*
 * Checks the JSON form of the sync's saved state and the way it is read back. The tests build a
 * state in memory, encode it or save it to a temporary folder, and compare what comes back with
 * the original through the defaulted equality, which covers every field. Other cases feed
 * hand-written text to the decoder to fix which odd values are accepted and which are refused. The
 * last test goes through `load`, where a missing file and a file that does not decode both give an
 * empty state, but only the second is moved aside and logged.
 */
#include "app/systemwallpaper/SystemWallpaperState.h"

#include "testing/CaptureLogSink.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Date = SystemWallpaperState::Date;

// 1 January 2001 00:00:00 UTC, the file's epoch.
const Date epoch2001 = Date(std::chrono::seconds(978307200));

// The iteration order of a directory is unspecified, so the names are sorted to let a test address
// them by index.
std::vector<std::string> folderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SystemWallpaperStateTest, WritesSortedKeysAndLeavesAbsentFieldsOut) {
    SystemWallpaperState state;
    state.displays["A"].original = OriginalWallpaper("/home/u/My Pictures/a.jpg", {});
    // A record with no fields set must keep its key and come out as an empty object, not vanish
    // from the map.
    state.displays["B"] = {};
    // Dates are written as seconds since the 2001 epoch with their fraction, so 1500 ms after it
    // becomes 1.5 below, and the epoch itself becomes 0.
    state.restorePending = epoch2001 + std::chrono::milliseconds(1500);
    state.snapshot = SystemWallpaperState::Snapshot{epoch2001, std::string(64, 'a')};
    state.storeRestoreFailures = 1;
    // The comparison is exact text: keys are sorted whatever the order of the struct's fields
    // (`sha256` before `takenAt`), slashes are escaped, and the space in the path becomes %20.
    EXPECT_EQ(state.encode(), R"({
  "displays" : {
    "A" : {
      "original" : {
        "url" : "file:\/\/\/home\/u\/My%20Pictures\/a.jpg"
      }
    },
    "B" : {}
  },
  "restorePending" : 1.5,
  "snapshot" : {
    "sha256" : "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "takenAt" : 0
  },
  "storeRestoreFailures" : 1
})");
    EXPECT_EQ(SystemWallpaperState::decode(state.encode()), state);
}

TEST(SystemWallpaperStateTest, RoundTripsEveryField) {
    SystemWallpaperState state;
    SystemWallpaperState::Record record;
    // The three keys with constants have typed fields in the struct; the GNOME one has none and
    // has to travel through `desktopSettings`.
    record.original =
        OriginalWallpaper("/p/a.png", {{platform::desktopImageScalingKey, std::uint64_t{2}},
                                       {platform::desktopImageAllowClippingKey, false},
                                       {platform::desktopImageFillColorKey, platform::DesktopColor{0.25, 0.5, 1, 1}},
                                       {"gnome.picture-options", std::string("spanned")}});
    record.originalProvider = "default";
    record.still = "A-0123abcd.jpg";
    state.displays["A"] = record;
    testing::TemporaryFolder folder;
    // The folder "sub" does not exist yet, so this also covers the creation of the folder by
    // `save`.
    state.save(folder / "sub" / "state.json");
    EXPECT_EQ(SystemWallpaperState::load(folder / "sub" / "state.json"), state);
    // `options()` must rebuild the very map the constructor took apart, as that map is what the
    // backend gets when the picture is given back.
    EXPECT_EQ(
        record.original->options(),
        (platform::DesktopImageOptions{{platform::desktopImageScalingKey, std::uint64_t{2}},
                                       {platform::desktopImageAllowClippingKey, false},
                                       {platform::desktopImageFillColorKey, platform::DesktopColor{0.25, 0.5, 1, 1}},
                                       {"gnome.picture-options", std::string("spanned")}}));
}

TEST(SystemWallpaperStateTest, ReadsEdgeValues) {
    // 0 is a date (the epoch), not a missing value; a colour of 3 components gives no fill.
    auto state = SystemWallpaperState::decode(
        R"({"displays": {"A": {"original": {"url": "file:///x.jpg", "fillColor": [1, 0, 0]}}}, "restorePending": 0,
            "unknown": true})");
    // An assertion, not an expectation, since the next line dereferences the optional.
    ASSERT_TRUE(state.restorePending);
    EXPECT_EQ(*state.restorePending, epoch2001);
    // The short colour does not make decoding fail; it is only left out of the options. The
    // unknown key in the same text is ignored too.
    EXPECT_FALSE(state.displays.at("A").original->options().contains(platform::desktopImageFillColorKey));

    // Options whose scaling is no number record none.
    OriginalWallpaper original("/x.jpg", {{platform::desktopImageScalingKey, std::string("3")}});
    // The text "3" is not converted to a number.
    EXPECT_FALSE(original.imageScaling);
}

TEST(SystemWallpaperStateTest, RefusesMalformedFiles) {
    // Each text breaks the format in its own way: "[]" is valid JSON but no object, -1 does not
    // fit the unsigned scaling, and 1e300 seconds lies outside the range of the clock.
    const char* files[] = {
        "not json",
        "[]",
        R"({"snapshot": {"takenAt": 0, "sha256": ""}})",  // no displays
        R"({"displays": {"A": {"original": {}}}})",       // no url
        R"({"displays": {"A": {"original": {"url": "http://x/y.jpg"}}}})",
        R"({"displays": {"A": {"original": {"url": "file:///x", "imageScaling": -1}}}})",
        R"({"displays": {}, "restorePending": 1e300})",
        R"({"displays": {}, "snapshot": {"takenAt": 0}})",
        R"({"displays": {"A": {"still": 5}}})",
    };
    // The text is added to the message so that a failure tells which entry was accepted.
    for (const char* text : files) EXPECT_ANY_THROW(SystemWallpaperState::decode(text)) << text;
}

TEST(SystemWallpaperStateTest, MovesCorruptFilesAside) {
    testing::TemporaryFolder folder;
    testing::CaptureLogSink logs;
    const auto file = folder / "state.json";
    // Noon UTC, so the local stamp is the same day in every time zone the test runs in.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1781611200));
    EXPECT_EQ(SystemWallpaperState::load(file, now), SystemWallpaperState{}) << "a missing file is an empty state";
    EXPECT_TRUE(logs.messages().empty());

    // The first text fails as JSON, the second parses but has a number where an object belongs;
    // both have to end in the same way.
    folder.write("state.json", "{");
    EXPECT_EQ(SystemWallpaperState::load(file, now), SystemWallpaperState{});
    folder.write("state.json", R"({"displays": 1})");
    EXPECT_EQ(SystemWallpaperState::load(file, now), SystemWallpaperState{});
    // Only the two moved files are left, so `state.json` itself is gone after a failed load. Both
    // loads got the same `now` and hence the same stamp, which forces the "-2"; the shorter name
    // sorts first.
    auto names = folderNames(folder.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with("state.json.corrupt-"));
    EXPECT_EQ(names[1], names[0] + "-2");
    ASSERT_EQ(logs.messages(platform::LogLevel::error).size(), 2u);
    EXPECT_TRUE(logs.contains("is corrupt ("));
    EXPECT_TRUE(logs.contains("moved to " + names[0] + ", starting empty"));
}

}  // namespace
}  // namespace vorlith
