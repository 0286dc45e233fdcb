/*
 * Checks the menu's rows against a real application model built on a harness with fake services.
 * Most tests flatten the rows into strings to compare order, titles and enabled state at once,
 * then run a row's action and read the menu again. State that the model should start with, such as
 * files and settings, is put in place before harness.make(); what happens later is driven through
 * the fakes. Expected titles are literal, so each test sets its language itself.
 */
#include "app/views/MenuBarContent.h"

#include "app/model/AppModelTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::AppModelHarness;
using ::testing::ElementsAre;

// A row as a line: "— " for a separator, "(…)" around a disabled row's title, and the
// shortcut after "^".
std::vector<std::string> menuLines(const std::vector<MenuBarRow>& rows) {
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        if (row.kind == MenuBarRow::Kind::separator) {
            lines.emplace_back("—");
            continue;
        }
        std::string line = row.enabled ? row.title : "(" + row.title + ")";
        if (row.shortcut) line += std::string(" ^") + *row.shortcut;
        lines.push_back(line);
    }
    return lines;
}

// Returns a reference into `rows`. With a temporary, as in rowTitled(menu.rows(), …).action(), it
// is good until the end of that statement and must not be kept.
const MenuBarRow& rowTitled(const std::vector<MenuBarRow>& rows, const std::string& title) {
    for (const auto& row : rows)
        if (row.title == title) return row;
    // A missing row throws with its title, so the failure names what was looked for.
    throw std::runtime_error("no row " + title);
}

// Counts how often the menu asks for the library and the settings. content() dereferences the
// model, so make() has to run first, and the callbacks hold `this`, so the content must not
// outlive the harness.
struct MenuHarness : AppModelHarness {
    int libraryOpenings = 0;
    int settingsOpenings = 0;
    MenuBarContent content() {
        return MenuBarContent(
            *model, [this] { ++libraryOpenings; }, [this] { ++settingsOpenings; });
    }
};

TEST(MenuBarContent, APlainStartOffersTheGlobalCommandsWithTheirShortcuts) {
    MenuHarness harness;
    Localization::setLanguage(Language::chinese);
    harness.make();
    auto menu = harness.content();
    // Nothing is offered, held back or paused here, so only the fixed rows remain.
    EXPECT_THAT(menuLines(menu.rows()), ElementsAre("打开壁纸库", "—", "暂停播放", "全部静音", "—", "设置… ^,",
                                                    "检查更新…", "—", "退出 Vorlith ^q"));
    int terminations = 0;
    // Set after the content was made: the quit row looks the callback up when it is chosen.
    harness.model->onTerminate = [&] { ++terminations; };
    // Kept in a variable because several rows are used from the same reading of the menu.
    auto rows = menu.rows();
    rowTitled(rows, "打开壁纸库").action();
    rowTitled(rows, "设置…").action();
    rowTitled(rows, "退出 Vorlith").action();
    EXPECT_EQ(harness.libraryOpenings, 1);
    EXPECT_EQ(harness.settingsOpenings, 1);
    EXPECT_EQ(terminations, 1);

    // The same content object gives English titles now, as nothing translated is stored in it.
    Localization::setLanguage(Language::english);
    EXPECT_THAT(menuLines(menu.rows()), ElementsAre("Open Library", "—", "Pause", "Mute All", "—", "Settings… ^,",
                                                    "Check for Updates…", "—", "Quit Vorlith ^q"));
}

