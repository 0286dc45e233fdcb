/*
 * Drives a WEPropertiesEditor over a temporary data folder and checks the values it reports, what
 * reaches the property file and when, and which item a display edits. A test fills the library and
 * the stored values, calls make() to build and load the editor, then edits, picks or resets. Time
 * passes only when the test advances the manual loop, so the half-second save delay can be checked
 * to the millisecond. Effects come back through the shared observed values, the recorded callbacks
 * and a second store that reads the file again.
 */
#include "app/model/WEPropertiesEditor.h"

#include "app/model/WEPropertiesTestSupport.h"
#include "platform/i18n/Localization.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"
#include "testing/TextFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace vorlith {
namespace {

using testing::CaptureLogSink;
using Values = std::map<std::string, WEValue>;
using DisplayShows = WEPropertiesEditor::DisplayShows;
using Target = WEPropertiesEditor::PropertiesTarget;
using namespace std::chrono_literals;
using testing::kFilePicker;
using testing::kFlatSlider;
using testing::kHeading;
using testing::kName;
using testing::kSpeed;
using testing::kSwitch;
using testing::makePlaylist;
using testing::projectJSON;
using testing::writeText;

// Only the id is filled in; the other fields keep their defaults, so two displays made here differ
// by id alone.
DisplayInfo makeDisplay(std::string id) {
    DisplayInfo display;
    display.id = std::move(id);
    return display;
}

// An editor over a data folder of its own, its library filled by the tests.
struct WEPropertiesEditorTests : ::testing::Test {
    // The order of the fields matters: paths is built from folder, and the editor comes last so
    // that it is destroyed first, while the loop, library and observed values it holds references
    // to still exist.
    testing::TemporaryFolder folder;
    AppPaths paths{folder / "Vorlith"};
    testing::ManualLoop loop;
    std::unique_ptr<LibraryStore> library;
    Observed<std::int64_t> revision{0};
    Observed<std::map<std::string, PropertiesPick>> picks;
    // Whether still scenes play live.
    bool scenesPlayLive = false;
    // One entry per onValuesChange call, in call order and with repeats kept, so tests can check
    // both who was told and how often.
    std::vector<Uuid> changes;
    std::vector<std::string> alertTitles;
    std::unique_ptr<WEPropertiesEditor> editor;

    void SetUp() override {
        // Alert titles are translated when they are recorded, and the tests compare them with
        // literal Chinese texts, so the language must not depend on the machine.
        Localization::setLanguage(Language::chinese);
        std::filesystem::create_directories(paths.root);
        library = std::make_unique<LibraryStore>(paths);
        library->load();
    }
    // The language is set for the whole process, so the choice made in SetUp is withdrawn here
    // instead of reaching the next test.
    void TearDown() override { Localization::setLanguage(std::nullopt); }

    // Stored values are loaded here, once, so a test that needs saved values calls storeValues
    // before make(). Items may be added to the library afterwards, because the editor holds a
    // reference to it.
    WEPropertiesEditor& make() {
        editor = std::make_unique<WEPropertiesEditor>(WEPropertiesEditor::Dependencies{
            .scheduler = loop,
            .paths = paths,
            .library = *library,
            .revision = revision,
            .picks = picks,
            .playsLive = [this](const WallpaperItem&) { return scenesPlayLive; },
            .onValuesChange = [this](const Uuid& itemID) { changes.push_back(itemID); },
            .showAlert = [this](std::string_view title, const std::exception&) { alertTitles.push_back(tr(title)); },
            .log = platform::Logger("test", "WEPropertiesEditor"),
        });
        editor->load();
        return *editor;
    }

