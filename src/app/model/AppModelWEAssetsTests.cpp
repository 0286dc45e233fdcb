#include "app/model/AppModel.h"

#include "app/model/AppModelTestHarness.h"
#include "testing/CaptureLogSink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vorlith {

// Reaches the private state of an install and what other parts of the model keep, as the
// live-scene code and the start-up measurement see them.
struct AppModelWEAssetsProbe {
    static const std::optional<std::filesystem::path>& copy(const AppModel& model) { return model.weAssetsCopy_; }
    static std::optional<std::int64_t> dismissedRun(const AppModel& model) { return model.assetsBannerDismissedRun_; }
    static void measure(AppModel& model) { model.measureAssets(); }
    static LibraryStore& library(AppModel& model) { return model.library_; }
};

namespace {

using testing::AppModelHarness;
using testing::readText;
using testing::writeText;
using testing::CaptureLogSink;
using ::testing::HasSubstr;
using testing::makeDisplay;
using Probe = AppModelWEAssetsProbe;
namespace fs = std::filesystem;

const WEAssetsState kMissing{WEAssetsState::Missing{}};
const WEAssetsState kUnmeasured{WEAssetsState::Ready{}};
constexpr std::size_t kRequired = WEAssetsFolder::requiredFiles.size() + WEAssetsFolder::requiredFolders.size();

// An assets folder at `folder` with every required entry but the first `leftOut` files;
// each file holds `fill`.
void writeAssets(const fs::path& folder, const std::string& fill = "x", std::size_t leftOut = 0) {
    for (std::size_t index = leftOut; index < WEAssetsFolder::requiredFiles.size(); ++index) {
        writeText(folder / WEAssetsFolder::requiredFiles[index], fill);
    }
    for (auto name : WEAssetsFolder::requiredFolders) fs::create_directories(folder / name);
}

std::int64_t sizeOfAssets(const std::string& fill) {
    return static_cast<std::int64_t>(WEAssetsFolder::requiredFiles.size() * fill.size());
}

// A scene item with its package, as an import leaves it.
WallpaperItem addScene(AppModelHarness& harness, const std::string& name) {
    auto item = harness.addItem(name, WallpaperKind::image, true);
    writeText(harness.paths.itemDirectory(item.id) / "scene" / "scene.pkg", "PKGV0001");
    return item;
}

struct AppModelWEAssets : ::testing::Test {
    AppModelHarness harness;
    // Where the user keeps the folder copied from Windows.
    fs::path chosen = harness.folder / "chosen";

    void SetUp() override { Localization::setLanguage(Language::chinese); }

    // Runs background work and what it hands back until nothing is left.
    void finish() {
        while (harness.workers.runAll() > 0 || harness.loop.runUntilIdle() > 0) {
        }
    }
    std::vector<Alert> alertsShown() {
        harness.loop.runUntilIdle();
        return harness.model->alerts();
    }
    fs::path installed() const { return harness.paths.weAssetsDirectory(); }
    std::vector<fs::path> staged() const {
        std::vector<fs::path> entries;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(harness.paths.stagingDirectory(), error)) {
            entries.push_back(entry.path());
        }
        return entries;
    }
    AppModel& showOnDisplay(const WallpaperItem& item) {
        harness.connected = {makeDisplay("A", 1, true)};
        AppSettings settings;
        settings.displays["A"] = DisplayConfig{item.id, std::nullopt, ScaleMode::fill, 1.0, false};
        harness.writeSettings(settings);
        auto& model = harness.make();
        model.refreshDisplays(false);
        return model;
    }
};

// ── The state and its banner key ──

