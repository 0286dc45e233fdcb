#include "app/model/AppModel.h"

#include "app/model/AppModelTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vorlith {
namespace {

using testing::AppModelHarness;
using testing::writeText;
using D = WESceneDifference;

// A model whose engine scan answers per scene folder what the test sets, counting calls;
// scene items carry a package (or loose files) and optionally a project.json.
struct DifferencesHarness : AppModelHarness {
    std::map<std::filesystem::path, std::vector<D>> answers;
    std::map<std::filesystem::path, int> scans;

    DifferencesHarness() {
        Localization::setLanguage(Language::chinese);
        scanSceneDifferences = [this](const std::filesystem::path& project, const std::filesystem::path&) {
            ++scans[project];
            return answers[project];
        };
    }
    std::filesystem::path sceneFolder(const WallpaperItem& item) const {
        return paths.itemDirectory(item.id) / "scene";
    }
    WallpaperItem scene(const std::string& name, std::vector<D> answer, bool package = true) {
        auto item = addItem(name, WallpaperKind::image, true);
        writeText(sceneFolder(item) / (package ? "scene.pkg" : "scene.json"), "PKGV0001");
        answers[sceneFolder(item)] = std::move(answer);
        return item;
    }
    void project(const WallpaperItem& item, const std::string& json) {
        writeText(sceneFolder(item) / "project.json", json);
    }
    int scansOf(const WallpaperItem& item) { return scans[sceneFolder(item)]; }
    // Runs the background scans and their hand-backs until nothing is left.
    void settle() {
        while (workers.runAll() > 0 || loop.runUntilIdle() > 0) {
        }
    }
    const std::vector<D>* known(const WallpaperItem& item) const {
        auto found = model->sceneDifferences->find(item.id);
        return found == model->sceneDifferences->end() ? nullptr : &found->second;
    }
};

TEST(SceneDifferences, AScanFillsTheModelOnceAndTheDiskCacheOutlivesTheRun) {
    DifferencesHarness harness;
    const auto item = harness.scene("Sea", {D::lights, D::media});
    const auto loose = harness.scene("Loose", {D::models}, false);
    auto& model = harness.make();

    int done = 0;
    model.scanKnownDifferences(loose, false, [&] { ++done; });
    EXPECT_EQ(done, 1);  // no package: nothing to wait for
    model.scanKnownDifferences(item, false, [&] { ++done; });
    // A second card asks while the scan runs: it returns at once.
    model.scanKnownDifferences(item, false, [&] { ++done; });
    EXPECT_EQ(done, 2);
    EXPECT_EQ(harness.workers.queued(), 1U);
    harness.settle();
    EXPECT_EQ(done, 3);
    ASSERT_TRUE(harness.known(item));
    EXPECT_EQ(*harness.known(item), (std::vector<D>{D::lights, D::media}));
    EXPECT_EQ(harness.known(loose), nullptr);
    EXPECT_EQ(harness.scansOf(item), 1);
    EXPECT_EQ(harness.scansOf(loose), 0);
    EXPECT_TRUE(std::filesystem::exists(harness.paths.itemDirectory(item.id) / KnownDifferencesCache::kFileName));
    EXPECT_TRUE(model.sceneIssueReport(loose).differences.empty());

    // Known: a later request costs nothing.
    model.scanKnownDifferences(item, false, [&] { ++done; });
    EXPECT_EQ(done, 4);
    EXPECT_EQ(harness.workers.queued(), 0U);

    // The next run reads the disk cache instead of scanning.
    harness.model.reset();
    auto& again = harness.make();
    again.scanKnownDifferences(item, false);
    harness.settle();
    EXPECT_EQ(*harness.known(item), (std::vector<D>{D::lights, D::media}));
    EXPECT_EQ(harness.scansOf(item), 1);
}

TEST(SceneDifferences, RequestsToScanAgainWhileAScanRunsFoldIntoOneRepeat) {
    DifferencesHarness harness;
    const auto first = harness.scene("First", {D::shadows});
    const auto unseen = harness.scene("Unseen", {D::models});
    const auto second = harness.scene("Second", {D::compose});
    auto& model = harness.make();
    model.scanKnownDifferences(first, false);
    model.scanKnownDifferences(second, false);
    harness.settle();

    // New packages, so that the scans below really scan.
    writeText(harness.sceneFolder(first) / "scene.pkg", "PKGV0002 longer");
    writeText(harness.sceneFolder(second) / "scene.pkg", "PKGV0002 longer");
    harness.answers[harness.sceneFolder(first)] = {D::particles};

    // The first is being scanned again when the assets go (twice): the rescan asks again
    // for every scanned item in turn; the first's requests fold into one repeat, which
    // runs after the running scan ends and before `done`.
    int done = 0;
    model.scanKnownDifferences(first, true, [&] { ++done; });
    model.removeWEAssets();
    model.removeWEAssets();
    harness.loop.runUntilIdle();
    EXPECT_EQ(harness.workers.runAll(), 2U);  // the first's running scan; the second's turn
    harness.loop.runUntilIdle();
    EXPECT_EQ(done, 0);
    EXPECT_EQ(*harness.known(first), std::vector<D>{D::particles});
    // One repeat each: the second removal's turn found the second's scan running too.
    EXPECT_EQ(harness.workers.runAll(), 2U);
    harness.settle();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(harness.workers.queued(), 0U);
    EXPECT_EQ(harness.scansOf(first), 2);  // the repeats found the cache of the scans before them
    EXPECT_EQ(harness.scansOf(second), 2);
    EXPECT_EQ(harness.scansOf(unseen), 0);  // never scanned: left for its card
    EXPECT_EQ(harness.known(unseen), nullptr);
}

TEST(SceneDifferences, InstallingTheAssetsScansTheKnownScenesAgain) {
    DifferencesHarness harness;
    const auto item = harness.scene("Sea", {D::lights});
    auto& model = harness.make();
    model.scanKnownDifferences(item, false);
    harness.settle();
    ASSERT_EQ(harness.scansOf(item), 1);

    testing::TemporaryFolder chosen;
    testing::writeAssets(chosen / "assets");
    harness.answers[harness.sceneFolder(item)] = {D::legacyLights};
    model.installWEAssets(chosen.path());
    harness.settle();
    EXPECT_TRUE(std::holds_alternative<WEAssetsState::Ready>(model.weAssets->value));
    EXPECT_EQ(harness.scansOf(item), 2);
    EXPECT_EQ(*harness.known(item), std::vector<D>{D::legacyLights});
}

TEST(SceneDifferences, ADeletedItemsResultIsDropped) {
    DifferencesHarness harness;
    const auto item = harness.scene("Sea", {D::lights});
    harness.scene("Other", {});
    auto& model = harness.make();
    model.scanKnownDifferences(item, false);
    model.deleteItem(item);
    harness.settle();
    EXPECT_FALSE(model.library().item(item.id));
    EXPECT_EQ(harness.known(item), nullptr);
}

TEST(SceneDifferences, AFoundThreeDSceneShowsItsStill) {
    DifferencesHarness harness;
    harness.installAssets();
    harness.connected = {testing::makeDisplay("A", 1, true)};
    const auto item = harness.scene("Hall", {D::perspectiveScene, D::models});
    auto& model = harness.make();
    model.refreshDisplays(false);
    model.apply(item, "A");
    harness.loop.runUntilIdle();
    ASSERT_TRUE(model.playsLive(item));
    ASSERT_TRUE(harness.lastPlayback(0).liveScene);

    model.scanKnownDifferences(item, false);
    harness.settle();
    EXPECT_FALSE(model.playsLive(item));
    EXPECT_EQ(model.stillReason(item), AppModel::StillReason::perspectiveScene);
    EXPECT_FALSE(harness.lastPlayback(0).liveScene);
}

TEST(SceneDifferences, WithoutTheEnginesScanNothingIsScannedOrCached) {
    DifferencesHarness harness;
    harness.scanSceneDifferences = nullptr;
    const auto item = harness.scene("Sea", {D::lights});
    auto& model = harness.make();
    int done = 0;
    model.scanKnownDifferences(item, false, [&] { ++done; });
    harness.settle();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(harness.known(item), nullptr);
    EXPECT_FALSE(std::filesystem::exists(harness.paths.itemDirectory(item.id) / KnownDifferencesCache::kFileName));
}

TEST(SceneDifferences, TheIssueReportTellsTheScenesFacts) {
    DifferencesHarness harness;
    const auto item = harness.scene("Sea", {D::shadows, D::media});
    struct Case {
        const char* name;
        std::string itemName;
        std::optional<std::string> project;
        std::optional<std::string> workshopID;
    };
    const std::vector<Case> cases = {
        {"no project", "123456", std::nullopt, std::nullopt},
        {"untitled, digits in spaces", " 123456 ", R"({"type":"scene"})", "123456"},
        {"blank title", "123456", R"({"type":"scene","title":" \n"})", "123456"},
        {"21 digits", "123456789012345678901", R"({"type":"scene"})", std::nullopt},
        {"a letter", "12345a", R"({"type":"scene"})", std::nullopt},
        {"titled", "123456", R"({"type":"scene","title":"Sea"})", std::nullopt},
        {"its own id", "Sea", R"({"type":"scene","title":"Sea","workshopid":"42"})", "42"},
    };
    std::vector<WallpaperItem> named;
    for (const auto& example : cases) {
        named.push_back(harness.scene(example.itemName, {}));
        if (example.project) harness.project(named.back(), *example.project);
    }
    auto& model = harness.make();
    model.scanKnownDifferences(item, false);
    harness.settle();

    // Music is listed while scenes do not get what plays; the model's list keeps it.
    EXPECT_EQ(model.sceneIssueReport(item).differences,
              (std::vector<std::string>{"阴影和体积光", "正在播放的音乐（设置里关着）"}));
    model.setSceneMedia(true);
    EXPECT_EQ(model.sceneIssueReport(item).differences, std::vector<std::string>{"阴影和体积光"});
    EXPECT_EQ(*harness.known(item), (std::vector<D>{D::shadows, D::media}));

    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index].name);
        EXPECT_EQ(model.sceneIssueReport(named[index]).workshopID, cases[index].workshopID);
    }
}

}  // namespace
}  // namespace vorlith
