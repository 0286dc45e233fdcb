/*
 * Checks the planner's decisions by planning from plain values, with no rotation controller,
 * system monitor or library behind them. A case fills an `Inputs`, edits it, and calls `plan` or
 * asks `planner` for the rotation inputs; both build a new planner on the spot, so they see the
 * latest edits. Most rules are tables of cases, each run on its own `Inputs` so that no edit leaks
 * into the next. The callbacks for live scenes and properties answer from maps in the same struct.
 */
#include "app/model/PlaybackPlanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace vorlith {
namespace {

using R = PauseReason;
using Clock = std::chrono::system_clock;

// The defaults describe a 60 Hz display at the left edge. `x` sets where the 1920 wide frame
// starts, so 1920 and 3840 place further displays side by side.
DisplayInfo display(std::string id, std::uint32_t number, bool primary, double x = 0, int rate = 60) {
    DisplayInfo info;
    info.id = std::move(id);
    info.displayID = number;
    info.frame = Rect{x, 0, 1920, 1080};
    info.isPrimary = primary;
    info.maximumFramesPerSecond = rate;
    return info;
}

// Everything a planning reads, as plain values a case edits before it plans.
struct Inputs {
    // A is primary at 60 frames per second, B is secondary at 120 and starts where A ends. Tests
    // rely on this order when they index the playbacks.
    std::vector<DisplayInfo> displays = {display("A", 1, true), display("B", 2, false, 1920, 120)};
    AppSettings settings;
    SystemConditions conditions;
    std::vector<WallpaperItem> items;  // newest first, as the model shows them
    std::map<Uuid, LibraryStore::EntryURL> entries;
    AppPaths paths{"/data/Vorlith"};
    std::map<Uuid, LiveScene> liveScenes;
    std::map<Uuid, std::map<std::string, WEValue>> properties;
    // Stands in for what the rotations resolved: the item id for each display. A test sets it
    // directly, without a playlist or a running rotation having to exist.
    std::map<std::string, Uuid> rotationItemIDs;
    std::map<std::string, RotationController::Rotation, std::less<>> rotations;
    std::map<std::string, PropertiesPick> picks;
    std::vector<Playlist> playlists;
    // The items the planner asked about, in order.
    mutable std::vector<Uuid> asked;

    // An item with an entry (unless `playable` is false), put in front as the newest.
    WallpaperItem add(const std::string& name, WallpaperKind kind = WallpaperKind::video,
                      std::optional<bool> staticScene = std::nullopt, bool playable = true) {
        WallpaperItem item;
        item.id = Uuid::random();
        item.name = name;
        item.kind = kind;
        item.entryPath = name + ".bin";
        item.staticScene = staticScene;
        items.insert(items.begin(), item);
        // Without an entry the item stays in the library list but cannot play, which is how the
        // tests make a broken item.
        if (playable) entries.emplace(item.id, paths.itemDirectory(item.id) / *item.entryPath);
        return item;
    }
    void show(const std::string& displayID, const WallpaperItem& item) {
        // The subscript creates a value-initialized configuration when the display has none, not
        // the one from `DisplayConfig::defaults`. In an existing configuration only the wallpaper
        // changes, so a playlist set before stays.
        settings.displays[displayID].wallpaperID = item.id;
    }