TEST_F(AppModelWEAssets, TheFolderFoundAtLaunchGivesTheStateAndItsBannerKey) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;  // of the installed folder
        WEAssetsState state;
        std::optional<std::string> key;
    };
    std::vector<std::string> lackingTwo(WEAssetsFolder::requiredFiles.begin(),
                                        WEAssetsFolder::requiredFiles.begin() + 2);
    std::vector<std::string> lackingAll = WEAssetsFolder::missing(harness.folder / "nothing here");
    ASSERT_EQ(lackingAll.size(), kRequired);
    const std::vector<Case> cases = {
        {"no folder", [](const fs::path&) {}, kMissing, "missing"},
        {"an empty folder", [](const fs::path& folder) { fs::create_directories(folder); },
         WEAssetsState{WEAssetsState::Invalid{lackingAll}}, "invalid"},
        {"a stray file in its place",
         [](const fs::path& folder) {
             fs::create_directories(folder.parent_path());
             std::ofstream(folder) << "x";
         },
         WEAssetsState{WEAssetsState::Invalid{lackingAll}}, "invalid"},
        {"a partial copy", [](const fs::path& folder) { writeAssets(folder, "x", 2); },
         WEAssetsState{WEAssetsState::Invalid{lackingTwo}}, "partial"},
        {"a complete copy", [](const fs::path& folder) { writeAssets(folder); }, kUnmeasured, std::nullopt},
    };
    for (const auto& test : cases) {
        AppModelHarness local;
        test.prepare(local.paths.weAssetsDirectory());
        auto& model = local.make();
        EXPECT_EQ(model.weAssets.get(), test.state) << test.name;
        EXPECT_EQ(AppModel::bannerKey(model.weAssets.get()), test.key) << test.name;
    }
    // A copy missing one entry short of everything is still partial.
    std::vector<std::string> allButOne(lackingAll.begin(), lackingAll.end() - 1);
    EXPECT_EQ(AppModel::bannerKey(WEAssetsState{WEAssetsState::Invalid{allButOne}}), "partial");
    EXPECT_EQ(AppModel::bannerKey(WEAssetsState{WEAssetsState::Ready{12}}), std::nullopt);
}

TEST_F(AppModelWEAssets, AListShowsThreeNamesAndMarksTheRest) {
    struct Case {
        std::vector<std::string> names;
        std::string chinese;
        std::string english;
    };
    const std::vector<Case> cases = {
        {{}, "", ""},
        {{"a"}, "a", "a"},
        {{"a", "b", "c"}, "a、b、c", "a, b, c"},
        {{"a", "b", "c", "d"}, "a、b、c…", "a, b, c…"},
        {{"a", "b", "c", "d", "e", "f"}, "a、b、c…", "a, b, c…"},
    };
    for (const auto& test : cases) {
        Localization::setLanguage(Language::chinese);
        EXPECT_EQ(AppModel::assetsList(test.names), test.chinese);
        Localization::setLanguage(Language::english);
        EXPECT_EQ(AppModel::assetsList(test.names), test.english);
    }
}

// ── Installing ──

TEST_F(AppModelWEAssets, TheCompleteFolderIsFoundAtOrUnderTheChoiceAndCopiedInTheBackground) {
    struct Case {
        const char* name;
        fs::path assets;  // relative to the chosen folder
    };
    const std::vector<Case> cases = {
        {"the assets folder itself", "."},
        {"the wallpaper_engine folder", "assets"},
        {"a folder holding wallpaper_engine", "wallpaper_engine/assets"},
    };
    for (const auto& test : cases) {
        AppModelHarness local;
        const auto choice = local.folder / "chosen";
        writeAssets((choice / test.assets).lexically_normal(), "yy");
        // What the installation holds beside its assets is not copied.
        const bool hasOuterFile = test.assets != ".";
        if (hasOuterFile) writeText(choice / "wallpaper64.exe", "MZ");
        auto& model = local.make();

        model.installWEAssets(choice);
        EXPECT_TRUE(model.isCopyingWEAssets.get()) << test.name;
        EXPECT_EQ(Probe::copy(model), fs::canonical(choice / test.assets)) << test.name;
        EXPECT_EQ(model.weAssets.get(), kMissing) << test.name;  // nothing changes before the copy ends
        EXPECT_FALSE(fs::exists(local.paths.weAssetsDirectory())) << test.name;

        while (local.workers.runAll() > 0 || local.loop.runUntilIdle() > 0) {
        }
        EXPECT_FALSE(model.isCopyingWEAssets.get()) << test.name;
        EXPECT_EQ(Probe::copy(model), std::nullopt) << test.name;
        EXPECT_EQ(model.weAssets.get(), (WEAssetsState{WEAssetsState::Ready{sizeOfAssets("yy")}})) << test.name;
        EXPECT_TRUE(WEAssetsFolder::missing(local.paths.weAssetsDirectory()).empty()) << test.name;
        EXPECT_EQ(readText(local.paths.weAssetsDirectory() / "shaders/common.h"), "yy") << test.name;
        if (hasOuterFile) {
            EXPECT_FALSE(fs::exists(local.paths.weAssetsDirectory() / "wallpaper64.exe")) << test.name;
        }
        EXPECT_EQ(model.weAssetsGeneration(), 1) << test.name;
        EXPECT_TRUE(model.alerts().empty()) << test.name;
    }
}