    // An item of `kind` with an entry file, added to the library.
    WallpaperItem addItem(const std::string& name, WallpaperKind kind, std::optional<bool> staticScene = std::nullopt) {
        WallpaperItem item;
        item.id = Uuid::random();
        item.name = name;
        item.kind = kind;
        // The entry file lies directly in the item's folder, which is why webItem can put
        // project.json in that same folder and have it count as beside the entry.
        item.entryPath = name + ".bin";
        item.staticScene = staticScene;
        writeText(paths.itemDirectory(item.id) / *item.entryPath, "x");
        library->add(item);
        return item;
    }
    // A web item whose project.json lies beside its entry file.
    WallpaperItem webItem(const std::string& name, const std::vector<std::string>& properties) {
        auto item = addItem(name, WallpaperKind::web);
        writeText(paths.itemDirectory(item.id) / "project.json", projectJSON(properties));
        return item;
    }
    WallpaperItem editable(const std::string& name) { return webItem(name, {kSpeed, kSwitch, kHeading, kName}); }
    // A still scene whose project lies in its "scene" folder.
    WallpaperItem stillScene(const std::string& name) {
        // A still scene is an image item with staticScene set to true; the same kind with false is
        // a plain image and has no project.
        auto item = addItem(name, WallpaperKind::image, true);
        writeText(paths.itemDirectory(item.id) / "scene" / "project.json", projectJSON({kSpeed}));
        return item;
    }

