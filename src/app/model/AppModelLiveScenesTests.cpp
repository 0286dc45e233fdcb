/*
 * Checks when a scene plays live, which reason it gives when it does not, and how the holds of the
 * last run reach the displays, the alerts and the log. The tests lay out a data folder through the
 * harness (items, packages, assets, settings, a trial record), then build the model, which reads
 * the record as it is constructed, so the files a case depends on come before make(). Reports from
 * the wallpaper manager are played by calling its callbacks by hand. The language is shared by the
 * whole process, so a test that switches to English sets Chinese again for the next one.
 */
#include "app/model/AppModel.h"

#include "app/model/AppModelTestSupport.h"
#include "testing/CaptureLogSink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

namespace vorlith {

namespace {

using ::testing::HasSubstr;
using testing::AppModelHarness;
using testing::writeText;
using testing::CaptureLogSink;
using testing::makeDisplay;
using StillReason = AppModel::StillReason;
using LiveSceneHold = AppModel::LiveSceneHold;

// A record written with this build still holds its scenes after a start; one with another build,
// such as "6" below, holds none.
constexpr const char* kBuild = "7";  // the harness's build

// Must name the file the model itself uses, since the tests both plant a record here and read back
// what the model stored.
std::filesystem::path recordFileOf(const AppModelHarness& harness) { return harness.paths.root / "live-scenes.json"; }

std::filesystem::path sceneFolderOf(const AppModelHarness& harness, const WallpaperItem& item) {
    return harness.paths.itemDirectory(item.id) / "scene";
}

// A scene item imported from a package: a still picture plus the package in "scene".
WallpaperItem addScene(AppModelHarness& harness, const std::string& name, const std::string& package = "scene.pkg") {
    auto item = harness.addItem(name, WallpaperKind::image, true);
    // An empty package name writes no file, so a test can lay out the scene folder itself. The
    // content hardly matters here: the model's check is that the package is a regular file.
    if (!package.empty()) writeText(sceneFolderOf(harness, item) / package, "PKGV0001");
    return item;
}

// Goes through the record's own encoding, so the file is one the model can load. Call it before
// make(), because a model that already exists has read its record.
void writeRecordOf(const AppModelHarness& harness, const std::string& build, const std::vector<Uuid>& trying,
                   const std::vector<Uuid>& suspected) {
    LiveSceneTrials record;
    record.build = build;
    record.trying = {trying.begin(), trying.end()};
    record.suspected = {suspected.begin(), suspected.end()};
    auto bytes = record.encode();
    writeText(recordFileOf(harness), std::string(bytes.begin(), bytes.end()));
}

// With scenes set not to play live, a scene explains its still by the setting exactly when
// its package is on disk: the way to see whether the model found the package.
bool explainsLiveOff(const AppModel& model, const WallpaperItem& item) {
    // This works because stillReason returns nothing without a package and asks for the setting
    // before the assets, the device and the holds. A scene marked as 3D would answer
    // perspectiveScene instead.
    return model.stillReason(item) == AppModel::StillReason::liveOff;
}

// Gives each test one harness with its own data folder. The folder outlives the model, which lets
// a test end one model and start the next on the same files, as two runs of the application would.
struct AppModelLiveScenes : ::testing::Test {
    AppModelHarness harness;

    // The expected texts are Chinese, and an earlier test may have left another language set.
    void SetUp() override { Localization::setLanguage(Language::chinese); }