TEST_F(AppModelWEAssets, AChoiceWithoutACompleteFolderIsExplainedAndCopiesNothing) {
    const std::string partialTitle = "这个素材文件夹只复制了一部分";
    const std::string notAssetsTitle = "这不是 Wallpaper Engine 的素材文件夹";
    const std::string notAssetsMessage =
        "请选择 Wallpaper Engine 安装目录里的 assets 文件夹（Windows 上在 "
        "steamapps\\common\\wallpaper_engine\\assets），"
        "或包含它的 wallpaper_engine 文件夹。";
    const auto partialMessage = [](const std::string& list) {
        return "缺少 " + list +
               "。请把 Windows 上的整个 steamapps\\common\\wallpaper_engine\\assets 文件夹重新复制一次，再选择它。";
    };
    const std::string first = std::string(WEAssetsFolder::requiredFiles[0]);
    const std::string second = std::string(WEAssetsFolder::requiredFiles[1]);
    const std::string third = std::string(WEAssetsFolder::requiredFiles[2]);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;  // of the chosen folder
        Alert alert;
    };
    const std::vector<Case> cases = {
        {"four entries missing", [](const fs::path& folder) { writeAssets(folder, "x", 4); },
         Alert{partialTitle, partialMessage(first + "、" + second + "、" + third + "…"), {}}},
        {"exactly three missing", [](const fs::path& folder) { writeAssets(folder / "assets", "x", 3); },
         Alert{partialTitle, partialMessage(first + "、" + second + "、" + third), {}}},
        {"only the folders",
         [](const fs::path& folder) { writeAssets(folder, "x", WEAssetsFolder::requiredFiles.size()); },
         Alert{notAssetsTitle, notAssetsMessage, {}}},
        {"an empty folder", [](const fs::path& folder) { fs::create_directories(folder); },
         Alert{notAssetsTitle, notAssetsMessage, {}}},
        {"no folder at all", [](const fs::path&) {}, Alert{notAssetsTitle, notAssetsMessage, {}}},
    };
    for (const auto& test : cases) {
        AppModelHarness local;
        Localization::setLanguage(Language::chinese);
        const auto choice = local.folder / "chosen";
        test.prepare(choice);
        auto& model = local.make();
        model.installWEAssets(choice);
        local.loop.runUntilIdle();
        EXPECT_EQ(model.alerts(), std::vector<Alert>{test.alert}) << test.name;
        EXPECT_FALSE(model.isCopyingWEAssets.get()) << test.name;
        EXPECT_EQ(local.workers.queued(), 0u) << test.name;
        EXPECT_EQ(model.weAssets.get(), kMissing) << test.name;
        EXPECT_FALSE(fs::exists(local.paths.weAssetsDirectory())) << test.name;
    }
}

TEST_F(AppModelWEAssets, TheAlertsSpeakTheInterfaceLanguage) {
    writeAssets(chosen, "x", 4);
    auto& model = harness.make();
    Localization::setLanguage(Language::english);
    model.installWEAssets(chosen);
    model.installWEAssets(harness.folder / "elsewhere");
    const auto alerts = alertsShown();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].title, "This assets folder was copied only in part");
    EXPECT_EQ(alerts[0].message,
              "It lacks shaders/common.h, shaders/common_vertex.h, shaders/common_fragment.h…. Copy the whole "
              "steamapps\\common\\wallpaper_engine\\assets folder from Windows once more, then choose it.");
    EXPECT_EQ(alerts[1].title, "This is not a Wallpaper Engine assets folder");
    EXPECT_THAT(alerts[1].message, HasSubstr("steamapps\\common\\wallpaper_engine\\assets"));
}

