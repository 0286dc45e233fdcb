/*
 * Checks the card's rules against an app model run by a harness with a clock, main loop and
 * workers that the tests move by hand. A test adds its items and playlists first, then calls
 * `makeWith` to store them and start the model, and only then takes a `card`. Changes go through
 * the card or straight to the model, which stands for a change made elsewhere. The language is
 * global and stays as the last test left it, so tests that compare words set it themselves.
 */
#include "app/views/DisplayCardModel.h"

#include "app/model/AppModelTestSupport.h"
#include "app/model/WEPropertiesTestSupport.h"
#include "platform/values/IsoDate.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::AppModelHarness;
using testing::makeDisplay;
using testing::makePlaylist;
using testing::writePlaylists;

// One display "A" (primary), with what `configure` puts in its configuration.
struct CardHarness : AppModelHarness {
    // Read through the card's clock at each call, so changing it moves a card that already exists
    // to another zone.
    std::string zone = "UTC";

    // Playlists and settings are written before `make`, so the model finds them when it starts; a
    // list edited in the test after this call does not reach it. `configure` changes the defaults
    // of "A" only, and "B" gets no entry of its own.
    AppModel& makeWith(const std::function<void(DisplayConfig&)>& configure, const std::vector<Playlist>& lists = {}) {
        if (!lists.empty()) writePlaylists(paths, lists);
        AppSettings settings;
        settings.displays["A"] = DisplayConfig::defaults(true);
        configure(settings.displays["A"]);
        writeSettings(settings);
        connected = {makeDisplay("A", 1, true), makeDisplay("B", 2, false, 1920)};
        make();
        model->refreshDisplays(false);
        return *model;
    }
    // Needs `makeWith` first, since it takes the model and the first connected display. The
    // clock's functions hold `this`, so the card must not outlive the harness.
    DisplayCardModel card() {
        return DisplayCardModel(
            *model, connected.front(),
            UserClock{.now = [this] { return loop.fakeClock().wallNow(); }, .zoneID = [this] { return zone; }});
    }
};

// The text must be a valid date, because the result is taken without a check.
Date at(const char* iso) { return *parseIsoDate(iso); }

TEST(DisplayCardModel, ADisplayThatShowsNothingOffersLittle) {
    CardHarness harness;
    Localization::setLanguage(Language::chinese);
    harness.makeWith([](DisplayConfig&) {});
    auto card = harness.card();
    EXPECT_FALSE(card.showsPlaylist());
    EXPECT_EQ(card.items().size(), 0U);
    // Both answers are false for an empty set, although "none has sound" and "all are web pages"
    // would hold for it. The controls are not switched off merely because nothing is shown.
    EXPECT_FALSE(card.silent());
    EXPECT_FALSE(card.allWeb());
    EXPECT_EQ(card.pauseLine(), std::nullopt);
    EXPECT_EQ(card.clearTitle(), "清除壁纸");
    EXPECT_FALSE(card.canClear());
    EXPECT_EQ(DisplayCardModel::contentTitle(false), "壁纸");
    EXPECT_EQ(DisplayCardModel::contentTitle(true), "播放列表");
    Localization::setLanguage(Language::english);
    EXPECT_EQ(DisplayCardModel::contentTitle(false), "Wallpaper");
    EXPECT_EQ(DisplayCardModel::contentTitle(true), "Playlist");
}

TEST(DisplayCardModel, SoundAndScaleControlsFollowTheKindsOfThePlaylist) {
    struct Case {
        const char* name;
        std::vector<WallpaperKind> kinds;
        bool silent;
        bool allWeb;
    };
    // A single item that may have sound is enough to keep the sound controls, and a single item
    // that is no web page keeps the scale mode. The empty playlist takes the path of the emptiness
    // test.
    const Case cases[] = {
        {"stills and animations", {WallpaperKind::image, WallpaperKind::gif}, true, false},
        {"web pages only", {WallpaperKind::web, WallpaperKind::web}, false, true},
        {"a video among stills", {WallpaperKind::image, WallpaperKind::video}, false, false},
        {"an empty playlist", {}, false, false},
    };
    for (const auto& test : cases) {
        // A harness for each case, because playlists are stored before its model starts.
        CardHarness harness;
        std::vector<Uuid> ids;
        for (auto kind : test.kinds) ids.push_back(harness.addItem("item", kind).id);
        auto list = makePlaylist("列表", ids);
        harness.makeWith([&](DisplayConfig& config) { config.playlistID = list.id; }, {list});
        auto card = harness.card();
        EXPECT_EQ(card.silent(), test.silent) << test.name;
        EXPECT_EQ(card.allWeb(), test.allWeb) << test.name;
        EXPECT_TRUE(card.showsPlaylist()) << test.name;
    }
}

