#include "app/model/AppModel.h"

#include "app/model/AppModelTestHarness.h"
#include "testing/CaptureLogSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace vorlith {

// Reaches the model's private save, flush and forget, as quitting and deleting do.
struct AppModelWEPropertiesProbe {
    static void save(AppModel& model) { model.saveWEValues(); }
    // What tear-down does with edits that wait to be written.
    static void quit(AppModel& model) {
        if (model.hasPendingWESave()) model.saveWEValues();
    }
    static bool hasPendingSave(const AppModel& model) { return model.hasPendingWESave(); }
    static void forget(AppModel& model, const Uuid& itemID) { model.forgetWEProperties(itemID); }
};

namespace {

using Probe = AppModelWEPropertiesProbe;
using testing::AppModelHarness;
using testing::writeText;
using testing::CaptureLogSink;
using testing::makeDisplay;
using Values = std::map<std::string, WEValue>;
using namespace std::chrono_literals;

// Property declarations of project.json, by what they make of an item.
constexpr const char* kSpeed = R"("speed": {"type": "slider", "min": 0, "max": 10, "value": 1})";
constexpr const char* kSwitch = R"("on": {"type": "bool", "value": false})";
constexpr const char* kHeading = R"("heading": {"type": "text", "text": "Look"})";
constexpr const char* kName = R"("name": {"type": "textinput", "value": "x"})";
constexpr const char* kFlatSlider = R"("flat": {"type": "slider", "min": 5, "max": 5})";
constexpr const char* kFilePicker = R"("picture": {"type": "file"})";

std::string projectJSON(const std::vector<std::string>& properties) {
    std::string members;
    for (const auto& property : properties) members += (members.empty() ? "" : ", ") + property;
    return R"({"type": "web", "title": "T", "general": {"properties": {)" + members + "}}}";
}

Playlist makePlaylist(std::vector<Uuid> items, PlaylistMode mode = PlaylistMode::interval) {
    Playlist list;
    list.id = Uuid::random();
    list.name = "列表";
    list.itemIDs = std::move(items);
    list.mode = mode;
    list.timeSlots = TimeSlot::defaults();
    return list;
}

struct AppModelWEProperties : ::testing::Test {
    AppModelHarness harness;
    AppSettings settings;
    std::vector<Playlist> lists;

    void SetUp() override {
        harness.connected = {makeDisplay("1", 1, true), makeDisplay("2", 2, false, 1920)};
        Localization::setLanguage(Language::chinese);
    }

    // A web item whose project.json lies beside its entry file.
    WallpaperItem webItem(const std::string& name, const std::vector<std::string>& properties) {
        auto item = harness.addItem(name, WallpaperKind::web);
        writeText(harness.paths.itemDirectory(item.id) / "project.json", projectJSON(properties));
        return item;
    }
    WallpaperItem editable(const std::string& name) { return webItem(name, {kSpeed, kSwitch, kHeading, kName}); }

    void show(const std::string& displayID, const WallpaperItem& item) {
        settings.displays[displayID] = DisplayConfig{item.id, std::nullopt};
    }
    void play(const std::string& displayID, const Playlist& list) {
        lists.push_back(list);
        settings.displays[displayID] = DisplayConfig{std::nullopt, list.id};
    }

    AppModel& start() {
        harness.writeSettings(settings);
        std::filesystem::create_directories(harness.paths.root);
        PlaylistStore store(harness.paths);
        for (const auto& list : lists) store.add(list);
        auto& model = harness.make();
        model.refreshDisplays(false);
        return model;
    }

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
        std::filesystem::remove(harness.paths.root / "we-properties.json");
        writeText(harness.paths.root / "we-properties.json" / "blocker", "x");
    }
    void unblockPropertiesFile() { std::filesystem::remove_all(harness.paths.root / "we-properties.json"); }

    const DisplayInfo& display(std::size_t index) const { return harness.model->displays->at(index); }
    std::vector<std::string> alertTitles() const {
        std::vector<std::string> titles;
        for (const auto& alert : harness.model->alerts()) titles.push_back(alert.title);
        return titles;
    }
};