TEST_F(AppModelWEAssets, AFailedCopyIsToldAndChangesNothing) {
    struct Case {
        const char* name;
        // Breaks the copy after it was queued.
        std::function<void(AppModelHarness&, const fs::path& choice)> breakCopy;
        const char* fragment;  // of the error
    };
    const std::vector<Case> cases = {
        {"the staging folder cannot be made",
         [](AppModelHarness& local, const fs::path&) {
             fs::remove_all(local.paths.stagingDirectory());
             writeText(local.paths.stagingDirectory(), "not a folder");
         },
         "Staging"},
        {"the source lost a file meanwhile",
         [](AppModelHarness&, const fs::path& choice) { fs::remove(choice / WEAssetsFolder::requiredFiles[5]); },
         "chosen"},
    };
    for (const auto& test : cases) {
        CaptureLogSink log;
        AppModelHarness local;
        Localization::setLanguage(Language::chinese);
        const auto choice = local.folder / "chosen";
        writeAssets(choice, "new");
        local.installAssets("old");
        auto scene = addScene(local, "Forest");
        local.defaults.set(AppModel::kAssetsBannerDismissedKey, std::string("missing"));
        auto& model = local.make();
        local.manager().onLiveSceneFailure(scene.id);
        const auto before = model.weAssets.get();

        model.installWEAssets(choice);
        test.breakCopy(local, choice);
        while (local.workers.runAll() > 0 || local.loop.runUntilIdle() > 0) {
        }

        ASSERT_EQ(model.alerts().size(), 1u) << test.name;
        EXPECT_EQ(model.alerts()[0].title, "无法复制 Wallpaper Engine 素材") << test.name;
        EXPECT_THAT(model.alerts()[0].message, HasSubstr(test.fragment)) << test.name;
        const auto errors = log.messages(platform::LogLevel::error);
        ASSERT_EQ(errors.size(), 1u) << test.name;
        EXPECT_THAT(errors[0], HasSubstr("Could not copy the Wallpaper Engine assets: ")) << test.name;
        EXPECT_THAT(errors[0], HasSubstr(test.fragment)) << test.name;

        EXPECT_FALSE(model.isCopyingWEAssets.get()) << test.name;
        EXPECT_EQ(model.weAssets.get(), before) << test.name;
        EXPECT_EQ(readText(local.paths.weAssetsDirectory() / "shaders/common.h"), "old") << test.name;
        EXPECT_EQ(model.weAssetsGeneration(), 0) << test.name;
        EXPECT_TRUE(model.failedLiveScenes->contains(scene.id)) << test.name;
        EXPECT_EQ(model.assetsBannerDismissed.get(), "missing") << test.name;
        // A failure leaves the way open for the next try.
        writeAssets(choice, "new");
        model.installWEAssets(choice);
        EXPECT_TRUE(model.isCopyingWEAssets.get()) << test.name;
    }
}

TEST_F(AppModelWEAssets, OneCopyRunsAtATimeAndKeepsRemovalOut) {
    writeAssets(chosen, "new");
    harness.installAssets("old");
    auto& model = harness.make();

    model.installWEAssets(chosen);
    model.installWEAssets(chosen);
    EXPECT_EQ(harness.workers.queued(), 1u);

    model.removeWEAssets();
    EXPECT_EQ(readText(installed() / "shaders/common.h"), "old");
    EXPECT_EQ(model.weAssets.get(), kUnmeasured);

    finish();
    EXPECT_EQ(model.weAssetsGeneration(), 1);
    EXPECT_EQ(readText(installed() / "shaders/common.h"), "new");
    EXPECT_TRUE(model.alerts().empty());

    // Both are open again once the copy ended.
    model.removeWEAssets();
    EXPECT_EQ(model.weAssets.get(), kMissing);
    model.installWEAssets(chosen);
    EXPECT_TRUE(model.isCopyingWEAssets.get());
}

TEST_F(AppModelWEAssets, AnInstallThatEndsFirstWinsOverTheLaunchMeasurement) {
    harness.installAssets("x");
    writeAssets(chosen, "yy");
    auto& model = harness.make();

    Probe::measure(model);
    model.installWEAssets(chosen);
    // The copy the user waits for runs before the measurement queued earlier.
    ASSERT_TRUE(harness.workers.runNext());
    harness.loop.runUntilIdle();
    const WEAssetsState installedState{WEAssetsState::Ready{sizeOfAssets("yy")}};
    EXPECT_EQ(model.weAssets.get(), installedState);

    // What the measurement finds now is not what the install reported; it is dropped.
    writeText(installed() / "extra.bin", "12345");
    finish();
    EXPECT_EQ(model.weAssets.get(), installedState);
}