TEST(DisplayCardModel, TheContentSwitchSavesOnlyWhenLeavingAPlaylist) {
    CardHarness harness;
    Localization::setLanguage(Language::chinese);
    auto still = harness.addItem("Still", WallpaperKind::image);
    auto other = harness.addItem("Other", WallpaperKind::image);
    auto list = makePlaylist("晚上", {other.id, still.id});
    auto& model = harness.makeWith([&](DisplayConfig& config) { config.wallpaperID = still.id; }, {list});
    auto card = harness.card();
    // Taken before the first switch, so the comparison below shows that neither the choosing nor
    // the empty choice wrote to the displays.
    const auto saved = harness.savedSettings();

    // Into the choosing state and back out: nothing saved either way.
    card.setShowsPlaylist(true);
    EXPECT_TRUE(card.isChoosingPlaylist());
    EXPECT_TRUE(card.showsPlaylist());
    // The note speaks of replacing a wallpaper, and "Still" is on the display all through the
    // choosing.
    EXPECT_TRUE(card.showsChoosingNote());
    EXPECT_EQ(card.chosenPlaylistID(), std::nullopt);
    ASSERT_EQ(card.chooserEntries().size(), 2U);
    EXPECT_EQ(card.chooserEntries()[0].title, "选择播放列表…");
    EXPECT_EQ(card.chooserEntries()[1].title, "晚上");
    // The id-less first entry of the chooser: picking it must leave the display as it is.
    card.choosePlaylist(std::nullopt);
    card.setShowsPlaylist(false);
    EXPECT_FALSE(card.showsPlaylist());
    EXPECT_EQ(harness.savedSettings().displays, saved.displays);

    // Choosing a playlist puts it on the display; the card sees the change and stops choosing.
    card.setShowsPlaylist(true);
    card.choosePlaylist(list.id);
    // `choosePlaylist` does not touch the flag itself. The wallpaper id went from "Still" to none
    // and the playlist id from none to the list, and this call notices.
    card.observeConfig();
    EXPECT_FALSE(card.isChoosingPlaylist());
    EXPECT_EQ(model.config(harness.connected[0]).playlistID, list.id);
    EXPECT_EQ(model.config(harness.connected[0]).wallpaperID, std::nullopt);
    EXPECT_EQ(card.chooserEntries().size(), 1U) << "no empty entry once a playlist runs";
    EXPECT_EQ(card.clearTitle(), "清除播放列表");
    EXPECT_TRUE(card.showsNextButton());
    // The list has two wallpapers, so there is one to move on to.
    EXPECT_TRUE(card.canShowNext());

    // Back to a single wallpaper: the one the playlist shows now stays.
    const auto shown = card.item();
    // Kept before the switch, because afterwards no playlist is left to ask. The saved wallpaper
    // is compared with this one rather than with "Still", which the display had before the
    // playlist.
    ASSERT_TRUE(shown);
    card.setShowsPlaylist(false);
    // Read from the saved settings, not the running model: leaving a playlist is the side of the
    // switch that has to be stored.
    EXPECT_EQ(harness.savedSettings().displays.at("A").wallpaperID, shown->id);
    EXPECT_EQ(harness.savedSettings().displays.at("A").playlistID, std::nullopt);
}