    std::filesystem::path recordFile() const { return recordFileOf(harness); }
    std::filesystem::path sceneFolder(const WallpaperItem& item) const { return sceneFolderOf(harness, item); }
    WallpaperItem scene(const std::string& name, const std::string& package = "scene.pkg") {
        return addScene(harness, name, package);
    }
    void writeRecord(const std::string& build, const std::vector<Uuid>& trying, const std::vector<Uuid>& suspected) {
        writeRecordOf(harness, build, trying, suspected);
    }
    // Reads the file anew on each call, so it shows what the next start would find and not what
    // the model has in memory.
    std::optional<LiveSceneTrials> storedRecord() const { return LiveSceneTrials::load(recordFile()); }
    // Construction reads the record.
    AppModel& make() { return harness.make(); }
    // A process that dies: the model goes without `tearDown()`.
    AppModel& killAndRestart() {
        // A reference to the old model is dead after this; use the returned one.
        harness.model.reset();
        return make();
    }
    std::vector<Alert> alertsShown() {
        // The loop runs dry first, so an alert that was still queued is counted and an empty list
        // means that none came.
        harness.loop.runUntilIdle();
        return harness.model->alerts();
    }
};

// Lays out one scene folder per row and checks which of them the model takes for playable. The
// file named by project.json gives the package its name: "scenes/forest.json" is cut to its last
// part, "forest.json", and leads to "forest.pkg" in the scene folder. A name that leads to no
// package does not fall back to scene.pkg.
TEST_F(AppModelLiveScenes, TheProjectNamesThePackageWithinTheSceneFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> project;  // project.json in the scene folder
        std::vector<std::string> files;      // relative to the scene folder
        bool live;
    };
    const std::vector<Case> cases = {
        {"no project, default package", std::nullopt, {"scene.pkg"}, true},
        {"project without a file", R"({"type":"scene"})", {"scene.pkg"}, true},
        {"project naming its scene", R"({"file":"forest.json"})", {"forest.pkg"}, true},
        {"named package missing, default present", R"({"file":"forest.json"})", {"scene.pkg"}, false},
        {"name without extension", R"({"file":"forest"})", {"forest.pkg"}, true},
        {"name in a subfolder counts by its last part", R"({"file":"scenes/forest.json"})", {"forest.pkg"}, true},
        {"loose files only", R"({"file":"scene.json"})", {"scene.json", "materials/a.json"}, false},
        {"a folder named like the package", std::nullopt, {"scene.pkg/x"}, false},
        // project.json is imported content: its name must not reach outside "scene".
        {"escape refused", R"({"file":"../../escape.json"})", {"../../escape.pkg"}, false},
        {"escape confined", R"({"file":"../../escape.json"})", {"escape.pkg"}, true},
        {"name of a parent folder", R"({"file":".."})", {"scene.pkg", "..pkg"}, false},
        {"trailing slash", R"({"file":"scene/"})", {"scene.pkg"}, false},
    };
    // The pointers lead into cases, which is const and keeps its place for the whole test.
    std::vector<std::pair<const Case*, WallpaperItem>> made;
    harness.installAssets();
    for (const auto& test : cases) {
        // The package is left out here because the row lists its own files.
        auto item = scene(test.name, "");
        if (test.project) writeText(sceneFolder(item) / "project.json", *test.project);
        // "../../escape.pkg" climbs out of "scene" and out of the item's folder, so that file lies
        // beside the item. Only a name followed literally would find it.
        for (const auto& file : test.files) writeText(sceneFolder(item) / file, "PKGV0001");
        made.emplace_back(&test, item);
    }
    // All folders are complete before the model exists, as it caches what it finds on disk for
    // each item.
    auto& model = make();
    for (const auto& [test, item] : made) {
        EXPECT_EQ(model.playsLive(item), test->live) << test->name;
        // Without a package a scene is no live-scene candidate: no reason to explain.
        EXPECT_EQ(model.stillReason(item), std::nullopt) << test->name;
    }

    // The first row is the plain case with scene.pkg. Its LiveScene carries the scene folder and
    // the assets folder, not the path of the package, and generation 0.
    const auto& item = made.front().second;
    EXPECT_EQ(model.liveScene(item), (LiveScene{sceneFolder(item), harness.paths.weAssetsDirectory(), 0}));