    // The planner refers to this struct's members and its callbacks capture `this`, so the
    // `Inputs` must outlive it and must not be moved while it is in use.
    PlaybackPlanner planner() const {
        return PlaybackPlanner(PlaybackState{
            .displays = displays,
            .settings = settings,
            .conditions = conditions,
            .items = items,
            .entries = entries,
            .paths = paths,
            .liveScene = [this](const WallpaperItem& item) -> std::optional<LiveScene> {
                // Recorded through a const `this`, hence the mutable list. It grows with each
                // planning, so a test that checks it plans just once.
                asked.push_back(item.id);
                auto found = liveScenes.find(item.id);
                if (found == liveScenes.end()) return std::nullopt;
                return found->second;
            },
            .userProperties =
                [this](const WallpaperItem& item) {
                    auto found = properties.find(item.id);
                    // An item without stored properties answers with an empty map, the same as the
                    // playback has when it was never asked.
                    return found == properties.end() ? std::map<std::string, WEValue>{} : found->second;
                },
        });
    }
    PlaybackPlan plan() const {
        return planner().plan(ResolvedRotations{rotationItemIDs, rotations}, picks, playlists);
    }
};

TEST(PlaybackPlanner, BuildsOnePlaybackPerDisplayFromItsConfigurationAndTheSettings) {
    Inputs in;
    auto video = in.add("clip");
    // The volumes lie outside 0 to 1 on purpose, but are checked in the next test; here only the
    // scale modes tell the two displays apart.
    in.settings.displays["A"] = DisplayConfig{video.id, std::nullopt, ScaleMode::fit, 1.7, false};
    in.settings.displays["B"] = DisplayConfig{video.id, std::nullopt, ScaleMode::fill, -0.2, true};
    in.settings.frameRate = FrameRate::fps60;
    in.settings.sceneQuality = SceneQuality::low;
    in.properties[video.id] = {{"speed", WEValue::number(2)}};
    auto list = in.plan().playbacks;
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].display, in.displays[0]);
    EXPECT_EQ(list[0].item->id, video.id);
    EXPECT_EQ(list[0].entryURL, LibraryStore::EntryURL(in.paths.itemDirectory(video.id) / "clip.bin"));
    EXPECT_EQ(list[0].scaleMode, ScaleMode::fit);
    EXPECT_EQ(list[1].scaleMode, ScaleMode::fill);
    EXPECT_EQ(list[0].performance.framesPerSecond, 60);
    // Display B could run at 120, so this shows the chosen frame rate holding it at 60.
    EXPECT_EQ(list[1].performance.framesPerSecond, 60);
    EXPECT_EQ(list[0].performance.renderScale, 0.5);
    // The item was added without a `staticScene` value, which counts as not static.
    EXPECT_FALSE(list[0].liveStill.has_value());
    EXPECT_TRUE(list[0].userProperties.empty());  // a video never gets properties
    EXPECT_FALSE(list[0].paused);
}

TEST(PlaybackPlanner, VolumeIsClampedAndGlobalMuteWinsOverEveryDisplay) {
    struct Case {
        double volume;
        bool muted;
        bool globalMuted;
        float expectedVolume;
        bool expectedMuted;
    };
    // The expected volumes 0, 0.25, 0.5 and 1 are exact in a float, so they can be compared for
    // equality. The last two rows show that the global mute leaves the volume as it was.
    const Case cases[] = {
        {1.7, false, false, 1.0F, false},
        {-0.2, true, false, 0.0F, true},
        {0.5, false, true, 0.5F, true},
        {0.25, true, true, 0.25F, true},
    };
    for (const auto& c : cases) {
        Inputs in;
        auto video = in.add("clip");
        in.settings.displays["A"] = DisplayConfig{video.id, std::nullopt, ScaleMode::fill, c.volume, c.muted};
        in.settings.globalMuted = c.globalMuted;
        auto first = in.plan().playbacks.at(0);
        EXPECT_EQ(first.volume, c.expectedVolume) << c.volume;
        EXPECT_EQ(first.muted, c.expectedMuted) << c.volume;
    }
}

TEST(PlaybackPlanner, WhatADisplayShows) {
    // No playlist with this id is ever added: what a display shows follows from its configuration
    // and the resolved rotation ids alone.
    const Uuid listID = Uuid::random();
    struct Case {
        const char* name;
        // Edits the inputs; returns the item display A must show, none for no item.
        std::function<std::optional<Uuid>(Inputs&)> arrange;
    };
    const std::vector<Case> cases = {
        {"a single wallpaper wins over a playlist left in the same configuration",
         [&](Inputs& in) {
             auto single = in.add("single");
             auto rotated = in.add("rotated");
             in.settings.displays["A"] = DisplayConfig{single.id, listID, ScaleMode::fill, 1, false};
             in.rotationItemIDs["A"] = rotated.id;
             return std::optional(single.id);
         }},
        {"a playlist shows what its rotation resolved",
         [&](Inputs& in) {
             auto rotated = in.add("rotated");
             in.settings.displays["A"].playlistID = listID;
             in.rotationItemIDs["A"] = rotated.id;
             return std::optional(rotated.id);
         }},
        {"a playlist its rotation resolved nothing for shows nothing",
         [&](Inputs& in) {
             // A playable item is there but not chosen, so the empty display is not merely the
             // result of an empty library.
             in.add("other");
             in.settings.displays["A"].playlistID = listID;
             return std::optional<Uuid>();
         }},
        {"an item gone from the library shows nothing",
         [&](Inputs& in) {
             in.settings.displays["A"].wallpaperID = Uuid::random();
             return std::optional<Uuid>();
         }},
        {"an item without an entry shows nothing",
         [&](Inputs& in) {
             // The item is found in the library, and the missing entry is all that keeps it from
             // being shown.
             auto broken = in.add("broken", WallpaperKind::video, std::nullopt, false);
             in.show("A", broken);
             return std::optional<Uuid>();
         }},
    };
    for (const auto& c : cases) {
        Inputs in;
        auto expected = c.arrange(in);
        auto plan = in.plan();
        const auto& shown = plan.playbacks.at(0);
        // Must stop the test on a mismatch, because the item is dereferenced below.
        ASSERT_EQ(shown.item.has_value(), expected.has_value()) << c.name;
        if (expected) {
            EXPECT_EQ(shown.item->id, *expected) << c.name;
            EXPECT_EQ(shown.entryURL, in.entries.at(*expected)) << c.name;
        } else {
            EXPECT_FALSE(shown.entryURL.has_value()) << c.name;
            EXPECT_FALSE(shown.sceneMedia) << c.name;
            // Nothing shown, nothing logged.
            EXPECT_FALSE(plan.pauseReasons.contains("A")) << c.name;
        }
    }
}