TEST_F(AppModelWEAssets, AMeasurementThatEndsDuringTheCopyIsReplacedByIt) {
    harness.installAssets("x");
    writeAssets(chosen, "yy");
    auto& model = harness.make();

    Probe::measure(model);
    ASSERT_TRUE(harness.workers.runNext());
    model.installWEAssets(chosen);
    harness.loop.runUntilIdle();
    EXPECT_EQ(model.weAssets.get(), (WEAssetsState{WEAssetsState::Ready{sizeOfAssets("x")}}));
    EXPECT_TRUE(model.isCopyingWEAssets.get());

    finish();
    EXPECT_EQ(model.weAssets.get(), (WEAssetsState{WEAssetsState::Ready{sizeOfAssets("yy")}}));
    EXPECT_FALSE(model.isCopyingWEAssets.get());
}

TEST_F(AppModelWEAssets, AnInstallReloadsEveryLiveSceneAndRetriesFailedOnes) {
    harness.installAssets("old");
    writeAssets(chosen, "new");
    auto forest = addScene(harness, "Forest");
    auto river = addScene(harness, "River");
    auto& model = showOnDisplay(forest);

    const auto before = harness.lastPlayback(0).liveScene;
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->assetsGeneration, 0);
    harness.manager().onLiveSceneFailure(river.id);
    ASSERT_FALSE(model.playsLive(river));
    // The scene's renderer handed back a still, which was kept.
    harness.manager().onLiveSceneStill(
        forest.id, std::make_shared<const platform::RgbaImage>(*platform::RgbaImage::create(16, 9)), Size{16, 9});
    finish();
    ASSERT_TRUE(model.liveStillPixels().contains(forest.id));
    const auto applied = harness.manager().applied.size();

    model.installWEAssets(chosen);
    finish();

    EXPECT_EQ(model.weAssetsGeneration(), 1);
    EXPECT_GT(harness.manager().applied.size(), applied);
    const auto after = harness.lastPlayback(0).liveScene;
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(after, before);
    EXPECT_EQ(after, (LiveScene{before->project, before->assets, 1}));
    EXPECT_EQ(model.liveScene(forest), after);
    // The renderer is made anew for the new folder.
    EXPECT_EQ(harness.manager().slots.at(1).renderersMade, 2);

    EXPECT_TRUE(model.failedLiveScenes->empty());
    EXPECT_TRUE(model.playsLive(river));
    EXPECT_EQ(model.liveScene(river)->assetsGeneration, 1);
    EXPECT_TRUE(model.liveStillPixels().empty());

    // Each install is a new generation.
    model.installWEAssets(chosen);
    finish();
    EXPECT_EQ(harness.lastPlayback(0).liveScene->assetsGeneration, 2);
}

TEST_F(AppModelWEAssets, AnInstallEndsTheDismissalAndLetsWaitingScenesPlay) {
    writeAssets(chosen);
    auto forest = addScene(harness, "Forest");
    harness.defaults.set(AppModel::kAssetsBannerDismissedKey, std::string("missing"));
    auto& model = showOnDisplay(forest);
    ASSERT_EQ(harness.lastPlayback(0).liveScene, std::nullopt);
    EXPECT_EQ(model.stillReason(forest), AppModel::StillReason::noAssets);

    model.installWEAssets(chosen);
    finish();

    EXPECT_EQ(model.assetsBannerDismissed.get(), std::nullopt);
    EXPECT_FALSE(harness.defaults.value(AppModel::kAssetsBannerDismissedKey).has_value());
    ASSERT_TRUE(harness.lastPlayback(0).liveScene.has_value());
    EXPECT_EQ(harness.lastPlayback(0).liveScene->assetsGeneration, 1);
    EXPECT_EQ(model.scenesWaitingForAssets(), 0);
}

TEST_F(AppModelWEAssets, TheModelGoingAwayDuringACopyIsNoFault) {
    writeAssets(chosen);
    harness.make().installWEAssets(chosen);
    harness.model.reset();
    finish();
    // The copy itself ran to its end; only its report found nobody.
    EXPECT_TRUE(WEAssetsFolder::missing(installed()).empty());
}

// ── Removing ──