    // Reads the file through a new store, so the result shows what was really written and not what
    // the editor holds in memory.
    Values saved(const Uuid& itemID) const {
        WEPropertiesStore store(paths);
        store.load();
        return store.values(itemID);
    }
    // Goes through a store of its own, so an editor that has already loaded is not told of these
    // values.
    void storeValues(const Uuid& itemID, const Values& values) {
        WEPropertiesStore store(paths);
        store.load();
        for (const auto& [key, value] : values) store.setValue(value, key, itemID);
    }
    // A folder where the file belongs makes every write of it fail.
    void blockPropertiesFile() {
        // The file has to go first, since a folder of the same name cannot be created while it
        // exists. Values stored earlier are lost from disk, though an editor that has loaded them
        // still has them.
        std::filesystem::remove(paths.root / "we-properties.json");
        writeText(paths.root / "we-properties.json" / "blocker", "x");
    }
    // The path is a folder with a file in it here, so a plain remove would fail; remove_all clears
    // both and lets the next write create the file.
    void unblockPropertiesFile() { std::filesystem::remove_all(paths.root / "we-properties.json"); }
    // What tear-down does with edits that wait to be written.
    void quit() {
        // Saves only when something is owed, so a quit without pending edits leaves the file
        // untouched.
        if (editor->hasPendingSave()) editor->save();
    }
    // A display running `list`, showing `shown`.
    DisplayShows runs(const std::string& displayID, const Playlist& list, const std::optional<WallpaperItem>& shown) {
        DisplayShows display{displayID, shown, list, {}};
        // Ids that the library does not know are left out of playlistItems but stay in the
        // playlist itself, so a test can list an item that no longer exists.
        for (const auto& id : list.itemIDs) {
            if (auto item = library->item(id)) display.playlistItems.push_back(*item);
        }
        return display;
    }
};

// ── Values, edits and saves ──

TEST_F(WEPropertiesEditorTests, ValuesInForceAreDefaultsThenSavedThenUnsavedEdits) {
    // The item declares speed with default 1, on with default false and name with default "x",
    // plus a heading that carries no value.
    auto item = editable("site");
    storeValues(item.id, {{"speed", WEValue::number(5)}, {"name", WEValue::string("saved")}});
    auto& editor = make();

    // All the layers but the unsaved one show here: speed is 5 from the file over its default 1,
    // on is false because nothing is saved for it, and name is the saved text.
    EXPECT_EQ(editor.values(item), (Values{{"speed", WEValue::number(5)},
                                           {"on", WEValue::boolean(false)},
                                           {"name", WEValue::string("saved")}}));  // a label has no value

    editor.set(item, "name", WEValue::string("edited"));
    // An edit is accepted for a key the project does not declare, and it counts among the values
    // in force as long as it is unsaved.
    editor.set(item, "undeclared", WEValue::number(2));
    Values expected{{"speed", WEValue::number(5)},
                    {"on", WEValue::boolean(false)},
                    {"name", WEValue::string("edited")},
                    {"undeclared", WEValue::number(2)}};
    EXPECT_EQ(editor.values(item), expected);
    // Whoever shows the values hears of the edit at once, before anything is written.
    EXPECT_EQ(changes, (std::vector<Uuid>{item.id, item.id}));
    // The file still has the old text because the loop has not moved since the edits.
    EXPECT_EQ(saved(item.id).at("name"), WEValue::string("saved"));

    loop.advance(500ms);
    // Now read from the store, which serves only what the project declares.
    expected.erase("undeclared");
    EXPECT_EQ(editor.values(item), expected);
    // The undeclared key is written and stays in the file; it is only left out when the values in
    // force are put together.
    EXPECT_EQ(saved(item.id), (Values{{"speed", WEValue::number(5)},
                                      {"name", WEValue::string("edited")},
                                      {"undeclared", WEValue::number(2)}}));
}

// Two edits 300 ms apart must lead to one write, timed from the second edit.
TEST_F(WEPropertiesEditorTests, ABurstOfEditsIsWrittenOnceHalfASecondAfterTheLastOne) {
    auto item = editable("site");
    auto& editor = make();
    auto file = paths.root / "we-properties.json";
    std::vector<std::int64_t> revisions;
    auto token = revision.observe([&](std::int64_t value) { revisions.push_back(value); });

    editor.set(item, "speed", WEValue::number(2));
    loop.advance(300ms);
    editor.set(item, "speed", WEValue::number(3));
    // Each edit raises the revision by one immediately, from 0 to 1 and then 2, without waiting
    // for the save.
    EXPECT_EQ(revisions, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(changes.size(), 2U);
    auto timers = loop.pendingTimers();
    ASSERT_EQ(timers.size(), 1U);  // the second edit replaced the first one's save
    EXPECT_EQ(timers[0].delay, std::chrono::duration_cast<platform::Duration>(500ms));
    EXPECT_EQ(timers[0].tolerance, platform::Duration{});

    // This is 799 ms after the first edit but only 499 ms after the second, so a file at this
    // point would mean that the first edit's timer had survived.
    loop.advance(499ms);
    EXPECT_FALSE(std::filesystem::exists(file));
    loop.advance(1ms);
    EXPECT_EQ(saved(item.id), (Values{{"speed", WEValue::number(3)}}));
    EXPECT_EQ(revisions.size(), 2U);  // saving changes no value in force
    EXPECT_EQ(changes.size(), 2U);
    EXPECT_FALSE(editor.hasPendingSave());

    // Nothing else is written afterwards.
    std::filesystem::remove(file);
    // The file was removed just before, so any further write would bring it back and be noticed.
    loop.advance(5s);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(WEPropertiesEditorTests, QuittingRightAfterAnEditStillWritesIt) {
    auto item = editable("site");
    auto& editor = make();
    EXPECT_FALSE(editor.hasPendingSave());
    editor.set(item, "on", WEValue::boolean(true));
    // 200 ms is short of the 500 ms delay, so the edit is still only in memory when the test
    // quits.
    loop.advance(200ms);
    ASSERT_TRUE(editor.hasPendingSave());
    quit();
    EXPECT_EQ(saved(item.id), (Values{{"on", WEValue::boolean(true)}}));
    // Saving by hand also cancels the waiting timer; otherwise it would fire later for edits that
    // are already written.
    EXPECT_TRUE(loop.pendingTimers().empty());
}

// A value equal to its declared default is removed from the file instead of being stored. The
// comparison includes the type of the value, so a number never matches a text default.
TEST_F(WEPropertiesEditorTests, SavingDropsValuesBackAtTheirDefaultAndKeepsValuesOfAnotherCase) {
    auto item = editable("site");
    storeValues(item.id, {{"speed", WEValue::number(5)}, {"on", WEValue::boolean(true)}});
    auto& editor = make();
    // The save looks the defaults up in the projects already read.
    EXPECT_TRUE(editor.project(item).has_value());

    editor.set(item, "speed", WEValue::number(1));        // the declared default
    editor.set(item, "on", WEValue::boolean(false));      // the declared default
    editor.set(item, "name", WEValue::number(0));         // a number where the default is a text
    editor.set(item, "undeclared", WEValue::string(""));  // nothing to compare with
    editor.save();
    // speed and on had stored values, 5 and true, and both are gone because the edits returned
    // them to 1 and false. The other two differ from a default or have none, so they stay.
    EXPECT_EQ(saved(item.id), (Values{{"name", WEValue::number(0)}, {"undeclared", WEValue::string("")}}));
    // With nothing stored for speed, the 1 comes from the project's declaration.
    EXPECT_EQ(editor.values(item).at("speed"), WEValue::number(1));
}

TEST_F(WEPropertiesEditorTests, AnEditForAnItemThatLeftTheLibraryIsIgnored) {
    auto item = editable("site");
    auto& editor = make();
    WallpaperItem gone = item;
    // The copy keeps everything but the id, which was never added to the library, so the id alone
    // decides that the edit is dropped.
    gone.id = Uuid::random();
    editor.set(gone, "speed", WEValue::number(4));
    // An ignored edit leaves no trace: no revision, no timer, no callback and nothing to save.
    EXPECT_EQ(revision.get(), 0);
    EXPECT_TRUE(loop.pendingTimers().empty());
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(editor.hasPendingSave());
}

TEST_F(WEPropertiesEditorTests, ResetDropsSavedAndUnsavedValuesAndLeavesOtherItemsEditsPending) {
    auto item = editable("first");
    auto other = editable("second");
    storeValues(item.id, {{"speed", WEValue::number(5)}});
    auto& editor = make();

    editor.set(item, "name", WEValue::string("edited"));
    editor.set(other, "speed", WEValue::number(9));
    // Forgets the two callbacks of the edits above, so that the one checked below can only come
    // from the reset.
    changes.clear();
    editor.reset(item);
    // Two edits and one reset raise the revision by one each, from 0 to 3.
    EXPECT_EQ(revision.get(), 3);
    EXPECT_EQ(changes, std::vector<Uuid>{item.id});
    Values defaults{{"speed", WEValue::number(1)}, {"on", WEValue::boolean(false)}, {"name", WEValue::string("x")}};
    EXPECT_EQ(editor.values(item), defaults);
    // The loop has not advanced, so the reset wrote to the file itself and did not wait for the
    // save timer.
    EXPECT_TRUE(saved(item.id).empty());

    loop.advance(500ms);  // the pending save still writes the other item's edit
    EXPECT_EQ(saved(other.id), (Values{{"speed", WEValue::number(9)}}));
    EXPECT_TRUE(saved(item.id).empty());
    EXPECT_TRUE(alertTitles.empty());
}

TEST_F(WEPropertiesEditorTests, AFailedSaveAlertsKeepsTheValuesAndWritesThemAtTheNextSave) {
    auto item = editable("site");
    auto& editor = make();
    blockPropertiesFile();
    editor.set(item, "speed", WEValue::number(7));
    loop.advance(500ms);
    EXPECT_EQ(alertTitles, (std::vector<std::string>{"无法保存壁纸参数"}));
    EXPECT_EQ(editor.values(item).at("speed"), WEValue::number(7));
    // Only the edit raised the revision. A failed save leaves the values in force as they were, so
    // observers have nothing to read again.
    EXPECT_EQ(revision.get(), 1);
    // The edit is still owed to the file, so quitting tries it again.
    EXPECT_TRUE(editor.hasPendingSave());
    EXPECT_TRUE(loop.pendingTimers().empty());  // no retry loop behind the user's back

    unblockPropertiesFile();
    quit();
    EXPECT_EQ(saved(item.id), (Values{{"speed", WEValue::number(7)}}));
    EXPECT_FALSE(editor.hasPendingSave());
    EXPECT_EQ(alertTitles.size(), 1U);
}

TEST_F(WEPropertiesEditorTests, FailedResetAndForgetReportAsTheyShould) {
    auto item = editable("first");
    auto other = editable("second");
    storeValues(item.id, {{"speed", WEValue::number(5)}});
    storeValues(other.id, {{"speed", WEValue::number(6)}});
    auto& editor = make();
    blockPropertiesFile();

    editor.reset(item);
    EXPECT_EQ(alertTitles, (std::vector<std::string>{"无法恢复默认参数"}));
    // The reset takes effect in memory although its write failed: the stored 5 no longer counts
    // and the declared 1 is back.
    EXPECT_EQ(editor.values(item).at("speed"), WEValue::number(1));  // the defaults are in force
    EXPECT_EQ(revision.get(), 1);

    // Capturing starts after the failed reset, so the single error counted below belongs to forget
    // alone.
    CaptureLogSink log;
    editor.forget(other.id);
    EXPECT_EQ(alertTitles.size(), 1U);  // a deleted item's values only log
    ASSERT_EQ(log.messages(platform::LogLevel::error).size(), 1U);
    EXPECT_TRUE(log.contains("Could not remove a wallpaper's properties: "));

    Localization::setLanguage(Language::english);
    // The file is still blocked, so this reset fails as well. Its title comes out in English
    // because the text is looked up at each alert, not when the editor is built.
    editor.reset(item);
    EXPECT_EQ(alertTitles.back(), "Could not restore the default settings");
}

TEST_F(WEPropertiesEditorTests, ForgettingAnItemDropsItsValuesAndItsProject) {
    auto item = editable("site");
    storeValues(item.id, {{"speed", WEValue::number(5)}});
    auto& editor = make();
    editor.set(item, "on", WEValue::boolean(true));
    ASSERT_TRUE(editor.project(item).has_value());

    std::filesystem::remove(paths.itemDirectory(item.id) / "project.json");
    EXPECT_TRUE(editor.project(item).has_value());  // cached for the run
    CaptureLogSink log;
    editor.forget(item.id);
    // Forgetting also clears the cached project, so this call goes back to the disk, where
    // project.json was removed above.
    EXPECT_FALSE(editor.project(item).has_value());
    EXPECT_TRUE(saved(item.id).empty());
    EXPECT_TRUE(log.messages().empty());
    loop.advance(500ms);  // the pending save no longer holds the item's edit
    EXPECT_TRUE(saved(item.id).empty());
}

// ── Projects and what makes an item editable ──

TEST_F(WEPropertiesEditorTests, ProjectsAreReadFromTheItemsOwnFoldersOnce) {
    struct Case {
        const char* name;
        WallpaperKind kind;
        std::optional<bool> staticScene;
        std::optional<std::string> entryPath;  // replaces the entry file
        const char* projectFolder;             // relative to the item folder
        bool found;
    };
    // A web project is looked for beside the entry file and in "site", a scene's only in "scene".
    // The other rows place a valid project.json where it must not count, or give it to an item
    // whose kind or missing entry file rules it out.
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
    auto& editor = make();
    for (const auto& c : cases) {
        WallpaperItem item;
        item.id = Uuid::random();
        item.name = "item";
        item.kind = c.kind;
        item.staticScene = c.staticScene;
        item.entryPath = "item.bin";
        auto itemFolder = paths.itemDirectory(item.id);
        writeText(itemFolder / "item.bin", "x");
        // No replacement keeps item.bin as the entry, a path takes its place, and a present but
        // empty path leaves the item with a remote address only.
        if (c.entryPath && c.entryPath->empty()) {
            item.entryPath.reset();
            item.remoteURL = "https://example.com/";
        } else if (c.entryPath) {
            item.entryPath = *c.entryPath;
            writeText(itemFolder / *c.entryPath, "<html>");
        }
        library->add(item);
        writeText(itemFolder / c.projectFolder / "project.json", projectJSON({kSpeed}));
        auto project = editor.project(item);
        EXPECT_EQ(project.has_value(), c.found) << c.name;
        if (project) {
            EXPECT_EQ(project->title, "T") << c.name;
        }

        // Read once: later changes on disk are not seen in this run, absence included.
        std::filesystem::remove(itemFolder / c.projectFolder / "project.json");
        // For the scene without its folder, the file about to appear in "scene" would be found by
        // a second read, so the unchanged answer shows that absence is cached. For the web items
        // the found file is gone, so their answer must come from the cache too.
        writeText(itemFolder / "project.json", projectJSON({kSpeed}));
        writeText(itemFolder / "scene" / "project.json", projectJSON({kSpeed}));
        EXPECT_EQ(editor.project(item).has_value(), c.found) << c.name;
    }
}

TEST_F(WEPropertiesEditorTests, OnlyPropertiesTheUserCanChangeMakeAnItemEditable) {
    struct Case {
        const char* name;
        std::vector<std::string> properties;
        bool editable;
    };
    // The slider without room has both limits at 5, so it cannot be moved. A combo counts even
    // with a single option, and one changeable property is enough when a label stands beside it.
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
    auto& editor = make();
    // Items were created in the order of the cases, so one index serves both lists.
    for (std::size_t index = 0; index < items.size(); ++index) {
        EXPECT_EQ(editor.hasProperties(items[index]), cases[index].editable) << cases[index].name;
    }
}

TEST_F(WEPropertiesEditorTests, AStillSceneIsEditableOnlyWhileItPlaysLive) {
    auto scene = stillScene("scene");
    auto web = editable("site");
    auto list = makePlaylist({scene.id, web.id});
    auto& editor = make();
    const auto display = runs("1", list, scene);
    // The project is readable even while the scene does not play live, so the refusals that follow
    // come from playsLive and not from a missing project.
    ASSERT_TRUE(editor.project(scene).has_value());
    EXPECT_FALSE(editor.hasProperties(scene));
    EXPECT_FALSE(editor.target(scene, {}, std::nullopt).has_value());
    auto choices = editor.choices(display);
    ASSERT_EQ(choices.size(), 1U);
    EXPECT_EQ(choices[0].id, web.id);

    // The callback reads this flag at each call, so the same editor changes its answers at once;
    // whether an item is editable must not be cached along with its project.
    scenesPlayLive = true;
    EXPECT_TRUE(editor.hasProperties(scene));
    EXPECT_EQ(editor.choices(display).size(), 2U);
    // The scene is the shown item and has just become a choice, so it is edited without any pick.
    EXPECT_EQ(editor.editedWallpaper(display), scene);
    EXPECT_EQ(editor.values(scene), (Values{{"speed", WEValue::number(1)}}));
}

// ── Which item a display's editor edits, and where ──

TEST_F(WEPropertiesEditorTests, ADisplayOnAFixedWallpaperEditsThatWallpaper) {
    auto item = editable("site");
    auto plain = webItem("plain", {kHeading});
    auto& editor = make();
    const DisplayShows first{"1", item, std::nullopt, {}};
    const DisplayShows second{"2", plain, std::nullopt, {}};
    EXPECT_EQ(editor.editedWallpaper(first), item);
    EXPECT_TRUE(editor.choices(first).empty());
    // This display shows an item that declares only a label, so it has nothing to edit, just like
    // a display that shows nothing.
    EXPECT_FALSE(editor.editedWallpaper(second).has_value());
    EXPECT_FALSE(editor.editedWallpaper(DisplayShows{"3", std::nullopt, std::nullopt, {}}).has_value());

    // Picking does nothing without a playlist.
    int notifications = 0;
    auto token = picks.observe([&](const auto&) { ++notifications; });
    editor.pick(plain, first);
    EXPECT_EQ(notifications, 0);
    EXPECT_FALSE(editor.isPick(plain, "1"));
}

TEST_F(WEPropertiesEditorTests, APlaylistOffersItsEditableItemsAndPrefersThePickThenTheShownItem) {
    auto video = addItem("clip", WallpaperKind::video);
    auto a = editable("a");
    auto plain = webItem("plain", {kFilePicker});
    auto c = editable("c");
    // Only a and c can become choices: the video has no project, plain declares just an
    // unsupported property, and the random id is in no library.
    auto list = makePlaylist({video.id, a.id, plain.id, Uuid::random(), c.id});
    auto& editor = make();

    // The playlist shows the video, which is no choice: the first choice is edited.
    auto onVideo = runs("1", list, video);
    auto choices = editor.choices(onVideo);
    ASSERT_EQ(choices.size(), 2U);
    EXPECT_EQ(choices[0].id, a.id);
    EXPECT_EQ(choices[1].id, c.id);
    EXPECT_EQ(editor.editedWallpaper(onVideo)->id, a.id);

    editor.pick(c, onVideo);
    EXPECT_TRUE(editor.isPick(c, "1"));
    EXPECT_FALSE(editor.isPick(a, "1"));
    EXPECT_FALSE(editor.isPick(c, "2"));
    // A pick records the playlist together with the item, under the id of the display it was made
    // on.
    EXPECT_EQ(picks->at("1"), (PropertiesPick{list.id, c.id}));
    EXPECT_EQ(editor.editedWallpaper(onVideo)->id, c.id);

    // A pick that is no choice any more gives way to the shown item, then the first choice.
    picks.set({{"1", {list.id, plain.id}}});
    EXPECT_EQ(editor.editedWallpaper(runs("1", list, c))->id, c.id);
    // The shown video is no choice either, so the search ends at a, the first one.
    EXPECT_EQ(editor.editedWallpaper(onVideo)->id, a.id);
}

TEST_F(WEPropertiesEditorTests, PickingTheShownItemClearsThePickAndAnUnchangedPickNotifiesNobody) {
    auto a = editable("a");
    auto b = editable("b");
    auto list = makePlaylist({a.id, b.id});
    auto& editor = make();
    const auto display = runs("1", list, a);
    int notifications = 0;
    auto token = picks.observe([&](const auto&) { ++notifications; });

    editor.pick(b, display);
    // The same pick again leaves the map equal to what it was, so the count stays at 1.
    editor.pick(b, display);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(editor.editedWallpaper(display)->id, b.id);
    // a is the shown item, so the display's entry is erased instead of being replaced by one for
    // a; a second time there is nothing left to erase and nobody is told.
    editor.pick(a, display);
    EXPECT_EQ(notifications, 2);
    EXPECT_TRUE(picks->empty());
    editor.pick(a, display);
    EXPECT_EQ(notifications, 2);
}

TEST_F(WEPropertiesEditorTests, ATimeOfDayPlaylistOffersOnlyItemsItsSlotsShow) {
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
    // Choices follow the playlist's order without repeats, so slots naming a, c, c, a give a, c.
    // Where a slot names no listed item, or there are no slots, a is offered although no slot
    // names it; b, which no slot names, never appears.
    const Case cases[] = {
        {"slots naming a and c", {a.id, c.id, c.id, a.id}, {a.id, c.id}},
        {"a slot naming an item no longer listed", {c.id, gone, std::nullopt, d.id}, {a.id, c.id, d.id}},
        {"no slots", {}, {a.id}},
    };
    auto& editor = make();
    for (const auto& testCase : cases) {
        auto list = makePlaylist({a.id, b.id, c.id, d.id}, PlaylistMode::timeOfDay);
        // The playlist comes with default slots, so they are cut or extended to the number the
        // case needs before each gets its item; the case without slots ends with an empty list.
        list.timeSlots.resize(testCase.slotItems.size());
        for (std::size_t index = 0; index < list.timeSlots.size(); ++index) {
            list.timeSlots[index].itemID = testCase.slotItems[index];
        }
        std::vector<Uuid> choices;
        for (const auto& item : editor.choices(runs("1", list, a))) choices.push_back(item.id);
        EXPECT_EQ(choices, testCase.choices) << testCase.name;
    }
}

TEST_F(WEPropertiesEditorTests, APlaylistWithoutEditableItemsGivesNothingToEdit) {
    auto video = addItem("clip", WallpaperKind::video);
    auto plain = webItem("plain", {kHeading});
    auto& editor = make();
    const auto display = runs("1", makePlaylist({video.id, plain.id}), video);
    EXPECT_TRUE(editor.choices(display).empty());
    // The shown video is not used as a last resort: with a playlist, an item has to be among the
    // choices to be edited.
    EXPECT_FALSE(editor.editedWallpaper(display).has_value());
}

TEST_F(WEPropertiesEditorTests, AnEditHappensOnAPreferredDisplayShowingTheItemElseTheFirstElseInAPopover) {
    auto item = editable("site");
    auto plain = webItem("plain", {kHeading});
    auto& editor = make();
    const std::vector<DisplayInfo> showing{makeDisplay("2"), makeDisplay("3")};
    // Builds the expected target from the whole DisplayInfo, since targets compare equal only when
    // they hold the same alternative with equal contents.
    auto onDisplay = [&](std::size_t index) { return Target{Target::Display{showing[index]}}; };

    EXPECT_EQ(editor.target(item, showing, std::string("3")), onDisplay(1));
    EXPECT_EQ(editor.target(item, showing, std::string("1")), onDisplay(0));  // "1" shows something else
    EXPECT_EQ(editor.target(item, showing, std::nullopt), onDisplay(0));
    // With no display showing the item, the preferred id does not matter and the edit moves to the
    // popover.
    EXPECT_EQ(editor.target(item, {}, std::string("1")), Target{Target::Popover{}});
    // Editable properties are required first: two displays show this item, yet it gets no target
    // at all, not even a popover.
    EXPECT_FALSE(editor.target(plain, showing, std::string("1")).has_value());
}

}  // namespace
}  // namespace vorlith