TEST_F(AppModelWEProperties, ValuesInForceAreDefaultsThenSavedThenUnsavedEdits) {
    auto item = editable("site");
    storeValues(item.id, {{"speed", WEValue::number(5)}, {"name", WEValue::string("saved")}});
    show("1", item);
    auto& model = start();

    EXPECT_EQ(model.weValues(item), (Values{{"speed", WEValue::number(5)},
                                            {"on", WEValue::boolean(false)},
                                            {"name", WEValue::string("saved")}}));  // a label has no value

    model.setWEProperty(item, "name", WEValue::string("edited"));
    model.setWEProperty(item, "undeclared", WEValue::number(2));
    Values expected{{"speed", WEValue::number(5)},
                    {"on", WEValue::boolean(false)},
                    {"name", WEValue::string("edited")},
                    {"undeclared", WEValue::number(2)}};
    EXPECT_EQ(model.weValues(item), expected);
    // The renderer gets the edit at once, before anything is written.
    EXPECT_EQ(harness.lastPlayback(0).userProperties, expected);
    EXPECT_EQ(saved(item.id).at("name"), WEValue::string("saved"));

    harness.loop.advance(500ms);
    // Now read from the store, which serves only what the project declares.
    expected.erase("undeclared");
    EXPECT_EQ(model.weValues(item), expected);
    EXPECT_EQ(saved(item.id), (Values{{"speed", WEValue::number(5)},
                                      {"name", WEValue::string("edited")},
                                      {"undeclared", WEValue::number(2)}}));
}