TEST(PlaybackPlanner, ADisplayWithoutAConfigurationGetsTheDefaultsOfItsKind) {
    Inputs in;
    auto plan = in.plan();
    // The displays have no saved configuration and no item, yet their playbacks still carry the
    // default mute: off for the primary display, on for the other.
    EXPECT_FALSE(plan.playbacks[0].muted);  // the primary display
    EXPECT_TRUE(plan.playbacks[1].muted);
    EXPECT_EQ(PlaybackPlanner::config(in.settings, in.displays[1]), DisplayConfig::defaults(false));
}

TEST(PlaybackPlanner, PauseReasonsPerDisplayInOrderForTheDisplaysThatShowSomething) {
    struct Case {
        const char* name;
        std::function<void(AppSettings&, SystemConditions&)> arrange;
        std::vector<R> a;
        std::vector<R> b;
    };
    const std::vector<Case> cases = {
        {"plays", [](AppSettings&, SystemConditions&) {}, {}, {}},
        {"covered is never maximized",
         [](AppSettings& settings, SystemConditions& c) {
             // Only the idle switch is turned on here. The expected full-screen, maximized and
             // battery reasons therefore depend on those switches being on in a new `AppSettings`.
             settings.pauseWhenIdle = true;
             c.coveredDisplays = {"A"};
             // A is in both sets and must report only full screen; B is only maximized and reports
             // that.
             c.maximizedDisplays = {"A", "B"};
             c.onBattery = true;
             c.userIdle = true;
         },
         {R::fullscreen, R::battery, R::idle},
         {R::maximized, R::battery, R::idle}},
        {"every reason",
         [](AppSettings& settings, SystemConditions& c) {
             settings.pauseWhenIdle = true;
             settings.userPaused = true;
             settings.pauseOnLock = true;
             c.coveredDisplays = {"A"};
             c.maximizedDisplays = {"A", "B"};
             c.onBattery = true;
             c.userIdle = true;
             c.sessionInactive = true;
             c.lowPowerMode = true;
             c.thermalPressure = true;
         },
         {R::user, R::sessionInactive, R::fullscreen, R::battery, R::lowPower, R::thermal, R::idle},
         {R::user, R::sessionInactive, R::maximized, R::battery, R::lowPower, R::thermal, R::idle}},
    };
    for (const auto& c : cases) {
        Inputs in;
        auto video = in.add("clip");
        in.show("A", video);
        in.show("B", video);
        c.arrange(in.settings, in.conditions);
        auto plan = in.plan();
        // `at` throws when the entry is missing, so the "plays" case also shows that a display
        // with an item and no reasons has an empty list rather than no entry.
        EXPECT_EQ(plan.pauseReasons.at("A"), c.a) << c.name;
        EXPECT_EQ(plan.pauseReasons.at("B"), c.b) << c.name;
        EXPECT_EQ(plan.playbacks[0].paused, !c.a.empty()) << c.name;
        EXPECT_EQ(plan.playbacks[1].paused, !c.b.empty()) << c.name;
        std::set<std::string, std::less<>> paused;
        if (!c.a.empty()) paused.insert("A");
        if (!c.b.empty()) paused.insert("B");
        // The rotations must see the same pauses as the playbacks, since both come from the same
        // policy and conditions.
        EXPECT_EQ(in.planner().rotationInputs().pausedDisplays, paused) << c.name;
    }
}