TEST_F(AppModelWEAssets, RemovingMovesTheFolderAsideAndDeletesItInTheBackground) {
    struct Case {
        const char* name;
        std::function<void(AppModelHarness&)> prepare;
        bool moves;
    };
    const std::vector<Case> cases = {
        {"a complete folder", [](AppModelHarness& local) { local.installAssets(); }, true},
        {"a partial folder", [](AppModelHarness& local) { writeAssets(local.paths.weAssetsDirectory(), "x", 5); },
         true},
        {"a stray file", [](AppModelHarness& local) { writeText(local.paths.weAssetsDirectory(), "x"); }, true},
        {"nothing", [](AppModelHarness&) {}, false},
    };
    for (const auto& test : cases) {
        AppModelHarness local;
        test.prepare(local);
        local.connected = {makeDisplay("A", 1, true)};
        auto& model = local.make();
        model.refreshDisplays(false);
        const auto applied = local.manager().applied.size();

        model.removeWEAssets();
        EXPECT_EQ(model.weAssets.get(), kMissing) << test.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(local.paths.weAssetsDirectory()))) << test.name;
        EXPECT_GT(local.manager().applied.size(), applied) << test.name;  // recomputed
        const auto stagedNow = [&] {
            std::vector<fs::path> entries;
            for (const auto& entry : fs::directory_iterator(local.paths.stagingDirectory())) {
                entries.push_back(entry.path());
            }
            return entries;
        };
        EXPECT_EQ(stagedNow().size(), test.moves ? 1u : 0u) << test.name;
        EXPECT_EQ(local.workers.queued(), test.moves ? 1u : 0u) << test.name;

        while (local.workers.runAll() > 0 || local.loop.runUntilIdle() > 0) {
        }
        EXPECT_TRUE(stagedNow().empty()) << test.name;
        EXPECT_TRUE(model.alerts().empty()) << test.name;
        EXPECT_EQ(model.weAssetsGeneration(), 0) << test.name;
    }
}

TEST_F(AppModelWEAssets, RemovingStopsEveryLiveScene) {
    harness.installAssets();
    auto forest = addScene(harness, "Forest");
    auto& model = showOnDisplay(forest);
    ASSERT_TRUE(harness.lastPlayback(0).liveScene.has_value());

    model.removeWEAssets();
    EXPECT_EQ(harness.lastPlayback(0).liveScene, std::nullopt);
    EXPECT_EQ(model.stillReason(forest), AppModel::StillReason::noAssets);
    finish();
}

TEST_F(AppModelWEAssets, ARemovalThatCannotMoveTheFolderIsToldAndChangesNothing) {
    harness.installAssets();
    auto forest = addScene(harness, "Forest");
    auto& model = showOnDisplay(forest);
    // The staging folder cannot be made where a file stands.
    fs::remove_all(harness.paths.stagingDirectory());
    writeText(harness.paths.stagingDirectory(), "not a folder");
    const auto applied = harness.manager().applied.size();

    model.removeWEAssets();
    const auto alerts = alertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "无法移除 Wallpaper Engine 素材");
    EXPECT_THAT(alerts[0].message, HasSubstr("Staging"));
    EXPECT_EQ(model.weAssets.get(), kUnmeasured);
    EXPECT_TRUE(WEAssetsFolder::missing(installed()).empty());
    EXPECT_EQ(harness.manager().applied.size(), applied);
    EXPECT_TRUE(harness.lastPlayback(0).liveScene.has_value());
    EXPECT_EQ(harness.workers.queued(), 0u);
}

TEST_F(AppModelWEAssets, AFailedDeletionLeavesTheFolderInStagingQuietly) {
    harness.installAssets();
    auto& model = harness.make();
    model.removeWEAssets();
    ASSERT_EQ(staged().size(), 1u);
    // Something else took the moved folder's place meanwhile; the deletion finds nothing.
    fs::remove_all(staged().front());
    finish();
    EXPECT_TRUE(model.alerts().empty());
    EXPECT_EQ(model.weAssets.get(), kMissing);
}

// ── The banner ──