TEST(MenuBarContent, PauseAndMuteFlipTheirTitlesAndThePauseLineNamesTheReasons) {
    MenuHarness harness;
    Localization::setLanguage(Language::chinese);
    harness.connected = {testing::makeDisplay("A", 1, true)};
    auto item = harness.addItem("Sea");
    auto& model = harness.make();
    model.refreshDisplays(false);
    model.apply(item, "A");
    auto menu = harness.content();
    int changes = 0;
    auto observation = menu.observe([&] { ++changes; });

    rowTitled(menu.rows(), "暂停播放").action();
    rowTitled(menu.rows(), "全部静音").action();
    // Only a lower bound: the callback is tied to many values, and one command may change more
    // than one of them.
    EXPECT_GE(changes, 2);
    EXPECT_THAT(menuLines(menu.rows()), ElementsAre("打开壁纸库", "—", "(已暂停：手动暂停)", "继续播放", "取消静音",
                                                    "—", "设置… ^,", "检查更新…", "—", "退出 Vorlith ^q"));

    // A second reason joins the manual pause. Index 2 is the pause line, after the library command
    // and its separator.
    harness.monitor().change([](SystemConditions& conditions) { conditions.onBattery = true; });
    EXPECT_EQ(menuLines(menu.rows())[2], "(已暂停：手动暂停、使用电池供电)");
    Localization::setLanguage(Language::english);
    // The reasons' names come from displayName, so this checks the English frame and the ", "
    // between them, not the names.
    EXPECT_EQ(menuLines(menu.rows())[2],
              "(Paused: " + displayName(PauseReason::user) + ", " + displayName(PauseReason::battery) + ")");
}

TEST(MenuBarContent, AnOfferedReleaseLeadsTheMenuAndItsDotGoesOnceSeen) {
    MenuHarness harness;
    Localization::setLanguage(Language::chinese);
    auto& model = harness.make();
    // The fake and model.updateChecker() lead to the same service, so a release offered here
    // reaches both the label and the menu.
    auto& checker = *harness.services.updateChecker;
    MenuBarLabel label(model.updateChecker());
    auto menu = harness.content();
    int labelChanges = 0;
    auto observation = label.observe([&] { ++labelChanges; });
    EXPECT_FALSE(label.showsDot());

    checker.offer(UpdateRelease{"2.1.0", "12", ""});
    EXPECT_TRUE(label.showsDot());
    auto rows = menu.rows();
    auto lines = menuLines(rows);
    // Compares just the first four rows, where the offer and its separator come before the library
    // command.
    EXPECT_THAT(std::vector(lines.begin(), lines.begin() + 4), ElementsAre("有新版本 2.1.0…", "—", "打开壁纸库", "—"));
    int windows = 0;
    model.onShowUpdateWindow = [&] { ++windows; };
    rows.front().action();
    EXPECT_EQ(windows, 1);
    EXPECT_FALSE(label.showsDot());
    // One change for the offer and one for marking it as seen.
    EXPECT_EQ(labelChanges, 2);
    // Seen, the release is still on offer.
    EXPECT_EQ(menu.rows().front().title, "有新版本 2.1.0…");
    EXPECT_EQ(MenuBarLabel::title(), "Vorlith");
}

TEST(MenuBarContent, CheckingForUpdatesIsDisabledWhileACheckRuns) {
    MenuHarness harness;
    Localization::setLanguage(Language::chinese);
    auto& model = harness.make();
    auto menu = harness.content();
    rowTitled(menu.rows(), "检查更新…").action();
    // Lets the started check run as far as it can; the fake then leaves it open until finish() is
    // called.
    harness.loop.runUntilIdle();
    EXPECT_FALSE(rowTitled(menu.rows(), "检查更新…").enabled);
    // A check that ends in an error must free the command just as a successful one would.
    harness.services.updateChecker->finish(UpdateCheckError("offline"));
    EXPECT_FALSE(model.isCheckingForUpdates.get());
    EXPECT_TRUE(rowTitled(menu.rows(), "检查更新…").enabled);
}

TEST(MenuBarContent, NextWallpaperShowsOnlyForAnIntervalPlaylistWithTwoItems) {
    // One item leaves nothing to move on to, so the command has to be absent; two items are the
    // smallest list that shows it. Each count gets a harness of its own.
    for (std::size_t count : {1U, 2U}) {
        MenuHarness harness;
        Localization::setLanguage(Language::chinese);
        harness.connected = {testing::makeDisplay("A", 1, true)};
        std::vector<Uuid> ids;
        for (std::size_t index = 0; index < count; ++index)
            ids.push_back(harness.addItem("Item" + std::to_string(index)).id);
        auto list = testing::makePlaylist("List", ids);
        // The playlist and the settings that assign it to display A are written before make(), so
        // the model starts with them.
        testing::writePlaylists(harness.paths, {list});
        AppSettings settings;
        settings.displays["A"] = DisplayConfig::defaults(true);
        settings.displays["A"].playlistID = list.id;
        harness.writeSettings(settings);
        auto& model = harness.make();
        model.refreshDisplays(false);
        auto lines = menuLines(harness.content().rows());
        // Counts the rows with this title, so a command that appeared twice would fail as well.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "下一张壁纸"), count == 2 ? 1 : 0) << count;
    }
}