TEST(DisplayCardModel, AChangeMadeElsewhereEndsTheChoosingAndAnEmptyPlaylistClears) {
    CardHarness harness;
    auto still = harness.addItem("Still", WallpaperKind::image);
    auto empty = makePlaylist("空", {});
    auto& model = harness.makeWith([&](DisplayConfig& config) { config.wallpaperID = still.id; }, {empty});
    auto card = harness.card();
    card.setShowsPlaylist(true);
    // Goes past the card, as another part of the application would. The card learns of it only in
    // `observeConfig`, where the wallpaper id is now none instead of "Still".
    model.clearWallpaper("A");
    card.observeConfig();
    EXPECT_FALSE(card.isChoosingPlaylist());

    // A playlist that shows nothing: leaving it clears the display.
    model.applyPlaylist(empty.id, "A");
    card.observeConfig();
    // True because of the configured playlist id; the choosing flag is already down.
    EXPECT_TRUE(card.showsPlaylist());
    EXPECT_EQ(card.item(), std::nullopt);
    EXPECT_FALSE(card.canShowNext());
    // With no wallpaper to keep, the switch takes the clearing branch, and both ids end up empty.
    card.setShowsPlaylist(false);
    EXPECT_EQ(model.config(harness.connected[0]).playlistID, std::nullopt);
    EXPECT_EQ(model.config(harness.connected[0]).wallpaperID, std::nullopt);
}

TEST(DisplayCardModel, WithoutPlaylistsTheChooserSaysWhereToMakeOne) {
    CardHarness harness;
    Localization::setLanguage(Language::chinese);
    harness.makeWith([](DisplayConfig&) {});
    auto card = harness.card();
    EXPECT_EQ(card.noPlaylistsNote(), "还没有播放列表，可以在「播放列表」页新建。");
    // The display has no playlist, but the note also asks for a wallpaper that a choice would
    // replace.
    EXPECT_FALSE(card.showsChoosingNote()) << "nothing shown, nothing to replace";
}

TEST(DisplayCardModel, ADeletedPlaylistLeavesThePickerOnTheEmptyEntryWithoutNoteOrStatus) {
    CardHarness harness;
    auto still = harness.addItem("Still", WallpaperKind::image);
    auto kept = makePlaylist("Kept", {still.id});
    // A random id that matches no stored list, as left behind when a playlist is deleted. "Kept"
    // is there so that the chooser has a real entry too.
    harness.makeWith([&](DisplayConfig& config) { config.playlistID = Uuid::random(); }, {kept});
    auto card = harness.card();
    // The side follows the configured id, while the lines below depend on finding the playlist
    // itself. That is why the picker is shown but stands on its empty entry.
    EXPECT_TRUE(card.showsPlaylist());
    EXPECT_EQ(card.chosenPlaylistID(), std::nullopt);
    EXPECT_EQ(card.chooserEntries().front().id, std::nullopt);
    // This note goes by the id, not by the playlist found, so a leftover id is enough to hide it.
    EXPECT_FALSE(card.showsChoosingNote());
    EXPECT_FALSE(card.showsSwitchRow());
}

TEST(DisplayCardModel, PauseReasonsShowOnlyWhileSomethingIsShown) {
    CardHarness harness;
    Localization::setLanguage(Language::chinese);
    auto video = harness.addItem("Video");
    auto& model = harness.makeWith([&](DisplayConfig& config) { config.wallpaperID = video.id; });
    // The manual pause stays on to the end of the test. The line goes after the clearing only
    // because `reasons` gives nothing without a wallpaper.
    model.togglePause();
    auto settings = model.settings.get();
    EXPECT_EQ(harness.card().pauseLine(), "已暂停：手动暂停");
    model.clearWallpaper("A");
    EXPECT_EQ(harness.card().pauseLine(), std::nullopt);
}