TEST(PlaybackPlanner, ADisplayThatShowsNothingIsStillPausedForTheRotationsButHasNoReasonsToLog) {
    Inputs in;
    // No wallpaper is set on either display, so the pause meets two empty displays.
    in.settings.userPaused = true;
    auto plan = in.plan();
    EXPECT_TRUE(plan.pauseReasons.empty());
    EXPECT_TRUE(plan.playbacks[0].paused);
    EXPECT_EQ(in.planner().rotationInputs().pausedDisplays, (std::set<std::string, std::less<>>{"A", "B"}));
}

TEST(PlaybackPlanner, TheEncoderStopsForLowPowerAndHeatAndForBatteryOnlyWhenAsked) {
    struct Case {
        bool pauseOnBattery;
        bool onBattery;
        bool lowPower;
        bool thermal;
        bool canWork;
    };
    // On battery alone the encoder works in the second row and stops in the last, where the
    // battery switch is on. Rows three and four stop it by low power and by heat.
    const Case cases[] = {
        {false, false, false, false, true}, {false, true, false, false, true}, {false, true, true, false, false},
        {false, true, false, true, false},  {true, true, false, false, false},
    };
    for (const auto& c : cases) {
        Inputs in;
        auto video = in.add("clip");
        in.show("A", video);
        // Both switches are off, so a stopped encoder in the low power and heat rows cannot come
        // from a display's pause setting.
        in.settings.pauseOnLowPower = false;
        in.settings.pauseOnThermal = false;
        in.settings.pauseOnBattery = c.pauseOnBattery;
        in.conditions.onBattery = c.onBattery;
        in.conditions.lowPowerMode = c.lowPower;
        in.conditions.thermalPressure = c.thermal;
        auto plan = in.plan();
        EXPECT_EQ(plan.encoderCanWork, c.canWork) << c.pauseOnBattery << c.onBattery << c.lowPower << c.thermal;
        // The displays keep playing unless a pause switch says otherwise.
        EXPECT_EQ(plan.playbacks[0].paused, c.pauseOnBattery && c.onBattery);
    }
}

TEST(PlaybackPlanner, CoveragePollingAndIdleDetectionRunOnlyWhenTheyCouldPauseSomething) {
    struct Case {
        const char* name;
        std::function<void(Inputs&)> arrange;
        bool polls;
        std::optional<double> idleLimit;
    };
    // Each case starts from two displays showing a video, with idle pausing on at five minutes, so
    // the undisturbed answer is polling on and a limit of 5 * 60 = 300 seconds.
    const std::vector<Case> cases = {
        {"a moving wallpaper", [](Inputs&) {}, true, 300.0},
        {"everything already paused by the user", [](Inputs& in) { in.settings.userPaused = true; }, false,
         std::nullopt},
        {"the switches off",
         [](Inputs& in) {
             in.settings.pauseOnFullscreen = false;
             in.settings.pauseOnMaximized = false;
             in.settings.pauseWhenIdle = false;
         },
         false, std::nullopt},
        {"only maximized windows pause", [](Inputs& in) { in.settings.pauseOnFullscreen = false; }, true, 300.0},
        // Each watch assumes only its own condition gone: idle detection cannot end a
        // full-screen window's pause, nor coverage polling an idle pause.
        {"covered now",
         [](Inputs& in) {
             // The coverage question clears the covers and finds both videos playing, so polling
             // goes on. The idle question leaves the covers in place, finds both displays paused,
             // and sets no limit.
             in.conditions.coveredDisplays = {"A", "B"};
         },
         true, std::nullopt},
        {"idle now", [](Inputs& in) { in.conditions.userIdle = true; }, false, 300.0},
        {"nothing shown", [](Inputs& in) { in.settings.displays.clear(); }, false, std::nullopt},
        {"a still image is no motion",
         [](Inputs& in) {
             auto image = in.add("still", WallpaperKind::image, true);
             in.show("A", image);
             // B would otherwise go on showing the video, and its motion alone would turn both
             // watches on.
             in.settings.displays.erase("B");
         },
         false, std::nullopt},
        {"a still image that plays a live scene moves",
         [](Inputs& in) {
             auto image = in.add("scene", WallpaperKind::image, true);
             // The item is still of the image kind; the answer found under its id is what makes it
             // count as moving.
             in.liveScenes[image.id] = LiveScene{"/scene", "/assets", 0};
             in.show("A", image);
             in.settings.displays.erase("B");
         },
         true, 300.0},
    };
    for (const auto& c : cases) {
        Inputs in;
        auto video = in.add("clip");
        in.show("A", video);
        in.show("B", video);
        in.settings.pauseWhenIdle = true;
        in.settings.idlePauseMinutes = 5;
        // Runs after the common setup so that a case can override any of it, such as the switches
        // or the wallpapers.
        c.arrange(in);
        auto plan = in.plan();
        EXPECT_EQ(plan.pollsCoverage, c.polls) << c.name;
        EXPECT_EQ(plan.idleLimitSeconds, c.idleLimit) << c.name;
    }
}

