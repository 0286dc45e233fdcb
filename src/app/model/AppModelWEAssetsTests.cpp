/*
 * Checks how installing, removing or lacking the assets folder affects live scenes, kept stills
 * and the banner. Copying is background work, so a test starts it and then calls finish(), which
 * runs the manual workers and the loop until both are idle; only then are the results in the
 * model. An install raises the assets generation that each live scene carries, and the tests use
 * that number to tell a reloaded scene from the old one. Scenes, settings and defaults are put in
 * place before the model is made.
 */
#include "app/model/AppModel.h"

#include "app/model/AppModelTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vorlith {

namespace {

using testing::AppModelHarness;
using testing::sizeOfAssets;
using testing::writeAssets;
using testing::writeText;
using testing::makeDisplay;
namespace fs = std::filesystem;

// The ready state without a measured size, which the model holds between being built and the end
// of the measuring that start() sets off.
const WEAssetsState kUnmeasured{WEAssetsState::Ready{}};

// A scene item with its package, as an import leaves it.
WallpaperItem addScene(AppModelHarness& harness, const std::string& name) {
    // Both parts are needed for a scene that can play live: the item marked as a static scene and
    // the package file under its folder. The banner cases include an item without the package,
    // which does not count.
    auto item = harness.addItem(name, WallpaperKind::image, true);
    writeText(harness.paths.itemDirectory(item.id) / "scene" / "scene.pkg", "PKGV0001");
    return item;
}

// Holds one harness and a source folder beside the app's data folder, with helpers to run
// background work and to put a scene on a display. Each test gets a fresh fixture, so generations
// start at 0.
struct AppModelWEAssets : ::testing::Test {
    AppModelHarness harness;
    // Where the user keeps the folder copied from Windows.
    fs::path chosen = harness.folder / "chosen";

    // Fixes the language so that texts do not depend on the machine; the harness's destructor
    // resets it.
    void SetUp() override { Localization::setLanguage(Language::chinese); }

    // Runs background work and what it hands back until nothing is left.
    void finish() {
        // The loop runs only in a pass where the workers had nothing to do. If it does run
        // something, the workers are asked again, since a task on the loop may have queued more
        // work.
        while (harness.workers.runAll() > 0 || harness.loop.runUntilIdle() > 0) {
        }
    }
    std::vector<Alert> alertsShown() {
        // Runs only the loop, not the workers, so an alert that depends on unfinished background
        // work is not included.
        harness.loop.runUntilIdle();
        return harness.model->alerts();
    }
    fs::path installed() const { return harness.paths.weAssetsDirectory(); }
    // The order matters: the settings must be on disk before make() loads them, and the displays
    // are known to the model only after refreshDisplays.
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

// What the installer does on its own is tested with it; here it meets the live scenes,
// the banner and the start-up.

TEST_F(AppModelWEAssets, TheStartMeasuresTheInstalledFolder) {
    harness.installAssets("abc");
    auto& model = harness.make();
    EXPECT_EQ(model.weAssets.get(), kUnmeasured);
    model.start();
    finish();
    EXPECT_EQ(model.weAssets.get(), (WEAssetsState{WEAssetsState::Ready{sizeOfAssets("abc")}}));
}

TEST_F(AppModelWEAssets, AnInstallReloadsEveryLiveSceneAndRetriesFailedOnes) {
    harness.installAssets("old");
    // The installed folder holds "old" and the source "new", so the install replaces a complete
    // folder and does not fill an empty one.
    writeAssets(chosen, "new");
    auto forest = addScene(harness, "Forest");
    auto river = addScene(harness, "River");
    auto& model = showOnDisplay(forest);

    const auto before = harness.lastPlayback(0).liveScene;
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->assetsGeneration, 0);
    // River is on no display. Its failure only marks it as unable to play live, which the install
    // has to undo.
    harness.manager().onLiveSceneFailure(river.id);
    ASSERT_FALSE(model.playsLive(river));
    // The scene's renderer handed back a still, which was kept.
    harness.manager().onLiveSceneStill(
        forest.id, std::make_shared<const platform::RgbaImage>(*platform::RgbaImage::create(16, 9)), Size{16, 9});
    finish();
    ASSERT_TRUE(model.liveStillPixels().contains(forest.id));
    // Remembered so that the install's own recompute shows as a higher count.
    const auto applied = harness.manager().applied.size();

    model.installWEAssets(chosen);
    finish();

    EXPECT_EQ(model.weAssetsGeneration(), 1);
    EXPECT_GT(harness.manager().applied.size(), applied);
    const auto after = harness.lastPlayback(0).liveScene;
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(after, before);
    // Project and assets path are as before; the generation, 1 after 0, is the one part that makes
    // the scene unequal to the old one and forces a reload.
    EXPECT_EQ(after, (LiveScene{before->project, before->assets, 1}));
    EXPECT_EQ(model.liveScene(forest), after);
    // The renderer is made anew for the new folder.
    EXPECT_EQ(harness.manager().slots.at(1).renderersMade, 2);