TEST(DisplayCardModel, NextSwitchTextOfAnIntervalPlaylistNamesTodayTomorrowOrTheDate) {
    CardHarness harness;
    auto first = harness.addItem("First");
    auto second = harness.addItem("Second");
    auto list = makePlaylist("List", {first.id, second.id});
    auto& model = harness.makeWith([&](DisplayConfig& config) { config.playlistID = list.id; }, {list});
    auto card = harness.card();
    // All cases count from 20:00 UTC on 16 December, and the harness's zone is UTC until the last
    // part.
    harness.loop.fakeClock().setWall(at("2026-12-16T20:00:00Z"));
    struct Case {
        const char* next;
        Language language;
        const char* expected;
    };
    // The first two lie one minute apart on either side of midnight: 23:59 is still today, 00:00
    // is 1 day on and so tomorrow, though only four hours away. The 19th is 3 days on and gets its
    // date.
    const Case cases[] = {
        {"2026-12-16T23:59:00Z", Language::chinese, "下次切换 23:59"},
        {"2026-12-17T00:00:00Z", Language::chinese, "下次切换 明天 00:00"},
        {"2026-12-17T09:05:00Z", Language::english, "Next switch tomorrow 9:05 AM"},
        {"2026-12-19T15:05:00Z", Language::chinese, "下次切换 2026年12月19日 15:05"},
        {"2026-12-19T15:05:00Z", Language::english, "Next switch Dec 19, 2026, 3:05 PM"},
    };
    for (const auto& test : cases) {
        Localization::setLanguage(test.language);
        // The date is put straight into the model under the display's id, so no timer has to run
        // for the text to be made.
        model.nextSwitchDates.set({{"A", at(test.next)}});
        auto text = card.nextSwitchText(list, card.item());
        ASSERT_TRUE(text) << test.next;
        // ICU puts a narrow no-break space before AM and PM.
        for (auto at = text->find("\u202f"); at != std::string::npos; at = text->find("\u202f"))
            text->replace(at, 3, " ");
        EXPECT_EQ(*text, test.expected) << test.next;
    }

    // The same moment after the user moved to another zone: today there is tomorrow here.
    Localization::setLanguage(Language::chinese);
    // In UTC this is 23:30 on the day of "now". In Shanghai, eight hours ahead, "now" is 04:00 and
    // the switch 07:30, both on the 17th, so it is still today.
    model.nextSwitchDates.set({{"A", at("2026-12-16T23:30:00Z")}});
    EXPECT_EQ(card.nextSwitchText(list, card.item()), "下次切换 23:30");
    harness.zone = "Asia/Shanghai";
    EXPECT_EQ(card.nextSwitchText(list, card.item()), "下次切换 07:30");
    // Now 20:00 on the 16th in Shanghai, with the switch at 07:30 on the 17th. In UTC both moments
    // fall on the 16th, so "tomorrow" proves that days are counted in the user's zone.
    harness.loop.fakeClock().setWall(at("2026-12-16T12:00:00Z"));
    EXPECT_EQ(card.nextSwitchText(list, card.item()), "下次切换 明天 07:30");
}

TEST(DisplayCardModel, NextSwitchTextOfATimeOfDayPlaylistNamesTheSlot) {
    CardHarness harness;
    auto first = harness.addItem("First");
    auto list = makePlaylist("Day", {first.id}, PlaylistMode::timeOfDay);
    // Renamed before `makeWith` stores the list, so the model's copy and the one passed to the
    // card agree.
    list.timeSlots[1].name = "Lunch";  // a name of the user's own, shown as stored
    auto& model = harness.makeWith([&](DisplayConfig& config) { config.playlistID = list.id; }, {list});
    auto card = harness.card();
    harness.loop.fakeClock().setWall(at("2026-12-16T05:00:00Z"));
    Localization::setLanguage(Language::chinese);
    // 06:00 is minute 360, the start of a slot that kept its default name, so the name appears in
    // the current language.
    model.nextSwitchDates.set({{"A", at("2026-12-16T06:00:00Z")}});
    EXPECT_EQ(card.nextSwitchText(list, card.item()), "早上 06:00 切换");
    model.nextSwitchDates.set({{"A", at("2026-12-16T09:00:00Z")}});
    EXPECT_EQ(card.nextSwitchText(list, card.item()), "Lunch 09:00 切换");
    // Minute 615 starts no slot, so the time stands alone.
    model.nextSwitchDates.set({{"A", at("2026-12-16T10:15:00Z")}});
    EXPECT_EQ(card.nextSwitchText(list, card.item()), "10:15 切换");
    Localization::setLanguage(Language::english);
    // The same kind of default name in English. The expected text keeps the narrow space that ICU
    // puts before PM.
    model.nextSwitchDates.set({{"A", at("2026-12-16T20:00:00Z")}});
    EXPECT_EQ(card.nextSwitchText(list, card.item()), "Night at 8:00\u202fPM");
    // Without a date a time-of-day playlist tells nothing, and the row goes.
    model.nextSwitchDates.set({});
    EXPECT_EQ(card.nextSwitchText(list, card.item()), std::nullopt);
    // The row needs either interval mode or a text. This list is by time of day, and without a
    // date it has no text.
    EXPECT_FALSE(card.showsSwitchRow());
    EXPECT_FALSE(card.showsNextButton());
}