TEST(PlaybackPlanner, StaticScenesGetALiveStillUnlessTheyAreVideos) {
    Inputs in;
    auto image = in.add("still", WallpaperKind::image, true);
    // Marked static just like the image, so its kind is the only reason it gets no still.
    auto sceneVideo = in.add("scene-video", WallpaperKind::video, true);
    in.show("A", image);
    in.show("B", sceneVideo);
    auto plan = in.plan();
    EXPECT_EQ(plan.playbacks[0].liveStill, in.paths.itemDirectory(image.id) / "live-still.jpg");
    EXPECT_EQ(in.paths.itemDirectory(image.id).filename().string(), image.id.toString());
    EXPECT_EQ(plan.playbacks[1].liveStill, std::nullopt);
}

TEST(PlaybackPlanner, LiveScenesAndWebPagesGetTheirPropertiesAndScenesTheirMedia) {
    struct Case {
        const char* name;
        WallpaperKind kind;
        bool live;
        bool sceneMedia;
        bool properties;
        bool media;
    };
    // Properties go to live scenes and web pages, whatever the media switch says. Media needs both
    // the switch and a live scene, so the web page has none although the switch is on.
    const Case cases[] = {
        {"live scene", WallpaperKind::image, true, true, true, true},
        {"live scene, media off", WallpaperKind::image, true, false, true, false},
        {"still scene", WallpaperKind::image, false, true, false, false},
        {"web page", WallpaperKind::web, false, true, true, false},
        {"video", WallpaperKind::video, false, true, false, false},
    };
    for (const auto& c : cases) {
        Inputs in;
        auto item = in.add("item", c.kind, c.kind == WallpaperKind::image ? std::optional(true) : std::nullopt);
        LiveScene scene{in.paths.itemDirectory(item.id) / "scene", in.paths.weAssetsDirectory(), 3};
        if (c.live) in.liveScenes[item.id] = scene;
        // Each kind has a property stored, so a size of 0 below means the planner held it back,
        // not that there was none.
        in.properties[item.id] = {{"speed", WEValue::number(2)}};
        in.settings.sceneMedia = c.sceneMedia;
        in.show("A", item);
        // Copied rather than bound by reference, as the plan is a temporary that is gone after
        // this line.
        const auto shown = in.plan().playbacks.at(0);
        EXPECT_EQ(shown.liveScene, c.live ? std::optional(scene) : std::nullopt) << c.name;
        EXPECT_EQ(shown.userProperties.size(), c.properties ? 1U : 0U) << c.name;
        EXPECT_EQ(shown.sceneMedia, c.media) << c.name;
    }
}

TEST(PlaybackPlanner, AsksAboutLiveScenesOnlyForShownItemsOncePerDisplay) {
    Inputs in;
    auto shown = in.add("shown");
    in.add("hidden");
    in.show("A", shown);
    (void)in.plan();
    // Display B shows nothing and "hidden" is on no display, so a single question remains. A
    // longer list would mean work done for items nobody sees.
    EXPECT_EQ(in.asked, std::vector<Uuid>{shown.id});
}

// The model's list runs newest, broken, oldest. Reversed and without the broken item, it must come
// out as oldest, newest.
TEST(PlaybackPlanner, TheRotationsGetThePausedDisplaysAndThePlayableItemsInLibraryOrder) {
    Inputs in;
    auto oldest = in.add("oldest");
    in.add("broken", WallpaperKind::video, std::nullopt, false);
    auto newest = in.add("newest");
    // Neither display shows an item here, so the covered B is reported as paused by its conditions
    // alone.
    in.conditions.coveredDisplays = {"B"};
    auto inputs = in.planner().rotationInputs();
    EXPECT_EQ(inputs.pausedDisplays, (std::set<std::string, std::less<>>{"B"}));
    ASSERT_EQ(inputs.playableItems.size(), 2U);
    EXPECT_EQ(inputs.playableItems[0].id, oldest.id);
    EXPECT_EQ(inputs.playableItems[1].id, newest.id);
}