TEST_F(AppModelWEAssets, ScenesWaitOnlyWhereTheyCouldPlayLive) {
    struct Case {
        const char* name;
        std::function<void(AppModelHarness&)> prepare;
        std::int64_t waiting;
    };
    const std::vector<Case> cases = {
        {"no assets", [](AppModelHarness&) {}, 2},
        {"a partial copy", [](AppModelHarness& local) { writeAssets(local.paths.weAssetsDirectory(), "x", 1); }, 2},
        {"assets ready", [](AppModelHarness& local) { local.installAssets(); }, 0},
        {"scenes set not to play live",
         [](AppModelHarness& local) {
             AppSettings settings;
             settings.playScenesLive = false;
             local.writeSettings(settings);
         },
         0},
        {"no graphics device", [](AppModelHarness& local) { local.capabilities.sceneGPU = false; }, 0},
    };
    for (const auto& test : cases) {
        AppModelHarness local;
        addScene(local, "Forest");
        addScene(local, "River");
        local.addItem("a video");
        local.addItem("a scene without a package", WallpaperKind::image, true);
        test.prepare(local);
        auto& model = local.make();
        EXPECT_EQ(model.scenesWaitingForAssets(), test.waiting) << test.name;
        EXPECT_EQ(model.showsAssetsBanner(), test.waiting > 0) << test.name;
    }
}

TEST_F(AppModelWEAssets, ADismissalHoldsForItsStateAcrossLaunches) {
    addScene(harness, "Forest");
    auto& model = harness.make();
    harness.services.importer->runCount = 4;
    ASSERT_TRUE(model.showsAssetsBanner());

    model.dismissAssetsBanner();
    EXPECT_FALSE(model.showsAssetsBanner());
    EXPECT_EQ(model.assetsBannerDismissed.get(), "missing");
    EXPECT_EQ(Probe::dismissedRun(model), 4);
    EXPECT_EQ(harness.defaults.value(AppModel::kAssetsBannerDismissedKey),
              std::optional<platform::DefaultsValue>(std::string("missing")));

    // A restart: the dismissal is remembered, the run count is not.
    harness.model.reset();
    auto& again = harness.make();
    EXPECT_FALSE(again.showsAssetsBanner());
    EXPECT_EQ(Probe::dismissedRun(again), std::nullopt);

    // A later launch that finds a partial copy shows the banner again.
    harness.model.reset();
    writeAssets(installed(), "x", 3);
    auto& partial = harness.make();
    EXPECT_EQ(AppModel::bannerKey(partial.weAssets.get()), "partial");
    EXPECT_TRUE(partial.showsAssetsBanner());
    partial.dismissAssetsBanner();
    EXPECT_FALSE(partial.showsAssetsBanner());
    EXPECT_EQ(harness.defaults.value(AppModel::kAssetsBannerDismissedKey),
              std::optional<platform::DefaultsValue>(std::string("partial")));
}

TEST_F(AppModelWEAssets, AnInstallThenARemovalBringsTheBannerBack) {
    writeAssets(chosen);
    addScene(harness, "Forest");
    auto& model = harness.make();
    model.dismissAssetsBanner();
    ASSERT_FALSE(model.showsAssetsBanner());

    model.installWEAssets(chosen);
    finish();
    EXPECT_FALSE(model.showsAssetsBanner());  // nothing waits
    model.removeWEAssets();
    finish();
    EXPECT_TRUE(model.showsAssetsBanner());
}

TEST_F(AppModelWEAssets, OnlyAnImportAfterTheDismissalBringsTheBannerBack) {
    addScene(harness, "Forest");
    auto& model = harness.make();
    harness.services.importer->runCount = 2;
    model.dismissAssetsBanner();

    const auto importScene = [&](const std::string& name) {
        WallpaperItem item;
        item.id = Uuid::random();
        item.name = name;
        item.kind = WallpaperKind::image;
        item.entryPath = "preview.jpg";
        item.staticScene = true;
        writeText(harness.paths.itemDirectory(item.id) / "preview.jpg", "x");
        writeText(harness.paths.itemDirectory(item.id) / "scene" / "scene.pkg", "PKGV0001");
        Probe::library(model).add(item);
        harness.services.importer->onLibraryChanged();
    };
    // Added by an import that was counted before the dismissal.
    importScene("River");
    EXPECT_FALSE(model.showsAssetsBanner());

    harness.services.importer->runCount = 3;
    importScene("Lake");
    EXPECT_TRUE(model.showsAssetsBanner());
    EXPECT_EQ(model.assetsBannerDismissed.get(), std::nullopt);
    EXPECT_EQ(model.scenesWaitingForAssets(), 3);
}

}  // namespace

}  // namespace vorlith