TEST(DisplayCardModel, WithoutADateOnlyAVideoThatIsAwaitedTellsWhenItSwitches) {
    CardHarness harness;
    Localization::setLanguage(Language::chinese);
    auto video = harness.addItem("Video");
    auto still = harness.addItem("Still", WallpaperKind::image);
    auto list = makePlaylist("Waits", {video.id, still.id});
    // Set before the list is stored; the variants below change copies and are only passed to the
    // card.
    list.waitForVideoEnd = true;
    auto& model = harness.makeWith([&](DisplayConfig& config) { config.playlistID = list.id; }, {list});
    // No date for the display leads to the branch that looks at the playlist and the wallpaper
    // alone.
    model.nextSwitchDates.set({});
    auto card = harness.card();
    // The wallpaper is handed in, so the video and the still can be asked about in turn without
    // the playlist having to switch.
    EXPECT_EQ(card.nextSwitchText(list, video), "视频播完后切换");
    EXPECT_EQ(card.nextSwitchText(list, still), std::nullopt);
    auto single = list;
    // One item left: the video may end, but no other wallpaper can follow, so nothing is promised.
    single.itemIDs = {video.id};
    EXPECT_EQ(card.nextSwitchText(single, video), std::nullopt) << "nothing to move on to";
    auto notWaiting = list;
    notWaiting.waitForVideoEnd = false;
    EXPECT_EQ(card.nextSwitchText(notWaiting, video), std::nullopt);
}

TEST(DisplayCardModel, ThePropertiesSectionSaysWhatItEditsAndWhereChangesShow) {
    CardHarness harness;
    Localization::setLanguage(Language::chinese);
    // Adds a web page whose project file has just the given properties. It must be written before
    // the card asks which wallpapers can be edited.
    auto webWith = [&](const std::string& name, const std::vector<std::string>& properties) -> WallpaperItem {
        auto item = harness.addItem(name, WallpaperKind::web);
        testing::writeText(harness.paths.itemDirectory(item.id) / "project.json", testing::projectJSON(properties));
        return item;
    };
    auto plain = webWith("Plain", {testing::kHeading});
    auto tuned = webWith("Tuned", {testing::kSpeed});
    auto other = webWith("Other", {testing::kSwitch});
    auto list = makePlaylist("List", {plain.id, tuned.id, other.id});
    auto& model = harness.makeWith([&](DisplayConfig& config) { config.playlistID = list.id; }, {list});
    // The expectations below hold only while "Plain" is the one shown, so this is checked before
    // them.
    auto card = harness.card();
    // The playlist shows "Plain", which has nothing to adjust: the first that has is edited.
    ASSERT_EQ(card.item()->id, plain.id);
    auto section = card.properties();
    ASSERT_TRUE(section);
    EXPECT_EQ(section->edited.id, tuned.id);
    // "Plain" is not offered, as it has nothing to adjust. Neither title carries the "current"
    // mark, because the one shown is not among them.
    ASSERT_EQ(section->choices.size(), 2U);
    EXPECT_EQ(section->choices[0].title, "Tuned");
    EXPECT_EQ(section->notes,
              std::vector<std::string>{"正在显示的“Plain”没有可调的参数；播放列表换到下一张时，这里跟着换"});

    // Picking another one, shown on display B meanwhile.
    model.apply(other, "B");
    card.pickProperties(other.id);
    section = card.properties();
    EXPECT_EQ(section->edited.id, other.id);
    // The first line comes from the pick and the second from the other display. They stay in this
    // order because the playlist note is added before the list of displays.
    EXPECT_EQ(section->notes, (std::vector<std::string>{"改动先保存，播放列表换到这张时生效；到时这里又跟着播放列表换",
                                                        "现在显示在：Display 2，改动在那里马上生效"}));

    // A single wallpaper shown here and on B: no chooser, only where else it shows.
    model.apply(tuned, "A");
    model.apply(tuned, "B");
    section = card.properties();
    ASSERT_TRUE(section);
    EXPECT_TRUE(section->choices.empty());
    EXPECT_EQ(section->notes, std::vector<std::string>{"也用在：Display 2"});
    // "Tuned" is still on B, but A now shows a wallpaper without properties and has no playlist to
    // choose from, so its section goes.
    model.apply(plain, "A");
    EXPECT_FALSE(card.properties());
}

