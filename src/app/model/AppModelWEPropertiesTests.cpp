/*
 * Tests how the model, the property editor and the renderer work together when a wallpaper's
 * properties are edited. A test puts items, display settings and playlists in place, calls start()
 * to write them and build the model, and then reads what the model and the fake wallpaper manager
 * hold. Saves and stills are finished by hand through the harness's loop and workers, so a test
 * decides when a delayed step takes place.
 */
#include "app/model/AppModel.h"

#include "app/model/AppModelTestSupport.h"
#include "app/model/WEPropertiesTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace vorlith {

namespace {

using testing::AppModelHarness;
using testing::writeText;
using testing::makeDisplay;
using Values = std::map<std::string, WEValue>;
using namespace std::chrono_literals;
using testing::kFilePicker;
using testing::kHeading;
using testing::kName;
using testing::kSpeed;
using testing::kSwitch;
using testing::makePlaylist;
using testing::projectJSON;

// The settings and lists are just collected here until start() writes them, so show() and play()
// must be called before it; a later call would not reach the model.
struct AppModelWEProperties : ::testing::Test {
    AppModelHarness harness;
    AppSettings settings;
    std::vector<Playlist> lists;

    void SetUp() override {
        harness.connected = {makeDisplay("1", 1, true), makeDisplay("2", 2, false, 1920)};
        // The language is set because the failed save test compares an alert title with its
        // Chinese text.
        Localization::setLanguage(Language::chinese);
    }

    // A web item whose project.json lies beside its entry file.
    WallpaperItem webItem(const std::string& name, const std::vector<std::string>& properties) {
        auto item = harness.addItem(name, WallpaperKind::web);
        writeText(harness.paths.itemDirectory(item.id) / "project.json", projectJSON(properties));
        return item;
    }
    // Three of these four properties hold a value: speed, on and name. The heading has none, which
    // is why weValues gives three entries for an unedited item.
    WallpaperItem editable(const std::string& name) { return webItem(name, {kSpeed, kSwitch, kHeading, kName}); }

    void show(const std::string& displayID, const WallpaperItem& item) {
        settings.displays[displayID] = DisplayConfig{item.id, std::nullopt};
    }
    void play(const std::string& displayID, const Playlist& list) {
        lists.push_back(list);
        settings.displays[displayID] = DisplayConfig{std::nullopt, list.id};
    }

    // Settings and playlists are on disk before harness.make() builds the model, so it can find
    // them there. The refresh comes last, and display() may be used from then on.
    AppModel& start() {
        harness.writeSettings(settings);
        std::filesystem::create_directories(harness.paths.root);
        PlaylistStore store(harness.paths);
        for (const auto& list : lists) store.add(list);
        auto& model = harness.make();
        model.refreshDisplays(false);
        return model;
    }

    // Reads the file anew through a store of its own, so it sees what has been written and not an
    // edit that the model still holds back.
    Values saved(const Uuid& itemID) const {
        WEPropertiesStore store(harness.paths);
        store.load();
        return store.values(itemID);
    }
    void storeValues(const Uuid& itemID, const Values& values) {
        std::filesystem::create_directories(harness.paths.root);
        WEPropertiesStore store(harness.paths);
        store.load();
        for (const auto& [key, value] : values) store.setValue(value, key, itemID);
    }
    // A folder where the file belongs makes every write of it fail.
    void blockPropertiesFile() {
        // An earlier file of this name must go first, since a folder cannot be made in its place.
        // Where there is no such file, remove does nothing.
        std::filesystem::remove(harness.paths.root / "we-properties.json");
        writeText(harness.paths.root / "we-properties.json" / "blocker", "x");
    }