TEST(PlaybackPlanner, NextSwitchesOnlyForDisplaysThatRunAPlaylist) {
    Inputs in;
    in.displays.push_back(display("C", 3, false, 3840));
    // A fixed point in time is enough, because the planner passes the date on without comparing it
    // with the clock.
    const auto soon = Clock::time_point(std::chrono::hours(1000));
    auto item = in.add("clip");
    in.settings.displays["A"].playlistID = Uuid::random();
    in.settings.displays["B"].wallpaperID = item.id;
    in.settings.displays["C"].playlistID = Uuid::random();
    RotationController::Rotation running;
    running.itemID = item.id;
    running.nextSwitch = soon;
    in.rotations.emplace("A", running);
    in.rotations.emplace("B", running);  // left over from a playlist the display no longer runs
    // `emplace` stored copies, so clearing the date here leaves the rotations of A and B as they
    // were.
    running.nextSwitch.reset();
    in.rotations.emplace("C", running);  // a rotation with nothing to switch to
    EXPECT_EQ(in.plan().nextSwitchDates, (std::map<std::string, Date>{{"A", soon}}));
}

TEST(PlaybackPlanner, APropertyPickSurvivesOnlyWhileItStillSaysSomethingAboutItsDisplay) {
    struct Case {
        const char* name;
        std::function<void(Inputs&, Playlist&)> arrange;
        bool kept;
    };
    // The starting point is a playlist of a and b that shows a, with a pick of b. Each further
    // case breaks one condition and must lose the pick.
    const std::vector<Case> cases = {
        {"a pick of another item of the display's playlist", [](Inputs&, Playlist&) {}, true},
        {"the display has no configuration", [](Inputs& in, Playlist&) { in.settings.displays.erase("A"); }, false},
        {"the display runs another playlist",
         [](Inputs& in, Playlist&) { in.settings.displays["A"].playlistID = Uuid::random(); }, false},
        {"the display shows the picked item now",
         [](Inputs& in, Playlist& list) { in.rotationItemIDs["A"] = list.itemIDs[1]; }, false},
        {"the playlist is gone", [](Inputs& in, Playlist&) { in.playlists.clear(); }, false},
        {"the item left the playlist",
         [](Inputs& in, Playlist& list) {
             // `in.playlists` holds a copy of the list, so the shortened one has to be put back
             // for the planner to see it.
             list.itemIDs.pop_back();
             in.playlists = {list};
         },
         false},
    };
    for (const auto& c : cases) {
        Inputs in;
        Playlist list;
        list.id = Uuid::random();
        list.itemIDs = {in.add("a").id, in.add("b").id};
        in.playlists = {list};
        in.settings.displays["A"].playlistID = list.id;
        in.rotationItemIDs["A"] = list.itemIDs[0];
        in.picks["A"] = PropertiesPick{list.id, list.itemIDs[1]};
        c.arrange(in, list);
        EXPECT_EQ(in.plan().propertiesPicks.contains("A"), c.kept) << c.name;
    }
}

TEST(PlaybackPlanner, PrimaryDisplayRule) {
    struct Case {
        std::vector<DisplayInfo> displays;
        std::optional<std::string> primary;
    };
    // The second row has the primary display in second place, so taking the first would fail. The
    // third has no primary and falls back to the first.
    const Case cases[] = {
        {{}, std::nullopt},
        {{display("A", 1, false), display("B", 2, true, 1920)}, "B"},
        {{display("A", 1, false), display("C", 3, false, 1920)}, "A"},
    };
    for (const auto& c : cases) {
        Inputs in;
        // Replaces the two usual displays, so the first row also runs a whole planning with no
        // displays at all.
        in.displays = c.displays;
        EXPECT_EQ(PlaybackPlanner::primaryDisplayID(c.displays), c.primary);
        EXPECT_EQ(in.plan().primaryDisplayID, c.primary);
    }
}

TEST(PlaybackPlanner, TheSameStatePlansTheSame) {
    Inputs in;
    auto video = in.add("clip");
    in.show("A", video);
    // Gives B a window condition while A shows an item, so the two plans compared hold more than
    // defaults.
    in.conditions.maximizedDisplays = {"B"};
    // Each call builds its own planner, and the comparison covers all fields of the plan.
    EXPECT_EQ(in.plan(), in.plan());
}

}  // namespace
}  // namespace vorlith