TEST(DisplayCardModel, TheDifferencesNoticeFollowsTheScanTheMediaSettingAndTheLanguage) {
    CardHarness harness;
    Localization::setLanguage(Language::chinese);
    std::vector<std::string> scanned;
    harness.scanSceneDifferences = [&](const std::filesystem::path& project, const std::filesystem::path&) {
        // The project lies directly in the item's directory, so the parent's name tells which item
        // was scanned.
        scanned.push_back(project.parent_path().filename().string());
        return std::vector<WESceneDifference>{WESceneDifference::shadows, WESceneDifference::media};
    };
    auto scene = [&](const std::string& name) {
        auto item = harness.addItem(name, WallpaperKind::image, true);
        testing::writeText(harness.paths.itemDirectory(item.id) / "scene" / "scene.pkg", "PKGV0001");
        return item;
    };
    const auto first = scene("First");
    const auto second = scene("Second");
    const auto video = harness.addItem("Video");
    // The video in the middle checks that a chain goes on past an item that needs no scan.
    const auto list = makePlaylist("Mixed", {second.id, video.id, first.id});
    auto& model = harness.makeWith([&](DisplayConfig& config) { config.playlistID = list.id; }, {list});
    auto card = harness.card();
    const auto shown = card.item();
    ASSERT_TRUE(shown);
    // Before a scan the model has nothing to tell, and the empty note becomes no notice at all.
    EXPECT_EQ(DisplayCardModel::differencesNotice(model, shown), std::nullopt);  // not scanned yet

    // The shown wallpaper first, then the playlist's in order, one scan at a time.
    card.scanDifferences();
    // A second chain is started while the first still waits, as two redraws close together would
    // do. It must add no scan and never put two in the queue.
    card.scanDifferences();
    // A finished job hands its result to the loop, and the loop's callback may queue the next job.
    // The two are therefore run by turns until neither has anything left.
    while (harness.workers.runAll() > 0 || harness.loop.runUntilIdle() > 0) {
        EXPECT_LE(harness.workers.queued(), 1U);
    }
    // One for each scene: the video adds none, nor do the shown wallpaper's second place in the
    // list and the second chain.
    EXPECT_EQ(scanned.size(), 2U);
    EXPECT_EQ(scanned.front(), harness.paths.itemDirectory(shown->id).filename().string());
    // "First" was not the reason for the order, yet it has its notice too, since the chain covers
    // the whole playlist.
    EXPECT_EQ(DisplayCardModel::differencesNotice(model, first),
              "和 Wallpaper Engine 可能不一样：阴影和体积光、正在播放的音乐（设置里关着）");
    EXPECT_EQ(DisplayCardModel::differencesNotice(model, video), std::nullopt);
    EXPECT_EQ(DisplayCardModel::differencesNotice(model, std::nullopt), std::nullopt);

    // Only the setting changes here. The stored result still holds the media difference, and the
    // text is made from it anew, which is why turning the setting off below brings the words back
    // without a scan.
    model.setSceneMedia(true);
    EXPECT_EQ(DisplayCardModel::differencesNotice(model, first), "和 Wallpaper Engine 可能不一样：阴影和体积光");
    Localization::setLanguage(Language::english);
    EXPECT_EQ(DisplayCardModel::differencesNotice(model, second),
              "May look different from Wallpaper Engine: Shadows and volumetric light");
    model.setSceneMedia(false);
    EXPECT_EQ(DisplayCardModel::differencesNotice(model, second),
              "May look different from Wallpaper Engine: Shadows and volumetric light, Now-playing music (off in "
              "Settings)");
}

}  // namespace
}  // namespace vorlith