    // Valid after start() alone, since it reads the running model's displays; at() throws for an
    // index with no display.
    const DisplayInfo& display(std::size_t index) const { return harness.model->displays->at(index); }
    std::vector<std::string> alertTitles() const {
        std::vector<std::string> titles;
        for (const auto& alert : harness.model->alerts()) titles.push_back(alert.title);
        return titles;
    }
};

// The editor keeps the values; the model hands them to the renderers and recomputes on
// every change.
TEST_F(AppModelWEProperties, EditsAndResetsReachTheRendererAtOnce) {
    auto item = editable("site");
    // Stored before start(), so the model begins with speed 5 in place of the project's default 1.
    storeValues(item.id, {{"speed", WEValue::number(5)}, {"name", WEValue::string("saved")}});
    show("1", item);
    auto& model = start();
    EXPECT_EQ(model.propertiesWallpaper(display(0)), item);

    // The count is taken after start(), so that the sums below cover the edits alone.
    auto applies = harness.manager().applied.size();
    model.setWEProperty(item, "name", WEValue::string("edited"));
    model.setWEProperty(item, "undeclared", WEValue::number(2));
    // Two edits give two applies: each change recomputes by itself and they are not gathered into
    // one.
    EXPECT_EQ(harness.manager().applied.size(), applies + 2);
    // The values come from three places: speed 5 was saved earlier, on is the project's default,
    // and name and undeclared are the edits. A key that the project does not declare is kept too.
    Values expected{{"speed", WEValue::number(5)},
                    {"on", WEValue::boolean(false)},
                    {"name", WEValue::string("edited")},
                    {"undeclared", WEValue::number(2)}};
    EXPECT_EQ(model.weValues(item), expected);
    EXPECT_EQ(model.weValuesRevision.get(), 2);
    // The renderer gets the edit at once, before anything is written.
    EXPECT_EQ(harness.lastPlayback(0).userProperties, expected);
    EXPECT_EQ(saved(item.id).at("name"), WEValue::string("saved"));
    // The edit's save waits on the loop. Before this step the file still says "saved"; 500 ms
    // later it says "edited".
    harness.loop.advance(500ms);
    EXPECT_EQ(saved(item.id).at("name"), WEValue::string("edited"));

    applies = harness.manager().applied.size();
    model.resetWEProperties(item);
    EXPECT_EQ(model.weValuesRevision.get(), 3);
    EXPECT_EQ(harness.manager().applied.size(), applies + 1);
    // A reset drops saved and edited values alike: speed falls from 5 to 1, and undeclared
    // disappears because the project has no default for it.
    Values defaults{{"speed", WEValue::number(1)}, {"on", WEValue::boolean(false)}, {"name", WEValue::string("x")}};
    EXPECT_EQ(model.weValues(item), defaults);
    EXPECT_EQ(harness.lastPlayback(0).userProperties, defaults);
    // The loop has not been advanced since the reset, so the stored values must be cleared without
    // the wait that an edit has.
    EXPECT_TRUE(saved(item.id).empty());
    EXPECT_TRUE(model.alerts().empty());
}

TEST_F(AppModelWEProperties, AnEditOrAResetLetsTheNextStillOfTheItemBeWritten) {
    auto item = editable("site");
    auto other = editable("other");
    auto& model = start();
    // Plays the part of a live scene that delivers a 16 by 9 picture. The workers run before the
    // loop, so that a result they hand to the main loop is taken up as well.
    const auto keepStill = [&](const WallpaperItem& of) {
        harness.manager().onLiveSceneStill(
            of.id, std::make_shared<const platform::RgbaImage>(*platform::RgbaImage::create(16, 9)), Size{16, 9});
        harness.workers.runAll();
        harness.loop.runUntilIdle();
    };
    keepStill(item);
    keepStill(other);
    // Both stills must be there first, or the checks for a missing one below would pass without
    // proving anything.
    ASSERT_EQ(model.liveStillPixels().size(), 2U);

    model.setWEProperty(item, "speed", WEValue::number(2));
    EXPECT_FALSE(model.liveStillPixels().contains(item.id));
    EXPECT_TRUE(model.liveStillPixels().contains(other.id));
    // The edit dropped the item's still, so a new one is made to give the reset something to drop.
    keepStill(item);
    model.resetWEProperties(item);
    EXPECT_FALSE(model.liveStillPixels().contains(item.id));
    EXPECT_TRUE(model.liveStillPixels().contains(other.id));
}

TEST_F(AppModelWEProperties, AFailedSaveIsToldInAnAlert) {
    auto item = editable("site");
    auto& model = start();
    // The folder is planted after the start, so loading has gone by and it is the write that
    // fails.
    blockPropertiesFile();
    model.setWEProperty(item, "speed", WEValue::number(7));
    // The edit itself succeeds; the failure shows up when the delayed save runs, and it gives
    // exactly one alert.
    harness.loop.advance(500ms);
    EXPECT_EQ(alertTitles(), (std::vector<std::string>{"无法保存壁纸参数"}));
}

TEST_F(AppModelWEProperties, AnItemWhoseProjectCannotBeReadHasNoProperties) {
    auto item = harness.addItem("broken", WallpaperKind::web);
    // The text breaks off after "properties":, so it cannot be parsed. The queries below must then
    // answer with none or empty, and the wallpaper is still played, with no properties.
    writeText(harness.paths.itemDirectory(item.id) / "project.json", R"({"general": {"properties": )");
    show("1", item);
    auto& model = start();
    EXPECT_FALSE(model.weProject(item).has_value());
    EXPECT_FALSE(model.hasWEProperties(item));
    EXPECT_TRUE(model.weValues(item).empty());
    EXPECT_FALSE(model.propertiesTarget(item, std::nullopt).has_value());
    EXPECT_FALSE(model.propertiesWallpaper(display(0)).has_value());
    EXPECT_TRUE(harness.lastPlayback(0).userProperties.empty());
}

TEST_F(AppModelWEProperties, AStillSceneIsEditableWhileItPlaysLiveUntilItIsDeleted) {
    harness.installAssets();
    auto scene = harness.addItem("scene", WallpaperKind::image, true);
    auto sceneFolder = harness.paths.itemDirectory(scene.id) / "scene";
    // A scene keeps its project in the folder "scene" inside the item's folder, while a web item
    // has it directly in the item's folder.
    writeText(sceneFolder / "project.json", projectJSON({kSpeed}));
    // An empty package is enough here, since no engine draws the scene.
    writeText(sceneFolder / "scene.pkg", "");
    play("1", makePlaylist({scene.id}));
    auto& model = start();
    // With live scenes off the item is a plain picture: it has no properties, is no choice of its
    // playlist and gets no target. Turning them on reverses all three without a restart.
    model.setPlayScenesLive(false);
    EXPECT_FALSE(model.hasWEProperties(scene));
    EXPECT_TRUE(model.propertiesChoices(display(0)).empty());
    EXPECT_FALSE(model.propertiesTarget(scene, std::nullopt).has_value());
    model.setPlayScenesLive(true);
    ASSERT_TRUE(model.playsLive(scene));
    EXPECT_TRUE(model.hasWEProperties(scene));
    ASSERT_EQ(model.propertiesChoices(display(0)).size(), 1U);
    EXPECT_EQ(model.propertiesWallpaper(display(0)), scene);
    EXPECT_EQ(harness.lastPlayback(0).userProperties, (Values{{"speed", WEValue::number(1)}}));

    // A deleted item's cached project and live scene go with it.
    std::filesystem::remove_all(sceneFolder);
    // The folder is already gone, so this answer comes from the project read earlier. That makes
    // the check after deleteItem meaningful: the cached project is dropped and cannot be read
    // again.
    EXPECT_TRUE(model.hasWEProperties(scene));
    model.deleteItem(scene);
    EXPECT_FALSE(model.playsLive(scene));
    EXPECT_FALSE(model.weProject(scene).has_value());
}

TEST_F(AppModelWEProperties, ADisplayOnAFixedWallpaperEditsThatWallpaper) {
    auto item = editable("site");
    // A heading alone gives nothing to edit, so the second display has no wallpaper for the editor
    // although it shows one.
    auto plain = webItem("plain", {kHeading});
    show("1", item);
    show("2", plain);
    auto& model = start();
    EXPECT_EQ(model.propertiesWallpaper(display(0)), item);
    // Choices come from a playlist. A fixed wallpaper is edited directly and offers none.
    EXPECT_TRUE(model.propertiesChoices(display(0)).empty());
    EXPECT_FALSE(model.propertiesWallpaper(display(1)).has_value());

    // Picking does nothing without a playlist.
    int notifications = 0;
    // Counting notifications catches a pick that is stored and taken back at once, which a look at
    // the final state would miss.
    auto token = model.propertiesPicks.observe([&](const auto&) { ++notifications; });
    model.pickPropertiesWallpaper(plain, display(0));
    EXPECT_EQ(notifications, 0);
    EXPECT_FALSE(model.isPropertiesPick(plain, display(0)));
}

TEST_F(AppModelWEProperties, APlaylistOffersItsEditableItemsAndPrefersThePickThenTheShownItem) {
    auto video = harness.addItem("clip");
    auto a = editable("a");
    auto plain = webItem("plain", {kFilePicker});
    auto c = editable("c");
    // Two of the four items can be edited: the clip is a video, and plain has just a file picker,
    // which does not count as an editable property. The choices keep the playlist's order, a
    // before c.
    auto list = makePlaylist({video.id, a.id, plain.id, c.id});
    play("1", list);
    auto& model = start();

    auto choices = model.propertiesChoices(display(0));
    ASSERT_EQ(choices.size(), 2U);
    EXPECT_EQ(choices[0].id, a.id);
    EXPECT_EQ(choices[1].id, c.id);
    // The playlist starts on the video, which is no choice: the first choice is edited.
    ASSERT_EQ(model.wallpaper(display(0))->id, video.id);
    EXPECT_EQ(model.propertiesWallpaper(display(0))->id, a.id);

    model.pickPropertiesWallpaper(c, display(0));
    EXPECT_TRUE(model.isPropertiesPick(c, display(0)));
    EXPECT_FALSE(model.isPropertiesPick(a, display(0)));
    // Picks belong to one display, so the same item is no pick on the second.
    EXPECT_FALSE(model.isPropertiesPick(c, display(1)));
    // The pick is stored under the display's ID together with its playlist's ID, which lets a
    // change of playlist be noticed.
    EXPECT_EQ(model.propertiesPicks->at("1"), (AppModel::PropertiesPick{list.id, c.id}));
    EXPECT_EQ(model.propertiesWallpaper(display(0))->id, c.id);

    // The rotation reaches the shown item a: with no pick left, the shown item is edited.
    model.pickPropertiesWallpaper(a, display(0));
    // The playlist moves from the clip to a, the item picked last.
    model.showNextWallpaper();
    model.refreshDisplays(false);
    ASSERT_EQ(model.wallpaper(display(0))->id, a.id);
    // A pick that names the shown item adds nothing, so none is left and the edited item follows
    // the playlist again.
    EXPECT_TRUE(model.propertiesPicks->empty());
    EXPECT_EQ(model.propertiesWallpaper(display(0))->id, a.id);
}

TEST_F(AppModelWEProperties, MovingTheDisplayToAnotherPlaylistEndsThePick) {
    auto a = editable("a");
    auto b = editable("b");
    auto list = makePlaylist({a.id, b.id});
    play("1", list);
    auto& model = start();
    ASSERT_EQ(model.wallpaper(display(0))->id, a.id);
    model.pickPropertiesWallpaper(b, display(0));
    EXPECT_EQ(model.propertiesWallpaper(display(0))->id, b.id);
    // Picking the item that is already shown removes the pick for b and stores none in its place.
    model.pickPropertiesWallpaper(a, display(0));
    EXPECT_TRUE(model.propertiesPicks->empty());

    // Moving the display to another playlist ends the pick at the recompute.
    model.pickPropertiesWallpaper(b, display(0));
    // The new playlist holds b as well, so the pick does not end for want of its item.
    auto other = *model.createPlaylist("别的", {b.id});
    model.applyPlaylist(other, "1");
    EXPECT_TRUE(model.propertiesPicks->empty());
}

TEST_F(AppModelWEProperties, AnEditHappensOnAPreferredDisplayShowingTheItemElseTheFirstElseInAPopover) {
    auto item = editable("site");
    auto other = editable("other");
    auto plain = webItem("plain", {kHeading});
    auto unshown = editable("unshown");
    // The third display is added before start(), whose refresh brings it into the model's list at
    // index 2.
    harness.connected.push_back(makeDisplay("3", 3, false, 3840));
    show("1", other);
    show("2", item);
    show("3", item);
    auto& model = start();
    using Target = AppModel::PropertiesTarget;
    // Index 1 is display "2" and index 2 is display "3".
    auto onDisplay = [&](std::size_t index) { return Target{Target::Display{display(index)}}; };

    // Displays "2" and "3" both show the item. The preferred "3" wins over the earlier "2"; with
    // no preference the first one showing it, "2", is taken.
    EXPECT_EQ(model.propertiesTarget(item, std::string("3")), onDisplay(2));
    EXPECT_EQ(model.propertiesTarget(item, std::string("1")), onDisplay(1));  // "1" shows something else
    EXPECT_EQ(model.propertiesTarget(item, std::nullopt), onDisplay(1));
    // No display shows this item, so it is edited in a popover and the preferred display plays no
    // part.
    EXPECT_EQ(model.propertiesTarget(unshown, std::string("1")), Target{Target::Popover{}});
    // An item without editable properties gets no target at all, not even a popover.
    EXPECT_FALSE(model.propertiesTarget(plain, std::string("1")).has_value());
}

}  // namespace
}  // namespace vorlith