TEST_F(AppModelWEProperties, ABurstOfEditsIsWrittenOnceHalfASecondAfterTheLastOne) {
    auto item = editable("site");
    show("1", item);
    auto& model = start();
    auto file = harness.paths.root / "we-properties.json";
    std::vector<std::int64_t> revisions;
    auto token = model.weValuesRevision.observe([&](std::int64_t revision) { revisions.push_back(revision); });
    auto applies = harness.manager().applied.size();

    model.setWEProperty(item, "speed", WEValue::number(2));
    harness.loop.advance(300ms);
    model.setWEProperty(item, "speed", WEValue::number(3));
    EXPECT_EQ(revisions, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(harness.manager().applied.size(), applies + 2);
    auto timers = harness.loop.pendingTimers();
    ASSERT_EQ(timers.size(), 1U);  // the second edit replaced the first one's save
    EXPECT_EQ(timers[0].delay, std::chrono::duration_cast<platform::Duration>(500ms));
    EXPECT_EQ(timers[0].tolerance, platform::Duration{});

    harness.loop.advance(499ms);
    EXPECT_FALSE(std::filesystem::exists(file));
    harness.loop.advance(1ms);
    EXPECT_EQ(saved(item.id), (Values{{"speed", WEValue::number(3)}}));
    EXPECT_EQ(revisions.size(), 2U);  // saving changes no value in force
    EXPECT_FALSE(Probe::hasPendingSave(model));

    // Nothing else is written afterwards.
    std::filesystem::remove(file);
    harness.loop.advance(5s);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(AppModelWEProperties, QuittingRightAfterAnEditStillWritesIt) {
    auto item = editable("site");
    auto& model = start();
    EXPECT_FALSE(Probe::hasPendingSave(model));
    model.setWEProperty(item, "on", WEValue::boolean(true));
    harness.loop.advance(200ms);
    ASSERT_TRUE(Probe::hasPendingSave(model));
    Probe::quit(model);
    EXPECT_EQ(saved(item.id), (Values{{"on", WEValue::boolean(true)}}));
    EXPECT_TRUE(harness.loop.pendingTimers().empty());
}

TEST_F(AppModelWEProperties, SavingDropsValuesBackAtTheirDefaultAndKeepsValuesOfAnotherCase) {
    auto item = editable("site");
    storeValues(item.id, {{"speed", WEValue::number(5)}, {"on", WEValue::boolean(true)}});
    auto& model = start();
    // The save looks the defaults up in the projects already read.
    EXPECT_TRUE(model.weProject(item).has_value());

    model.setWEProperty(item, "speed", WEValue::number(1));        // the declared default
    model.setWEProperty(item, "on", WEValue::boolean(false));      // the declared default
    model.setWEProperty(item, "name", WEValue::number(0));         // a number where the default is a text
    model.setWEProperty(item, "undeclared", WEValue::string(""));  // nothing to compare with
    Probe::save(model);
    EXPECT_EQ(saved(item.id), (Values{{"name", WEValue::number(0)}, {"undeclared", WEValue::string("")}}));
    EXPECT_EQ(model.weValues(item).at("speed"), WEValue::number(1));
}

TEST_F(AppModelWEProperties, AnEditForAnItemThatLeftTheLibraryIsIgnored) {
    auto item = editable("site");
    auto& model = start();
    WallpaperItem gone = item;
    gone.id = Uuid::random();
    auto applies = harness.manager().applied.size();
    model.setWEProperty(gone, "speed", WEValue::number(4));
    EXPECT_EQ(model.weValuesRevision.get(), 0);
    EXPECT_TRUE(harness.loop.pendingTimers().empty());
    EXPECT_EQ(harness.manager().applied.size(), applies);
    EXPECT_FALSE(Probe::hasPendingSave(model));
}

TEST_F(AppModelWEProperties, ResetDropsSavedAndUnsavedValuesAndLeavesOtherItemsEditsPending) {
    auto item = editable("first");
    auto other = editable("second");
    storeValues(item.id, {{"speed", WEValue::number(5)}});
    show("1", item);
    auto& model = start();

    model.setWEProperty(item, "name", WEValue::string("edited"));
    model.setWEProperty(other, "speed", WEValue::number(9));
    auto applies = harness.manager().applied.size();
    model.resetWEProperties(item);
    EXPECT_EQ(model.weValuesRevision.get(), 3);
    EXPECT_EQ(harness.manager().applied.size(), applies + 1);
    Values defaults{{"speed", WEValue::number(1)}, {"on", WEValue::boolean(false)}, {"name", WEValue::string("x")}};
    EXPECT_EQ(model.weValues(item), defaults);
    EXPECT_EQ(harness.lastPlayback(0).userProperties, defaults);
    EXPECT_TRUE(saved(item.id).empty());

    harness.loop.advance(500ms);  // the pending save still writes the other item's edit
    EXPECT_EQ(saved(other.id), (Values{{"speed", WEValue::number(9)}}));
    EXPECT_TRUE(saved(item.id).empty());
    EXPECT_TRUE(model.alerts().empty());
}

TEST_F(AppModelWEProperties, AFailedSaveAlertsKeepsTheValuesAndWritesThemAtTheNextSave) {
    auto item = editable("site");
    auto& model = start();
    blockPropertiesFile();
    model.setWEProperty(item, "speed", WEValue::number(7));
    harness.loop.advance(500ms);
    EXPECT_EQ(alertTitles(), (std::vector<std::string>{"无法保存壁纸参数"}));
    EXPECT_EQ(model.weValues(item).at("speed"), WEValue::number(7));
    EXPECT_EQ(model.weValuesRevision.get(), 1);
    // The edit is still owed to the file, so quitting tries it again.
    EXPECT_TRUE(Probe::hasPendingSave(model));
    EXPECT_TRUE(harness.loop.pendingTimers().empty());  // no retry loop behind the user's back

    unblockPropertiesFile();
    Probe::quit(model);
    EXPECT_EQ(saved(item.id), (Values{{"speed", WEValue::number(7)}}));
    EXPECT_FALSE(Probe::hasPendingSave(model));
    harness.loop.runUntilIdle();
    EXPECT_EQ(model.alerts().size(), 1U);
}

TEST_F(AppModelWEProperties, FailedResetAndForgetReportAsTheyShould) {
    auto item = editable("first");
    auto other = editable("second");
    storeValues(item.id, {{"speed", WEValue::number(5)}});
    storeValues(other.id, {{"speed", WEValue::number(6)}});
    auto& model = start();
    blockPropertiesFile();

    model.resetWEProperties(item);
    harness.loop.runUntilIdle();
    EXPECT_EQ(alertTitles(), (std::vector<std::string>{"无法恢复默认参数"}));
    EXPECT_EQ(model.weValues(item).at("speed"), WEValue::number(1));  // the defaults are in force
    EXPECT_EQ(model.weValuesRevision.get(), 1);

    CaptureLogSink log;
    Probe::forget(model, other.id);
    harness.loop.runUntilIdle();
    EXPECT_EQ(model.alerts().size(), 1U);  // a deleted item's values only log
    ASSERT_EQ(log.messages(platform::LogLevel::error).size(), 1U);
    EXPECT_TRUE(log.contains("Could not remove a wallpaper's properties: "));

    Localization::setLanguage(Language::english);
    model.resetWEProperties(item);
    harness.loop.runUntilIdle();
    EXPECT_EQ(alertTitles().back(), "Could not restore the default settings");
}

TEST_F(AppModelWEProperties, ForgettingAnItemDropsItsValuesAndItsProject) {
    auto item = editable("site");
    storeValues(item.id, {{"speed", WEValue::number(5)}});
    auto& model = start();
    model.setWEProperty(item, "on", WEValue::boolean(true));
    ASSERT_TRUE(model.weProject(item).has_value());

    std::filesystem::remove(harness.paths.itemDirectory(item.id) / "project.json");
    EXPECT_TRUE(model.weProject(item).has_value());  // cached for the run
    CaptureLogSink log;
    Probe::forget(model, item.id);
    EXPECT_FALSE(model.weProject(item).has_value());
    EXPECT_TRUE(saved(item.id).empty());
    EXPECT_TRUE(log.messages().empty());
    harness.loop.advance(500ms);  // the pending save no longer holds the item's edit
    EXPECT_TRUE(saved(item.id).empty());
}

TEST_F(AppModelWEProperties, ProjectsAreReadFromTheItemsOwnFoldersOnce) {
    struct Case {
        const char* name;
        WallpaperKind kind;
        std::optional<bool> staticScene;
        std::optional<std::string> entryPath;  // replaces the harness's entry file
        const char* projectFolder;             // relative to the item folder
        bool found;
    };
    const Case cases[] = {
        {"web beside its entry", WallpaperKind::web, std::nullopt, "page/index.html", "page", true},
        {"web in the site folder", WallpaperKind::web, std::nullopt, "page/index.html", "site", true},
        {"web elsewhere", WallpaperKind::web, std::nullopt, "page/index.html", "other", false},
        {"scene", WallpaperKind::image, true, std::nullopt, "scene", true},
        {"scene without its folder", WallpaperKind::image, true, std::nullopt, ".", false},
        {"video", WallpaperKind::video, std::nullopt, std::nullopt, ".", false},
        {"image", WallpaperKind::image, false, std::nullopt, ".", false},
        {"web by address", WallpaperKind::web, std::nullopt, "", ".", false},
    };
    for (const auto& c : cases) {
        AppModelHarness local;
        auto& item = local.addItem("item", c.kind, c.staticScene);
        auto folder = local.paths.itemDirectory(item.id);
        if (c.entryPath && c.entryPath->empty()) {
            item.entryPath.reset();
            item.remoteURL = "https://example.com/";
        } else if (c.entryPath) {
            item.entryPath = *c.entryPath;
            writeText(folder / *c.entryPath, "<html>");
        }
        writeText(folder / c.projectFolder / "project.json", projectJSON({kSpeed}));
        auto copy = item;
        auto& model = local.make();
        auto project = model.weProject(copy);
        EXPECT_EQ(project.has_value(), c.found) << c.name;
        if (project) {
            EXPECT_EQ(project->title, "T") << c.name;
        }

        // Read once: later changes on disk are not seen in this run, absence included.
        std::filesystem::remove(folder / c.projectFolder / "project.json");
        writeText(folder / "project.json", projectJSON({kSpeed}));
        writeText(folder / "scene" / "project.json", projectJSON({kSpeed}));
        EXPECT_EQ(model.weProject(copy).has_value(), c.found) << c.name;
    }
}

TEST_F(AppModelWEProperties, AnItemWhoseProjectCannotBeReadHasNoProperties) {
    auto item = harness.addItem("broken", WallpaperKind::web);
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

TEST_F(AppModelWEProperties, OnlyPropertiesTheUserCanChangeMakeAnItemEditable) {
    struct Case {
        const char* name;
        std::vector<std::string> properties;
        bool editable;
    };
    const Case cases[] = {
        {"slider", {kSpeed}, true},
        {"slider without room", {kFlatSlider}, false},
        {"combo", {R"("mode": {"type": "combo", "options": [{"label": "A", "value": 1}], "value": 1})"}, true},
        {"colour", {R"("tint": {"type": "color", "value": "1 0 0"})"}, true},
        {"switch", {kSwitch}, true},
        {"text field", {kName}, true},
        {"label", {kHeading}, false},
        {"unsupported", {kFilePicker}, false},
        {"label beside a switch", {kHeading, kSwitch}, true},
        {"nothing declared", {}, false},
    };
    std::vector<WallpaperItem> items;
    for (const auto& c : cases) items.push_back(webItem(c.name, c.properties));
    auto& model = start();
    for (std::size_t index = 0; index < items.size(); ++index) {
        EXPECT_EQ(model.hasWEProperties(items[index]), cases[index].editable) << cases[index].name;
    }
}

TEST_F(AppModelWEProperties, AStillSceneThatDoesNotPlayLiveIsNeitherEditableNorAChoice) {
    auto scene = harness.addItem("scene", WallpaperKind::image, true);
    writeText(harness.paths.itemDirectory(scene.id) / "scene" / "project.json", projectJSON({kSpeed}));
    auto web = editable("site");
    play("1", makePlaylist({scene.id, web.id}));
    auto& model = start();
    ASSERT_TRUE(model.weProject(scene).has_value());
    EXPECT_FALSE(model.hasWEProperties(scene));
    EXPECT_FALSE(model.propertiesTarget(scene, std::nullopt).has_value());
    auto choices = model.propertiesChoices(display(0));
    ASSERT_EQ(choices.size(), 1U);
    EXPECT_EQ(choices[0].id, web.id);
}

TEST_F(AppModelWEProperties, AStillSceneThatPlaysLiveIsEditableUntilItIsForgotten) {
    harness.installAssets();
    auto scene = harness.addItem("scene", WallpaperKind::image, true);
    auto sceneFolder = harness.paths.itemDirectory(scene.id) / "scene";
    writeText(sceneFolder / "project.json", projectJSON({kSpeed}));
    writeText(sceneFolder / "scene.pkg", "");
    play("1", makePlaylist({scene.id}));
    auto& model = start();
    ASSERT_TRUE(model.playsLive(scene));
    EXPECT_TRUE(model.hasWEProperties(scene));
    ASSERT_EQ(model.propertiesChoices(display(0)).size(), 1U);
    EXPECT_EQ(model.propertiesWallpaper(display(0)), scene);
    EXPECT_EQ(harness.lastPlayback(0).userProperties, (Values{{"speed", WEValue::number(1)}}));

    // A deleted item's cached project and live scene go with it.
    std::filesystem::remove_all(sceneFolder);
    EXPECT_TRUE(model.hasWEProperties(scene));
    Probe::forget(model, scene.id);
    EXPECT_FALSE(model.playsLive(scene));
    EXPECT_FALSE(model.weProject(scene).has_value());
}

TEST_F(AppModelWEProperties, ADisplayOnAFixedWallpaperEditsThatWallpaper) {
    auto item = editable("site");
    auto plain = webItem("plain", {kHeading});
    show("1", item);
    show("2", plain);
    auto& model = start();
    EXPECT_EQ(model.propertiesWallpaper(display(0)), item);
    EXPECT_TRUE(model.propertiesChoices(display(0)).empty());
    EXPECT_FALSE(model.propertiesWallpaper(display(1)).has_value());

    // Picking does nothing without a playlist.
    int notifications = 0;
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
    EXPECT_FALSE(model.isPropertiesPick(c, display(1)));
    EXPECT_EQ(model.propertiesPicks->at("1"), (AppModel::PropertiesPick{list.id, c.id}));
    EXPECT_EQ(model.propertiesWallpaper(display(0))->id, c.id);

    // The rotation reaches the shown item a: with no pick left, the shown item is edited.
    model.pickPropertiesWallpaper(a, display(0));
    model.showNextWallpaper();
    model.refreshDisplays(false);
    ASSERT_EQ(model.wallpaper(display(0))->id, a.id);
    EXPECT_TRUE(model.propertiesPicks->empty());
    EXPECT_EQ(model.propertiesWallpaper(display(0))->id, a.id);
}

TEST_F(AppModelWEProperties, PickingTheShownItemClearsThePickAndAnUnchangedPickNotifiesNobody) {
    auto a = editable("a");
    auto b = editable("b");
    auto list = makePlaylist({a.id, b.id});
    play("1", list);
    auto& model = start();
    ASSERT_EQ(model.wallpaper(display(0))->id, a.id);
    int notifications = 0;
    auto token = model.propertiesPicks.observe([&](const auto&) { ++notifications; });

    model.pickPropertiesWallpaper(b, display(0));
    model.pickPropertiesWallpaper(b, display(0));
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(model.propertiesWallpaper(display(0))->id, b.id);
    model.pickPropertiesWallpaper(a, display(0));
    EXPECT_EQ(notifications, 2);
    EXPECT_TRUE(model.propertiesPicks->empty());
    model.pickPropertiesWallpaper(a, display(0));
    EXPECT_EQ(notifications, 2);

    // Moving the display to another playlist ends the pick at the recompute.
    model.pickPropertiesWallpaper(b, display(0));
    auto other = *model.createPlaylist("别的", {b.id});
    model.applyPlaylist(other, "1");
    EXPECT_TRUE(model.propertiesPicks->empty());
}

TEST_F(AppModelWEProperties, ATimeOfDayPlaylistOffersOnlyItemsItsSlotsShow) {
    auto a = editable("a");
    auto b = editable("b");
    auto c = editable("c");
    auto d = editable("d");
    auto gone = Uuid::random();
    struct Case {
        const char* name;
        std::vector<std::optional<Uuid>> slotItems;
        std::vector<Uuid> choices;
    };
    const Case cases[] = {
        {"slots naming a and c", {a.id, c.id, c.id, a.id}, {a.id, c.id}},
        {"a slot naming an item no longer listed", {c.id, gone, std::nullopt, d.id}, {a.id, c.id, d.id}},
        {"no slots", {}, {a.id}},
    };
    for (const auto& testCase : cases) {
        auto list = makePlaylist({a.id, b.id, c.id, d.id}, PlaylistMode::timeOfDay);
        list.timeSlots.resize(testCase.slotItems.size());
        for (std::size_t index = 0; index < list.timeSlots.size(); ++index) {
            list.timeSlots[index].itemID = testCase.slotItems[index];
        }
        play("1", list);
    }
    auto& model = start();
    for (const auto& testCase : cases) {
        const auto& list = lists[static_cast<std::size_t>(&testCase - cases)];
        model.applyPlaylist(list.id, "1");
        std::vector<Uuid> choices;
        for (const auto& item : model.propertiesChoices(display(0))) choices.push_back(item.id);
        EXPECT_EQ(choices, testCase.choices) << testCase.name;
    }
}

TEST_F(AppModelWEProperties, APlaylistWithoutEditableItemsGivesNothingToEdit) {
    auto video = harness.addItem("clip");
    auto plain = webItem("plain", {kHeading});
    play("1", makePlaylist({video.id, plain.id}));
    auto& model = start();
    EXPECT_TRUE(model.propertiesChoices(display(0)).empty());
    EXPECT_FALSE(model.propertiesWallpaper(display(0)).has_value());
}

TEST_F(AppModelWEProperties, AnEditHappensOnAPreferredDisplayShowingTheItemElseTheFirstElseInAPopover) {
    auto item = editable("site");
    auto other = editable("other");
    auto plain = webItem("plain", {kHeading});
    auto unshown = editable("unshown");
    harness.connected.push_back(makeDisplay("3", 3, false, 3840));
    show("1", other);
    show("2", item);
    show("3", item);
    auto& model = start();
    using Target = AppModel::PropertiesTarget;
    auto onDisplay = [&](std::size_t index) { return Target{Target::Display{display(index)}}; };

    EXPECT_EQ(model.propertiesTarget(item, std::string("3")), onDisplay(2));
    EXPECT_EQ(model.propertiesTarget(item, std::string("1")), onDisplay(1));  // "1" shows something else
    EXPECT_EQ(model.propertiesTarget(item, std::nullopt), onDisplay(1));
    EXPECT_EQ(model.propertiesTarget(unshown, std::string("1")), Target{Target::Popover{}});
    EXPECT_FALSE(model.propertiesTarget(plain, std::string("1")).has_value());
}

}  // namespace
}  // namespace vorlith