    EXPECT_TRUE(model.failedLiveScenes->empty());
    EXPECT_TRUE(model.playsLive(river));
    EXPECT_EQ(model.liveScene(river)->assetsGeneration, 1);
    // Forest's still was drawn with the old files, so it must not outlive them.
    EXPECT_TRUE(model.liveStillPixels().empty());

    // Each install is a new generation.
    model.installWEAssets(chosen);
    finish();
    // The same source was installed again, yet the generation goes from 1 to 2: it counts installs
    // and does not compare content.
    EXPECT_EQ(harness.lastPlayback(0).liveScene->assetsGeneration, 2);
}

TEST_F(AppModelWEAssets, AnInstallEndsTheDismissalAndLetsWaitingScenesPlay) {
    writeAssets(chosen);
    auto forest = addScene(harness, "Forest");
    // Set before the model is made, because the dismissal is read from the defaults at that time.
    harness.defaults.set(AppModel::kAssetsBannerDismissedKey, std::string("missing"));
    auto& model = showOnDisplay(forest);
    ASSERT_EQ(harness.lastPlayback(0).liveScene, std::nullopt);
    EXPECT_EQ(model.stillReason(forest), AppModel::StillReason::noAssets);

    model.installWEAssets(chosen);
    finish();

    EXPECT_EQ(model.assetsBannerDismissed.get(), std::nullopt);
    // The stored value has to go as well as the one in the model, or the next launch would read
    // the dismissal again.
    EXPECT_FALSE(harness.defaults.value(AppModel::kAssetsBannerDismissedKey).has_value());
    ASSERT_TRUE(harness.lastPlayback(0).liveScene.has_value());
    EXPECT_EQ(harness.lastPlayback(0).liveScene->assetsGeneration, 1);
    EXPECT_EQ(model.scenesWaitingForAssets(), 0);
}

TEST_F(AppModelWEAssets, TheModelGoingAwayDuringACopyIsNoFault) {
    writeAssets(chosen);
    // The copy is only queued here. The model is destroyed before finish() runs it, so the work
    // must not rely on the model still being there.
    harness.make().installWEAssets(chosen);
    harness.model.reset();
    finish();
    // The copy itself ran to its end; only its report found nobody.
    EXPECT_TRUE(WEAssetsFolder::missing(installed()).empty());
}

TEST_F(AppModelWEAssets, RemovingStopsEveryLiveScene) {
    harness.installAssets();
    auto forest = addScene(harness, "Forest");
    auto& model = showOnDisplay(forest);
    ASSERT_TRUE(harness.lastPlayback(0).liveScene.has_value());

    model.removeWEAssets();
    // Checked before finish(): the scene has to stop with the call itself, without waiting for
    // background work.
    EXPECT_EQ(harness.lastPlayback(0).liveScene, std::nullopt);
    EXPECT_EQ(model.stillReason(forest), AppModel::StillReason::noAssets);
    finish();
}

// ── The banner ──

TEST_F(AppModelWEAssets, ScenesWaitOnlyWhereTheyCouldPlayLive) {
    // Each case changes one condition for the same four items. Where scenes wait the count is 2,
    // Forest and River; the video and the scene without a package are left out.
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
        // A harness for each case keeps its files and settings from leaking into the next, and
        // prepare has to act before the model is made.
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

TEST_F(AppModelWEAssets, AnInstallThenARemovalBringsTheBannerBack) {
    writeAssets(chosen);
    addScene(harness, "Forest");
    auto& model = harness.make();
    // The install also ends this dismissal, which is why the removal at the end can show the
    // banner again.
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
    // The dismissal is tied to the number of import runs at that moment, here 2.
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
        // The files are written before the item is added and reported, so the model finds the
        // package when it looks at the new item.
        harness.library().add(item);
        harness.services.importer->onLibraryChanged();
    };
    // Added by an import that was counted before the dismissal.
    importScene("River");
    EXPECT_FALSE(model.showsAssetsBanner());

    // Run 3 came after the dismissal at 2, so a scene it adds ends the dismissal, whereas River,
    // added while the count was still 2, did not.
    harness.services.importer->runCount = 3;
    importScene("Lake");
    EXPECT_TRUE(model.showsAssetsBanner());
    EXPECT_EQ(model.assetsBannerDismissed.get(), std::nullopt);
    // Forest, River and Lake: a dismissal hides the banner but does not take scenes out of the
    // count.
    EXPECT_EQ(model.scenesWaitingForAssets(), 3);
}

}  // namespace

}  // namespace vorlith