TEST(MenuBarContent, TheCrashLineNamesOneSceneOrTheFirstAndTheCount) {
    Localization::setLanguage(Language::chinese);
    WallpaperItem first, second;
    first.name = "Forest";
    second.name = "City";
    EXPECT_EQ(MenuBarContent::crashLine({first}), "“Forest”上次动态播放时意外退出，显示静止画面");
    // The number covers both scenes, including the one named, as the English text spells out with
    // "in all".
    EXPECT_EQ(MenuBarContent::crashLine({first, second}), "“Forest”等 2 个场景上次动态播放时意外退出，显示静止画面");
    Localization::setLanguage(Language::english);
    EXPECT_EQ(MenuBarContent::crashLine({first, second}),
              "“Forest” and 2 scenes in all quit unexpectedly while playing live last time; showing their stills");
    // No harness is used in this test, so it withdraws its language choice itself.
    Localization::setLanguage(std::nullopt);
}

TEST(MenuBarContent, ScenesHeldBackAfterACrashGetTheirLinesAndARetryThatClearsThem) {
    // One way for live scenes to be held back, or none; `lines` is only the start of the expected
    // menu, up to the pause command.
    struct Case {
        const char* name;
        bool suspected;
        bool optionKey;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"nothing held", false, false, {"打开壁纸库", "—", "暂停播放"}},
        {"a scene suspected",
         true,
         false,
         {"打开壁纸库", "—", "(“Forest”上次动态播放时意外退出，显示静止画面)", "再试一次动态播放", "—", "暂停播放"}},
        {"the Option key held",
         false,
         true,
         {"打开壁纸库", "—", "(本次启动只显示静止画面（打开时按住了 Alt 键）)", "再试一次动态播放", "—", "暂停播放"}},
    };
    for (const auto& test : cases) {
        MenuHarness harness;
        Localization::setLanguage(Language::chinese);
        harness.installAssets();
        auto forest = harness.addItem("Forest", WallpaperKind::image, true);
        testing::writeText(harness.paths.itemDirectory(forest.id) / "scene" / "scene.pkg", "PKGV0001");
        // Stands in for a crash in the run before: a record on disk that names the scene, written
        // before the model is made.
        if (test.suspected) {
            LiveSceneTrials record;
            record.build = "7";  // the harness's build
            record.suspected = {forest.id};
            const auto bytes = record.encode();
            testing::writeText(harness.paths.root / "live-scenes.json", std::string(bytes.begin(), bytes.end()));
        }
        // Sets the modifier keys before startLiveSceneGuard() is called below, which gives the Alt
        // key case its start.
        harness.modifierFlags = test.optionKey ? AppModel::kOptionKeyMask : 0;
        auto& model = harness.make();
        model.startLiveSceneGuard();
        auto menu = harness.content();
        auto lines = menuLines(menu.rows());
        // Cuts the menu to the length of the expected part, 3 rows with nothing held and 6
        // otherwise. The min keeps resize from padding a shorter menu with empty strings.
        lines.resize(std::min(lines.size(), test.lines.size()));
        EXPECT_EQ(lines, test.lines) << test.name;
        // With nothing held there is no retry row, and rowTitled would throw.
        if (!test.suspected && !test.optionKey) continue;
        EXPECT_FALSE(model.playsLive(forest)) << test.name;
        rowTitled(menu.rows(), "再试一次动态播放").action();
        // The retry takes effect at once: the scene plays live again, and the next reading of the
        // menu has no retry command.
        EXPECT_TRUE(model.playsLive(forest)) << test.name;
        lines = menuLines(menu.rows());
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "再试一次动态播放"), 0) << test.name;
    }
}

}  // namespace
}  // namespace vorlith