    // With the setting off the rows that played now explain themselves, and the rows without a
    // package stay silent. That tells "no package" apart from other causes, which playsLive alone
    // cannot do.
    model.setPlayScenesLive(false);
    for (const auto& [test, candidate] : made) EXPECT_EQ(explainsLiveOff(model, candidate), test->live) << test->name;
}

// Gives a video everything that would hold a scene: the mark, a package, an unfinished trial of
// this build and the option key. The kind alone must keep it out of the holds, the list of
// suspects and the alert.
TEST_F(AppModelLiveScenes, AVideoMarkedAsSceneIsNeverLive) {
    harness.installAssets();
    auto video = harness.addItem("clip", WallpaperKind::video, true);
    writeText(sceneFolder(video) / "scene.pkg", "PKGV0001");
    // For a scene, an id left under trying would become a suspect at this start.
    writeRecord(kBuild, {video.id}, {});
    harness.modifierFlags = AppModel::kOptionKeyMask;
    auto& model = make();
    model.startLiveSceneGuard();

    EXPECT_EQ(model.liveScene(video), std::nullopt);
    EXPECT_EQ(model.liveSceneHold(video), std::nullopt);
    EXPECT_EQ(model.stillReason(video), std::nullopt);
    EXPECT_TRUE(model.suspectedLiveScenes().empty());
    EXPECT_FALSE(model.canRetryLiveScenes());
    EXPECT_TRUE(alertsShown().empty());
    // With the setting off a scene with a package would answer liveOff; the video still gives no
    // reason.
    model.setPlayScenesLive(false);
    EXPECT_FALSE(explainsLiveOff(model, video));
}

// Most rows set two or more causes at once, so the expected reason shows which one comes first. A
// change in the order of checks in stillReason has to be matched here, since it changes what the
// user is told.
TEST_F(AppModelLiveScenes, StillReasonsComeInTheirOrder) {
    // The defaults describe a scene that plays, with its assets, the setting on and a device. A
    // row names only what differs, and an empty reason means that it plays.
    struct Case {
        const char* name = "";
        bool assets = true;
        bool invalidAssets = false;
        bool liveOn = true;
        bool gpu = true;
        bool perspective = false;
        bool suspected = false;
        bool optionKey = false;
        bool failed = false;
        // Its process was ended before it failed.
        bool ended = false;
        std::optional<StillReason> reason = {};
        // Checked apart from the reason, because the two can differ. Without a device the reason
        // is noGPU while the hold is still suspected. With the setting off or the assets missing
        // no hold is expected at all, the same two conditions that holdsApply asks for.
        std::optional<LiveSceneHold> hold = {};
    };
    const std::vector<Case> cases = {
        {.name = "plays live"},
        {.name = "3D before everything",
         .assets = false,
         .liveOn = false,
         .perspective = true,
         .reason = StillReason::perspectiveScene},
        {.name = "setting before the guard", .liveOn = false, .suspected = true, .reason = StillReason::liveOff},
        {.name = "missing assets before the guard",
         .assets = false,
         .suspected = true,
         .reason = StillReason::noAssets},
        {.name = "invalid assets", .assets = false, .invalidAssets = true, .reason = StillReason::invalidAssets},
        {.name = "no GPU before the guard",
         .gpu = false,
         .suspected = true,
         .reason = StillReason::noGPU,
         .hold = LiveSceneHold::suspected},
        {.name = "suspected", .suspected = true, .reason = StillReason::suspected, .hold = LiveSceneHold::suspected},
        {.name = "suspected before ⌥",
         .suspected = true,
         .optionKey = true,
         .reason = StillReason::suspected,
         .hold = LiveSceneHold::suspected},
        {.name = "⌥", .optionKey = true, .reason = StillReason::optionKey, .hold = LiveSceneHold::optionKey},
        {.name = "suspected before failed",
         .suspected = true,
         .failed = true,
         .reason = StillReason::suspected,
         .hold = LiveSceneHold::suspected},
        {.name = "failed", .failed = true, .reason = StillReason::failed},
        {.name = "its process ended", .failed = true, .ended = true, .reason = StillReason::ended},
        {.name = "suspected before its process ended",
         .suspected = true,
         .failed = true,
         .ended = true,
         .reason = StillReason::suspected,
         .hold = LiveSceneHold::suspected},
    };
    for (const auto& test : cases) {
        AppModelHarness local;  // a fresh data folder per case
        // No probe is set up in this test, so false is a final answer and gives noGPU; while a
        // probe runs, there would be no reason yet.
        local.capabilities.sceneGPU = test.gpu;
        local.modifierFlags = test.optionKey ? AppModel::kOptionKeyMask : 0;
        if (test.assets) local.installAssets();
        // An assets folder that exists but is empty counts as invalid; without the folder the
        // assets count as missing.
        if (test.invalidAssets) std::filesystem::create_directories(local.paths.weAssetsDirectory());
        AppSettings settings;
        settings.playScenesLive = test.liveOn;
        local.writeSettings(settings);
        auto item = addScene(local, "Forest");
        // The record needs the id of the item, so it comes after addScene, and the model reads it
        // in make().
        if (test.suspected) writeRecordOf(local, kBuild, {}, {item.id});

        auto& model = local.make();
        model.startLiveSceneGuard();
        // The mark is set directly, in place of a scan, after the model is built because it lives
        // in the model and not on disk.
        if (test.perspective) model.sceneDifferences.set({{item.id, {WESceneDifference::perspectiveScene}}});
        // As the wallpaper manager reports them: the end of the process first.
        if (test.ended) local.manager().onLiveSceneHostEnded(item.id);
        // A host that ended is not enough: stillReason looks at endedLiveScenes only for a scene
        // that also failed, so the rows with ended set failed too.
        if (test.failed) local.manager().onLiveSceneFailure(item.id);

        EXPECT_EQ(model.stillReason(item), test.reason) << test.name;
        EXPECT_EQ(model.liveSceneHold(item), test.hold) << test.name;
        // Each scene here has its package, so playing and having a reason are exact opposites. A
        // scene without a package would have neither.
        EXPECT_EQ(model.playsLive(item), !test.reason.has_value()) << test.name;
    }
}

// Runs each cause through the whole path: the card's text in both languages and the line in the
// log, which has to appear once although the displays are refreshed twice.
TEST_F(AppModelLiveScenes, TheCardAndTheLogSayWhyEachStillShowsInWordsAndLanguages) {
    // before changes the data folder and the harness while there is no model yet; after changes
    // the finished model, for causes that exist only in memory. Both do nothing by default, so a
    // row gives only the one it needs.
    struct Case {
        std::string name;
        std::function<void(AppModelHarness&)> before = [](AppModelHarness&) {};
        std::function<void(AppModel&, const WallpaperItem&)> after = [](AppModel&, const WallpaperItem&) {};
        std::string chinese;
        std::string english;
    };
    const auto installed = [](AppModelHarness& local) { local.installAssets(); };
    const std::vector<Case> cases = {
        {.name = "live scenes off",
         .before =
             [](AppModelHarness& local) {
                 local.installAssets();
                 // Written without a display; the loop adds one later and keeps this setting.
                 AppSettings settings;
                 settings.playScenesLive = false;
                 local.writeSettings(settings);
             },
         .chinese = "显示静止画面：「设置…」里的「动态播放场景壁纸」关着",
         .english = "Showing its still: “Play scene wallpapers live” is off in Settings"},
        {.name = "no assets",
         .chinese = "显示静止画面：还没有 Wallpaper Engine 的素材（assets 文件夹）",
         .english = "Showing its still: there are no Wallpaper Engine assets yet (the assets folder)"},
        {.name = "one file missing",
         .before =
             [](AppModelHarness& local) {
                 local.installAssets();
                 // Everything is installed and one file taken away, so the list of missing entries
                 // has exactly one and the text names it without a count.
                 std::filesystem::remove(local.paths.weAssetsDirectory() / "shaders" / "font.frag");
             },
         .chinese = "显示静止画面：Wallpaper Engine 的素材不完整，缺少 shaders/font.frag",
         .english = "Showing its still: the Wallpaper Engine assets are incomplete: shaders/font.frag is missing"},
        {.name = "an empty assets folder",
         .before = [](AppModelHarness& local) { std::filesystem::create_directories(local.paths.weAssetsDirectory()); },
         .chinese = "显示静止画面：Wallpaper Engine 的素材不完整，缺少 shaders/common.h 等 16 项",
         .english = "Showing its still: the Wallpaper Engine assets are incomplete: 16 entries are missing, among "
                    "them shaders/common.h"},
        {.name = "no graphics device",
         .before =
             [](AppModelHarness& local) {
                 local.installAssets();
                 local.capabilities.sceneGPU = false;
                 // Both flags are off: no device at all. The next row turns only graphicsDevice
                 // on, and the same reason, noGPU, then gets a different sentence.
                 local.capabilities.graphicsDevice = false;
             },
         .chinese = "显示静止画面：这台电脑没有可用的显卡（Vulkan）",
         .english = "Showing its still: this computer has no usable graphics device (Vulkan)"},
        {.name = "a device the engine cannot draw on",
         .before =
             [](AppModelHarness& local) {
                 local.installAssets();
                 local.capabilities.sceneGPU = false;
                 // A device is there but sceneGPU is off, which picks the text about the shaders.
                 local.capabilities.graphicsDevice = true;
             },
         .chinese = "显示静止画面：场景引擎不能在这台电脑的显卡上绘制：它的着色器在这块显卡上编译不了",
         .english =
             "Showing its still: the scene engine cannot draw on this computer's graphics device: its shaders do not compile there"},
        {.name = "a known difference",
         .before = installed,
         .after =
             [](AppModel& model, const WallpaperItem& item) {
                 model.sceneDifferences.set({{item.id, {WESceneDifference::perspectiveScene}}});
             },
         .chinese = "显示静止画面：这是 3D 场景，Vorlith 现在只能动态播放 2D 场景",
         .english = "Showing its still: it is a 3D scene, and Vorlith plays only 2D scenes live for now"},
        {.name = "the crash guard",
         .before =
             [](AppModelHarness& local) {
                 local.installAssets();
                 // Forest is the only item in the library, so the front one is the scene under
                 // test; it was added before this runs.
                 writeRecordOf(local, kBuild, {}, {local.libraryItems.front().id});
             },
         .chinese =
             "显示静止画面：上次动态播放时意外中止（Vorlith 退出，或场景崩溃、没有响应、超出限制），为免再次发生先显示静止画面",
         .english = "Showing its still: live playback ended unexpectedly last time (Vorlith quit, or the scene "
                    "crashed, stopped answering or went over its bounds), so it shows its still for now"},
        {.name = "⌥ at launch",
         .before =
             [](AppModelHarness& local) {
                 local.installAssets();
                 local.modifierFlags = AppModel::kOptionKeyMask;
             },
         .chinese = "显示静止画面：打开 Vorlith 时按住了 Alt 键，这次只显示静止画面",
         .english = "Showing its still: Alt was held when Vorlith opened, so scenes show stills this time"},
        {.name = "failed or too slow",
         .before = installed,
         .after = [](AppModel& model, const WallpaperItem& item) { model.failedLiveScenes.set({item.id}); },
         .chinese = "显示静止画面：这次动态播放失败了：加载失败、没有能画出来的内容，或者连续 60 帧每帧超过 50 "
                    "毫秒（这台电脑太慢）",
         .english = "Showing its still: live playback failed this time: it could not load, had nothing to draw, or "
                    "took over 50 ms a frame for 60 frames in a row (too slow on this computer)"},
        {.name = "its process ended",
         .before = installed,
         .after =
             [](AppModel& model, const WallpaperItem& item) {
                 // Both marks are needed, set in the order in which the manager's two reports
                 // come.
                 model.endedLiveScenes.insert(item.id);
                 model.failedLiveScenes.set({item.id});
             },
         .chinese = "显示静止画面：这次动态播放被中止了：场景崩溃、没有响应、一帧画得太久或占用的内存太多",
         .english = "Showing its still: live playback was stopped this time: the scene crashed, stopped answering, "
                    "took too long over a frame or took too much memory"},
    };
    for (const auto& test : cases) {
        // The turn before ended in English, and the log line is compared with the Chinese text.
        Localization::setLanguage(Language::chinese);
        AppModelHarness local;  // a fresh data folder per case
        local.capabilities.sceneGPU = true;
        local.capabilities.graphicsDevice = true;
        // The log pass goes over the displays, so without a connected one that shows the scene
        // nothing would be logged.
        local.connected = {makeDisplay("A", 1, true)};
        auto item = addScene(local, "Forest");
        // The item exists by now because one of the rows writes its id into the record.
        test.before(local);
        if (local.savedSettings().displays.empty()) {
            // Starts from the saved settings and not from new ones: the first row has switched
            // live scenes off, and that has to survive adding the display.
            auto settings = local.savedSettings();
            settings.displays["A"] = DisplayConfig{item.id, std::nullopt, ScaleMode::fill, 1.0, false};
            local.writeSettings(settings);
        }
        // The sink is in place before the model is built, so no line of this run is missed.
        CaptureLogSink log;
        auto& model = local.make();
        model.startLiveSceneGuard();
        test.after(model, item);
        // The second refresh finds the same text for the same scene and must stay silent.
        model.refreshDisplays(false);
        model.refreshDisplays(false);

        EXPECT_EQ(model.stillText(item), test.chinese) << test.name;
        const auto logged = log.messages();
        // Exactly one: none would mean the still went unexplained, two that an unchanged reason
        // was repeated.
        EXPECT_EQ(std::count(logged.begin(), logged.end(), "Scene \"Forest\": " + test.chinese), 1)
            << test.name << ": " << ::testing::PrintToString(logged);
        // The sentence is built anew on each call, so the same model answers in the new language.
        Localization::setLanguage(Language::english);
        EXPECT_EQ(model.stillText(item), test.english) << test.name;
    }
    Localization::setLanguage(Language::chinese);
}

// The machine's graphics device is probed in the background while the application starts.
// A scene shown before the answer shows its still with no reason yet (nobody knows one),
// then plays or says why it cannot, once; an answer that came before the start is planned
// from the first plan on, with no still in between.
TEST_F(AppModelLiveScenes, AScenePlannedBeforeTheDeviceIsProbedWaitsForTheAnswer) {
    // answeredBeforeStart makes the probe answer within start() itself; otherwise the answer is
    // kept back and given by hand later. logged is the text expected on the card and, when there
    // is one, a single line in the log.
    struct Case {
        const char* name;
        bool answeredBeforeStart;
        bool sceneGPU;
        std::optional<std::string> logged;
    };
    const std::vector<Case> cases = {
        {"plays once the device draws", false, true, std::nullopt},
        {"says why once there is none", false, false, "显示静止画面：这台电脑没有可用的显卡（Vulkan）"},
        {"answered before the start", true, true, std::nullopt},
    };
    for (const auto& test : cases) {
        Localization::setLanguage(Language::chinese);
        AppModelHarness local;
        local.installAssets();
        // Both start as false, as for a machine nobody has asked yet. Only the probing flag tells
        // this state from one without a device.
        local.capabilities.sceneGPU = false;
        local.capabilities.graphicsDevice = false;
        local.connected = {makeDisplay("A", 1, true)};
        auto item = addScene(local, "Forest");
        AppSettings settings;
        settings.displays["A"] = DisplayConfig{item.id, std::nullopt, ScaleMode::fill, 1.0, false};
        local.writeSettings(settings);
        AppModel::SceneDeviceSettled answer;
        int asked = 0;
        local.sceneDeviceProbe = [&](AppModel::SceneDeviceSettled settled) {
            ++asked;
            // The same value goes in for both arguments, so a no means that there is no graphics
            // device either. That is why the expected text speaks of a missing device and not of
            // shaders.
            if (test.answeredBeforeStart) return settled(test.sceneGPU, test.sceneGPU);
            answer = std::move(settled);
        };
        CaptureLogSink log;
        auto& model = local.make();
        // Building the model already marks the probe as pending, although it is asked only in
        // start().
        EXPECT_TRUE(model.isProbingSceneDevice.get()) << test.name;
        EXPECT_EQ(asked, 0) << test.name << ": nothing is asked before the start";
        model.start();
        EXPECT_EQ(asked, 1) << test.name;
        // Counts the lines about Forest whatever their reason, so a wrong reason given too early
        // would show up as well.
        const auto stillLines = [&log] {
            const auto logged = log.messages();
            return std::count_if(logged.begin(), logged.end(),
                                 [](const std::string& line) { return line.starts_with("Scene \"Forest\": "); });
        };
        if (!test.answeredBeforeStart) {
            EXPECT_EQ(local.lastPlayback(0).liveScene, std::nullopt) << test.name << ": the still shows meanwhile";
            EXPECT_EQ(model.stillReason(item), std::nullopt) << test.name;
            EXPECT_EQ(stillLines(), 0) << test.name;
            // The stored callback is called next, and an empty one must not be.
            ASSERT_TRUE(answer) << test.name;
            // The model has started by now, so this answer makes it plan again. The checks below
            // follow at once, without running the loop.
            answer(test.sceneGPU, test.sceneGPU);
        }
        EXPECT_FALSE(model.isProbingSceneDevice.get()) << test.name;
        EXPECT_EQ(local.lastPlayback(0).liveScene.has_value(), test.sceneGPU) << test.name;
        EXPECT_EQ(model.stillText(item), test.logged) << test.name;
        // A device that works leaves no line at all, also none from the time of waiting.
        EXPECT_EQ(stillLines(), test.logged ? 1 : 0) << test.name << ": " << ::testing::PrintToString(log.messages());
        if (test.answeredBeforeStart) {
            // Goes through each plan the manager received and not just the last: a still shown for
            // a moment before the live scene would be in an earlier one. Displays without an item
            // are passed over.
            for (const auto& plan : local.manager().applied)
                for (const auto& playback : plan)
                    if (playback.item) EXPECT_TRUE(playback.liveScene.has_value()) << test.name << ": no still first";
        }
    }
}

TEST_F(AppModelLiveScenes, EveryStillReasonHasATranslatedSummary) {
    // The list is kept by hand, so a new reason has to be added here to be covered.
    const StillReason reasons[] = {StillReason::perspectiveScene, StillReason::liveOff, StillReason::noAssets,
                                   StillReason::invalidAssets,    StillReason::noGPU,   StillReason::suspected,
                                   StillReason::optionKey,        StillReason::failed,  StillReason::ended};
    // As a set it drops equal texts: two reasons with the same English summary would leave 8
    // entries for 9 reasons.
    std::set<std::string> english;
    for (auto reason : reasons) {
        Localization::setLanguage(Language::chinese);
        const auto chinese = AppModel::summary(reason);
        Localization::setLanguage(Language::english);
        const auto translated = AppModel::summary(reason);
        EXPECT_FALSE(chinese.empty());
        // A summary that reads the same in both languages counts as not translated.
        EXPECT_NE(translated, chinese) << chinese;
        english.insert(translated);
    }
    EXPECT_EQ(english.size(), std::size(reasons));
    Localization::setLanguage(Language::chinese);
    // The short form; the card's text for the same reason is longer and comes from stillText.
    EXPECT_EQ(AppModel::summary(StillReason::suspected), "上次动态播放时意外退出");
}

// What the guard records and announces is its own; here its holds reach the model's
// answers and its notice reaches the user.
TEST_F(AppModelLiveScenes, TheSuspectsOfTheLastRunShowTheirStillsNewestFirst) {
    harness.installAssets();
    auto forest = scene("Forest");
    auto river = scene("River");
    auto lake = scene("Lake");
    make();
    auto& manager = harness.manager();
    // All three are being tried, and only River's trial ends. When the process dies, Forest and
    // Lake are still under trying, and the next start turns them into suspects.
    for (const auto& item : {forest, river, lake}) manager.onLiveSceneTrialStarted(item.id);
    manager.onLiveSceneTrialEnded(river.id);  // River proved itself

    auto& model = killAndRestart();
    EXPECT_EQ(model.trials().suspected, (std::set<Uuid>{forest.id, lake.id}));
    model.startLiveSceneGuard();
    EXPECT_EQ(model.stillReason(forest), StillReason::suspected);
    EXPECT_EQ(model.liveSceneHold(forest), LiveSceneHold::suspected);
    EXPECT_EQ(model.liveScene(forest), std::nullopt);
    EXPECT_TRUE(model.playsLive(river));
    const auto suspects = model.suspectedLiveScenes();
    // An assert, because the lines below index into the list.
    ASSERT_EQ(suspects.size(), 2U);
    // The model lists the library newest first.
    EXPECT_EQ(suspects[0].id, lake.id);
    EXPECT_EQ(suspects[1].id, forest.id);
    EXPECT_TRUE(model.canRetryLiveScenes());
    EXPECT_FALSE(model.holdsLiveScenesForOptionKey());
    // Two suspects share one alert. It names the first in library order, Lake, and gives the total
    // of 2.
    const auto alerts = alertsShown();
    ASSERT_EQ(alerts.size(), 1U);
    EXPECT_EQ(alerts[0].title, "已改为显示静止画面");
    EXPECT_THAT(alerts[0].message, HasSubstr("上次动态播放“Lake”等 2 个场景时"));

    // Another start of the same build, without a retry: still suspected, no longer new.
    auto& again = killAndRestart();
    again.startLiveSceneGuard();
    // The suspicion outlives a start in which nobody retried, but the user has been told already,
    // so no second alert may come.
    EXPECT_EQ(again.stillReason(forest), StillReason::suspected);
    EXPECT_TRUE(alertsShown().empty());
}

TEST_F(AppModelLiveScenes, ANewBuildPlaysEveryScene) {
    harness.installAssets();
    auto forest = scene("Forest");
    auto river = scene("River");
    // One scene under trying and one under suspected, both from build "6" while the harness runs
    // "7": neither may hold anything or raise an alert.
    writeRecord("6", {forest.id}, {river.id});
    auto& model = make();
    model.startLiveSceneGuard();
    EXPECT_TRUE(model.playsLive(forest));
    EXPECT_TRUE(model.playsLive(river));
    EXPECT_FALSE(model.canRetryLiveScenes());
    EXPECT_TRUE(alertsShown().empty());
}

// Holds from the option key and from an old suspicion meet here, first released one by one and
// then all together.
TEST_F(AppModelLiveScenes, OptionKeyHoldsEverySceneUntilRetried) {
    harness.installAssets();
    auto forest = scene("Forest");
    auto river = scene("River");
    auto lake = scene("Lake");
    auto video = harness.addItem("clip");
    writeRecord(kBuild, {}, {lake.id});
    // The extra bit makes sure that the key is found by its mask and not by comparing the whole
    // value.
    harness.modifierFlags = AppModel::kOptionKeyMask | 0x20000;  // with ⇧ as well
    auto& model = make();
    model.startLiveSceneGuard();

    // Lake is held as well, although its reason below is suspected: suspicion comes before the key
    // when both apply.
    EXPECT_EQ(model.heldLiveScenes.get(), (std::set<Uuid>{forest.id, river.id, lake.id}));
    EXPECT_FALSE(model.heldLiveScenes->contains(video.id));
    EXPECT_EQ(model.stillReason(forest), StillReason::optionKey);
    EXPECT_EQ(model.stillReason(river), StillReason::optionKey);
    EXPECT_EQ(model.stillReason(lake), StillReason::suspected);
    EXPECT_TRUE(model.holdsLiveScenesForOptionKey());
    EXPECT_TRUE(alertsShown().empty());  // Lake was suspected before this launch

    // One item: only that one is released.
    const auto applies = harness.manager().applied.size();
    model.retryLiveScenes(forest);
    // One more plan than before: a retry plans again at once, and exactly once.
    EXPECT_EQ(harness.manager().applied.size(), applies + 1);
    EXPECT_TRUE(model.playsLive(forest));
    EXPECT_EQ(model.stillReason(river), StillReason::optionKey);
    EXPECT_EQ(model.stillReason(lake), StillReason::suspected);

    // None: every hold goes, and all suspicion with it, on disk too.
    model.retryLiveScenes(std::nullopt);
    EXPECT_TRUE(model.playsLive(river));
    EXPECT_TRUE(model.playsLive(lake));
    EXPECT_TRUE(model.heldLiveScenes->empty());
    EXPECT_FALSE(model.canRetryLiveScenes());
    EXPECT_FALSE(model.holdsLiveScenesForOptionKey());
    // The optional is checked before it is read in the next line.
    ASSERT_TRUE(storedRecord().has_value());
    EXPECT_TRUE(storedRecord()->suspected.empty());
}

// A retry lifts the hold, not the memory of a failure in this run.
TEST_F(AppModelLiveScenes, RetryingOneSuspectKeepsFailures) {
    harness.installAssets();
    auto forest = scene("Forest");
    auto river = scene("River");
    writeRecord(kBuild, {}, {forest.id, river.id});
    // The guard is not started here: the suspects already count from the moment the model has read
    // the record.
    auto& model = make();
    model.failedLiveScenes.set({forest.id});

    model.retryLiveScenes(forest);
    ASSERT_TRUE(storedRecord().has_value());
    // Only Forest's suspicion is gone from the file; River's must survive a retry that was not
    // meant for it.
    EXPECT_EQ(storedRecord()->suspected, std::set<Uuid>{river.id});
    // Before the retry the answer would have been suspected, which is asked first. With the hold
    // gone, the failure beneath it comes to light.
    EXPECT_EQ(model.stillReason(forest), StillReason::failed);
    EXPECT_EQ(model.stillReason(river), StillReason::suspected);
}

TEST_F(AppModelLiveScenes, TheDisplaysFollowTheGuard) {
    harness.installAssets();
    auto forest = scene("Forest");
    // Written as an unfinished trial, not as a suspect, so the start itself has to turn it into a
    // hold that reaches the display.
    writeRecord(kBuild, {forest.id}, {});
    harness.connected = {makeDisplay("A", 1, true)};
    AppSettings settings;
    settings.displays["A"] = DisplayConfig{forest.id, std::nullopt, ScaleMode::fill, 1.0, false};
    harness.writeSettings(settings);
    auto& model = make();
    model.startLiveSceneGuard();
    model.refreshDisplays(false);

    const auto& held = harness.lastPlayback(0);
    // The display keeps its wallpaper while the scene is held; only the live part is missing, and
    // the plan names the picture to show in its place.
    ASSERT_TRUE(held.item.has_value());
    EXPECT_EQ(held.liveScene, std::nullopt);
    EXPECT_EQ(held.liveStill, harness.paths.itemDirectory(forest.id) / "live-still.jpg");

    model.retryLiveScenes(forest);
    // Equality alone would also hold if both were empty, so the next line asks for a value.
    EXPECT_EQ(harness.lastPlayback(0).liveScene, model.liveScene(forest));
    EXPECT_TRUE(harness.lastPlayback(0).liveScene.has_value());
}

TEST_F(AppModelLiveScenes, ACorruptRecordHoldsNothing) {
    harness.installAssets();
    auto forest = scene("Forest");
    // Well-formed JSON that names this build and lists the scene under trying, but has no
    // "suspected" entry. The model is expected to drop the record as a whole, say so in the log
    // and let the scene play, with no alert.
    writeText(recordFile(), R"({"build":"7","trying":[")" + forest.id.toString() + R"("]})");
    CaptureLogSink log;
    auto& model = make();
    model.startLiveSceneGuard();
    EXPECT_TRUE(log.contains("Could not read live-scenes.json: "));
    EXPECT_TRUE(model.playsLive(forest));
    EXPECT_TRUE(alertsShown().empty());
}

// Follows a report from the manager's callback into the file on disk.
TEST_F(AppModelLiveScenes, TheWindowManagersTrialReportsReachTheRecord) {
    harness.installAssets();
    auto forest = scene("Forest");
    make();
    auto& manager = harness.manager();
    // The model sets these callbacks when it is built; calling an empty one would end the test
    // with an exception.
    ASSERT_TRUE(manager.onLiveSceneTrialStarted && manager.onLiveSceneTrialEnded);
    manager.onLiveSceneTrialStarted(forest.id);
    ASSERT_TRUE(storedRecord().has_value());
    // The trial is on disk right after the report, not at quitting time: a process that crashes
    // gets no chance to write it later.
    EXPECT_EQ(storedRecord()->trying, std::set<Uuid>{forest.id});
    manager.onLiveSceneTrialEnded(forest.id);
    EXPECT_TRUE(storedRecord()->trying.empty());

    // A report that arrives after the model is gone does nothing.
    auto started = manager.onLiveSceneTrialStarted;
    harness.model.reset();
    started(forest.id);
    // The late report wrote nothing; otherwise Forest would be under trying again and a suspect at
    // the next start.
    EXPECT_TRUE(storedRecord()->trying.empty());
}

}  // namespace
}  // namespace vorlith
