/*
 * Exercises how the app model follows the wallpaper library: the item list, cached thumbnails, the
 * assets banner, import summaries, GIF conversion, detection of animated images, and the interface
 * language. A test typically fills an AppModelHarness with items and files, builds the model with
 * make(), then drives it through the fake services, chiefly the importer's onLibraryChanged and
 * finishWEImport. Background work takes two hops that the tests run by hand: harness.workers holds
 * the jobs and harness.loop delivers their results. A test can therefore change the library
 * between the hops and check what becomes of a late result.
 */
#include "app/model/AppModel.h"

#include "app/model/AppModelTestSupport.h"
#include "platform/image/ImageTestSupport.h"
#include "testing/CaptureLogSink.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace vorlith {

namespace {

using testing::AppModelHarness;
using platform::testing::pngChunks;
using platform::testing::tinyFramesGif;

// The iterator pair keeps zero bytes, at which a conversion through a C string would stop.
// addFileItem takes file contents as a string, hence the detour for the WebP bytes.
std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Adds an item whose entry file is `fileName` holding `bytes`; returns its id.
Uuid addFileItem(AppModelHarness& harness, const std::string& name, WallpaperKind kind, const std::string& fileName,
                 const std::string& bytes) {
    auto& item = harness.addItem(name, kind);
    // The item comes with an entry path of its own. That file is deleted before the path is
    // repointed, so the old entry file does not stay beside the new one.
    std::filesystem::remove(harness.paths.itemDirectory(item.id) / *item.entryPath);
    // addItem returns a reference, so this edits the harness's own record. Call the helper before
    // make() or writeLibrary().
    item.entryPath = fileName;
    // Binary mode keeps the image bytes untranslated, and the temporary stream closes at the end
    // of the statement, so the file is complete before anything reads it.
    std::ofstream(harness.paths.itemDirectory(item.id) / fileName, std::ios::binary) << bytes;
    return item.id;
}

// A scene item with its package on disk: a live scene that needs the assets.
Uuid addLiveScene(AppModelHarness& harness, const std::string& name) {
    auto id = harness.addItem(name, WallpaperKind::image, true).id;
    auto scene = harness.paths.itemDirectory(id) / "scene";
    std::filesystem::create_directories(scene);
    // A stub is enough: the banner tests depend on the package being there, not on its being
    // playable.
    std::ofstream(scene / "scene.pkg") << "PKGV0001";
    return id;
}

// A scene item added to the store while the model runs, as an import does.
Uuid importLiveScene(AppModelHarness& harness, const std::string& name) {
    // Built by hand instead of with harness.addItem, because the item goes straight into the store
    // of a model that already runs. Callers follow up with the importer's onLibraryChanged.
    WallpaperItem item;
    item.id = Uuid::random();
    item.name = name;
    item.kind = WallpaperKind::image;
    item.entryPath = "preview.jpg";
    item.staticScene = true;
    auto folder = harness.paths.itemDirectory(item.id);
    std::filesystem::create_directories(folder / "scene");
    std::ofstream(folder / "preview.jpg") << "x";
    // staticScene alone is not enough to bring the banner back; the package must exist under
    // scene/ as well. The banner case without a package relies on that difference.
    std::ofstream(folder / "scene" / "scene.pkg") << "PKGV0001";
    harness.library().add(item);
    return item.id;
}

// Keeps the order, so one comparison checks both which items are there and how they are sorted.
std::vector<Uuid> ids(const std::vector<WallpaperItem>& items) {
    std::vector<Uuid> result;
    for (const auto& item : items) result.push_back(item.id);
    return result;
}

// The pixels do not matter, since the test only asks whether the cache still holds an entry for an
// id.
ThumbnailCache::Image thumbnail() {
    return std::make_shared<const platform::RgbaImage>(*platform::RgbaImage::create(2, 2));
}

// A delivered result may queue more work, so one pass over each queue is not enough. The short
// circuit drains the loop only when the workers had nothing to run. With one job and one delivery
// the passes are: workers 1; workers 0, loop 1; workers 0, loop 0, which ends it.
void finishBackgroundWork(AppModelHarness& harness) {
    while (harness.workers.runAll() > 0 || harness.loop.runUntilIdle() > 0) {
    }
}

// ── Refresh ──

TEST(AppModelLibrary, ItemsShowTheStoreNewestFirstAfterEachLibraryChange) {
    AppModelHarness harness;
    auto a = harness.addItem("a").id;
    auto b = harness.addItem("b").id;
    auto& model = harness.make();
    EXPECT_EQ(ids(model.items.get()), (std::vector<Uuid>{b, a}));

    auto c = importLiveScene(harness, "c");
    // The store already holds c at this point; the callback is what has the model read it again.
    harness.services.importer->onLibraryChanged();
    EXPECT_EQ(ids(model.items.get()), (std::vector<Uuid>{c, b, a}));
}

// Three items start alike, each with a cached image, and meet three fates: removed from the store,
// stripped of hasThumbnail, or left alone. Only the last may keep its image after the refresh.
TEST(AppModelLibrary, ARefreshDropsTheThumbnailsOfItemsThatWentOrLostTheirs) {
    AppModelHarness harness;
    auto removed = harness.addItem("removed").id;
    harness.libraryItems.back().hasThumbnail = true;
    auto lost = harness.addItem("lost").id;
    harness.libraryItems.back().hasThumbnail = true;
    auto kept = harness.addItem("kept").id;
    harness.libraryItems.back().hasThumbnail = true;
    auto& model = harness.make();
    for (const auto& id : {removed, lost, kept}) model.thumbnails().insert(id, thumbnail());

    auto& library = harness.library();
    library.remove(removed);
    // This is a copy, so the edit reaches the store only through update() below.
    auto changed = *library.item(lost);
    changed.hasThumbnail = false;
    library.update(changed);
    harness.services.importer->onLibraryChanged();

    EXPECT_FALSE(model.thumbnails().contains(removed));
    EXPECT_FALSE(model.thumbnails().contains(lost));
    EXPECT_TRUE(model.thumbnails().contains(kept));
    // Losing a thumbnail costs an item its cached image, not its place in the list.
    EXPECT_EQ(ids(model.items.get()), (std::vector<Uuid>{kept, lost}));
}

// ── The assets banner ──

struct BannerHarness {
    AppModelHarness harness;
    Uuid existing;

    // The order matters. The dismissal and the existing scene are in place before make(), so the
    // model starts out dismissed and already knows that scene. prepare runs last before make(), so
    // the settings, assets and capabilities it changes are there when the model is built.
    explicit BannerHarness(const std::function<void(AppModelHarness&)>& prepare = {}) {
        harness.defaults.set(AppModel::kAssetsBannerDismissedKey, std::string("missing"));
        existing = addLiveScene(harness, "existing");
        if (prepare) prepare(harness);
        harness.make();
    }
    bool dismissed() const { return harness.model->assetsBannerDismissed->has_value(); }
    // Looks at the saved value where dismissed() looks at the one in memory. The two must change
    // together, or a banner that came back now would be dismissed again at the next launch.
    bool dismissalStored() const { return harness.defaults.value(AppModel::kAssetsBannerDismissedKey).has_value(); }
};

TEST(AppModelLibrary, ANewSceneWaitingForTheAssetsBringsTheDismissedBannerBack) {
    BannerHarness banner;
    auto& model = *banner.harness.model;
    // Scenes that were there at launch are not new.
    EXPECT_TRUE(banner.dismissed());
    EXPECT_TRUE(banner.dismissalStored());

    importLiveScene(banner.harness, "new");
    // The new scene is noticed on this callback, and the dismissal is then cleared in the model
    // and in the defaults alike.
    banner.harness.services.importer->onLibraryChanged();
    EXPECT_FALSE(banner.dismissed());
    EXPECT_FALSE(banner.dismissalStored());
    EXPECT_FALSE(model.assetsBannerDismissed.get());
}

// A plain BannerHarness plus an imported scene meets the conditions for the banner's return, as
// the test above shows. The cases that stay dismissed each take one condition away, while the
// first case moves the run count on and must still bring the banner back.
TEST(AppModelLibrary, TheBannerStaysDismissedUnlessAllItsConditionsHold) {
    struct Case {
        const char* name;
        // Runs before the model is built; an empty function leaves the harness as it is.
        std::function<void(AppModelHarness&)> prepare;
        // Runs on the finished model, just before the library callback.
        std::function<void(AppModelHarness&)> change;
        bool comesBack;
    };
    const auto importScene = [](AppModelHarness& harness) { importLiveScene(harness, "new"); };
    const std::vector<Case> cases = {
        {"an import ran since the dismissal",
         {},
         [&](AppModelHarness& harness) {
             // The dismissal is made at run count 2 and the scene arrives at 3, so an import has
             // run in between and the banner may return.
             harness.services.importer->runCount = 2;
             harness.model->dismissAssetsBanner();
             harness.services.importer->runCount = 3;
             importScene(harness);
         },
         true},
        {"no import ran since the dismissal",
         {},
         [&](AppModelHarness& harness) {
             // The count is 2 at the dismissal and still 2 when the scene arrives, so the banner
             // stays away although the scene is new. The dismissal that BannerHarness stores
             // before launch is not held back this way: the test above brings the banner back
             // without touching runCount.
             harness.services.importer->runCount = 2;
             harness.model->dismissAssetsBanner();
             importScene(harness);
         },
         false},
        {"a rename brings nothing new",
         {},
         [](AppModelHarness& harness) {
             auto& library = harness.library();
             // The only item here is the scene that was there at launch. It still waits for the
             // assets, but its id was known before, so the update does not count as an arrival.
             auto item = library.items().front();
             item.name = "renamed";
             library.update(item);
         },
         false},
        {"the assets are installed", [](AppModelHarness& harness) { harness.installAssets(); }, importScene, false},
        {"live scenes are off",
         [](AppModelHarness& harness) {
             AppSettings settings;
             settings.playScenesLive = false;
             harness.writeSettings(settings);
         },
         importScene, false},
        {"no graphics device", [](AppModelHarness& harness) { harness.capabilities.sceneGPU = false; }, importScene,
         false},
        {"the new item has no package",
         {},
         [](AppModelHarness& harness) {
             WallpaperItem item;
             item.id = Uuid::random();
             item.name = "picture";
             item.entryPath = "picture.png";
             // The scene flag is set, yet no scene folder is written, which leaves the missing
             // package as the reason for the refusal.
             item.staticScene = true;
             std::filesystem::create_directories(harness.paths.itemDirectory(item.id));
             std::ofstream(harness.paths.itemDirectory(item.id) / "picture.png") << "x";
             harness.library().add(item);
         },
         false},
        {"the new item is a video",
         {},
         [](AppModelHarness& harness) {
             WallpaperItem item;
             item.id = Uuid::random();
             item.name = "video";
             // Flag and package are both present below, so the kind alone keeps this item from
             // counting as a live scene.
             item.kind = WallpaperKind::video;
             item.entryPath = "video.mp4";
             item.staticScene = true;
             auto folder = harness.paths.itemDirectory(item.id);
             std::filesystem::create_directories(folder / "scene");
             std::ofstream(folder / "video.mp4") << "x";
             std::ofstream(folder / "scene" / "scene.pkg") << "x";
             harness.library().add(item);
         },
         false},
    };
    for (const auto& testCase : cases) {
        // Each case gets a harness of its own, because a banner brought back by one would stay
        // back for the next.
        BannerHarness banner(testCase.prepare);
        testCase.change(banner.harness);
        banner.harness.services.importer->onLibraryChanged();
        EXPECT_EQ(!banner.dismissed(), testCase.comesBack) << testCase.name;
        EXPECT_EQ(!banner.dismissalStored(), testCase.comesBack) << testCase.name;
    }
}

// ── Import summary ──

std::vector<std::string> lines(const std::string& message) {
    // Splits at every line break and keeps empty pieces: "a\nb" gives "a" and "b", and an empty
    // message gives one empty line, not none.
    std::vector<std::string> result;
    std::size_t start = 0;
    while (true) {
        auto end = message.find('\n', start);
        // On the last line end is npos, so the length comes out far larger than what is left, and
        // substr cuts it to the end of the message.
        result.push_back(message.substr(start, end - start));
        if (end == std::string::npos) return result;
        start = end + 1;
    }
}

WEImportSummary summaryWithSkipped(std::size_t count) {
    WEImportSummary summary{"Workshop", 3, {}};
    // Counting from 1 makes the names match the numbered lines that the tests expect.
    for (std::size_t index = 1; index <= count; ++index) {
        summary.skipped.push_back({"项目 " + std::to_string(index), "缺少文件"});
    }
    return summary;
}

TEST(AppModelLibrary, TheImportSummaryListsTenSkippedEntriesAndCountsTheRest) {
    AppModelHarness harness;
    // The expected texts are Chinese, so the language has to be set before the summary is put into
    // words.
    Localization::setLanguage(Language::chinese);
    auto& model = harness.make();

    harness.services.importer->finishWEImport(summaryWithSkipped(12));
    EXPECT_TRUE(model.alerts().empty()) << "shown on the next turn of the main loop";
    harness.loop.runUntilIdle();
    ASSERT_EQ(model.alerts().size(), 1U);
    const auto& alert = model.alerts().front();
    EXPECT_EQ(alert.title, "「Workshop」已导入 3 个壁纸");
    EXPECT_TRUE(alert.buttons.empty());
    std::vector<std::string> expected = {"跳过了以下项目："};
    for (int index = 1; index <= 10; ++index) expected.push_back("项目 " + std::to_string(index) + "：缺少文件");
    // The closing line gives the total of 12, not the 2 entries left out.
    expected.push_back("等 12 个");
    EXPECT_EQ(lines(alert.message), expected);
}

// Walks the limits of the list. No skipped entry gives an empty message; 1 gives the heading and
// one entry, so 2 lines; 10 give 1 + 10 = 11 lines without a count; 11 give the heading, ten
// entries and the count, so 12 lines.
TEST(AppModelLibrary, TheImportSummaryMessageFollowsTheNumberSkipped) {
    struct Case {
        std::size_t skipped;
        std::size_t lineCount;  // 0: an empty message
        bool counted;
    };
    for (const Case& testCase : {Case{0, 0, false}, Case{1, 2, false}, Case{10, 11, false}, Case{11, 12, true}}) {
        AppModelHarness harness;
        Localization::setLanguage(Language::chinese);
        auto& model = harness.make();
        harness.services.importer->finishWEImport(summaryWithSkipped(testCase.skipped));
        harness.loop.runUntilIdle();
        const auto& message = model.alerts().at(0).message;
        // Checked apart from the rest, because lines() would report one line for an empty message.
        if (testCase.lineCount == 0) {
            EXPECT_EQ(message, "");
            continue;
        }
        auto got = lines(message);
        EXPECT_EQ(got.size(), testCase.lineCount) << testCase.skipped;
        // Compares two truths, so it also fails when a count turns up where none belongs, as with
        // exactly 10 skipped.
        EXPECT_EQ(got.back() == "等 " + std::to_string(testCase.skipped) + " 个", testCase.counted) << testCase.skipped;
    }
}

// Workshop and item names are free text and may hold format marks. They must come out unchanged: a
// second pass through a formatter would turn "%%" into "%" and look for arguments for "%@" and
// "%lld".
TEST(AppModelLibrary, NamesInTheImportSummaryAreNeverReadAsFormats) {
    AppModelHarness harness;
    // With this on, alerts reach the presenter and are read from there; the tests without it read
    // them from model.alerts().
    harness.showsAlerts = true;
    harness.make();
    Localization::setLanguage(Language::english);
    harness.services.importer->finishWEImport(WEImportSummary{"%@ %lld %%", 2, {{"a%@b", "%lld%1$@"}}});
    harness.loop.runUntilIdle();
    ASSERT_EQ(harness.presenter.shown.size(), 1U);
    EXPECT_EQ(harness.presenter.shown[0].title, "Imported 2 wallpapers from “%@ %lld %%”");
    EXPECT_EQ(harness.presenter.shown[0].message, "Skipped the following items:\na%@b: %lld%1$@");
}

TEST(AppModelLibrary, AFinishedWorkshopBatchShowsItsSummary) {
    AppModelHarness harness;
    Localization::setLanguage(Language::chinese);
    auto& model = harness.make();
    harness.services.importer->finishWEImport(WEImportSummary{"Workshop", 1, {}});
    harness.loop.runUntilIdle();
    ASSERT_EQ(model.alerts().size(), 1U);
    // Comparing the whole alert also pins the empty message and the lack of buttons.
    EXPECT_EQ(model.alerts()[0], (Alert{"「Workshop」已导入 1 个壁纸", "", {}}));
}

// ── Conversion of animated images ──

TEST(AppModelLibrary, ALargeGIFIsOfferedTheConversionOnceItsMeasurementLands) {
    AppModelHarness harness;
    // Declares 5000 by 4000 pixels, 20 million in all, with 2 frames.
    auto large = addFileItem(harness, "large", WallpaperKind::gif, "large.gif", tinyFramesGif(5000, 4000, 2));
    auto& model = harness.make();
    int notifications = 0;
    auto token = model.largeGIFs.observe([&](const auto&) { ++notifications; });
    const auto item = *model.library().item(large);

    // The first question queues the measurement and answers no for the time being. The second
    // finds that one under way and must not queue another.
    EXPECT_FALSE(model.canConvertToVideo(item));
    EXPECT_FALSE(model.canConvertToVideo(item));
    EXPECT_EQ(harness.workers.queued(), 1U) << "one measurement at a time per item";
    finishBackgroundWork(harness);
    // One notification for the landed result tells observers that the question can be asked again.
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(model.largeGIFs.get(), (std::map<Uuid, bool>{{large, true}}));
    EXPECT_TRUE(model.canConvertToVideo(item));
    // The yes above came from largeGIFs, without another job.
    EXPECT_EQ(harness.workers.queued(), 0U);

    // Not while the item is being converted.
    harness.services.importer->converting.insert(large);
    // A conversion under way outweighs the stored measurement, which still says large.
    EXPECT_FALSE(model.canConvertToVideo(item));
}

// Four reasons for a no: a single frame, an unreadable file, an item that is not of the GIF kind,
// and a conversion under way. The last two are settled without reading the file, so only two jobs
// are queued.
TEST(AppModelLibrary, OnlyGIFItemsWithAFileThatIsLargeAreOffered) {
    AppModelHarness harness;
    auto still = addFileItem(harness, "still", WallpaperKind::gif, "still.gif", tinyFramesGif(5000, 4000, 1));
    auto broken = addFileItem(harness, "broken", WallpaperKind::gif, "broken.gif", "GIF89a");
    auto image = addFileItem(harness, "image", WallpaperKind::image, "large.gif", tinyFramesGif(5000, 4000, 2));
    auto converting = addFileItem(harness, "converting", WallpaperKind::gif, "c.gif", tinyFramesGif(5000, 4000, 2));
    auto& model = harness.make();
    harness.services.importer->converting.insert(converting);

    for (const auto& id : {still, broken, image, converting})
        EXPECT_FALSE(model.canConvertToVideo(*model.library().item(id)));
    EXPECT_EQ(harness.workers.queued(), 2U) << "the still and the broken GIF are measured";
    finishBackgroundWork(harness);
    // The broken file is recorded as not large, just like the still one, so later questions are
    // answered without reading it again.
    EXPECT_EQ(model.largeGIFs.get(), (std::map<Uuid, bool>{{still, false}, {broken, false}}));
    for (const auto& id : {still, broken, image, converting})
        EXPECT_FALSE(model.canConvertToVideo(*model.library().item(id)));
    EXPECT_EQ(harness.workers.queued(), 0U) << "each is measured once per run";

    // An entry path that leads out of the item's folder is no file to measure.
    auto escaping = *model.library().item(still);
    // A new id, so the result recorded for the still GIF cannot answer for this copy.
    escaping.id = Uuid::random();
    // The path does lead to an existing file, in the folder of the other item. The refusal
    // therefore comes from leaving the item's own folder, not from a file that is absent.
    escaping.entryPath = "../" + still.toString() + "/still.gif";
    EXPECT_FALSE(model.canConvertToVideo(escaping));
    EXPECT_EQ(harness.workers.queued(), 0U);
}

TEST(AppModelLibrary, AMeasurementOfAnItemThatLeftMeanwhileIsDropped) {
    AppModelHarness harness;
    auto large = addFileItem(harness, "large", WallpaperKind::gif, "large.gif", tinyFramesGif(5000, 4000, 2));
    auto& model = harness.make();
    EXPECT_FALSE(model.canConvertToVideo(*model.library().item(large)));
    // The job is already queued, so its result arrives after the refresh that saw the item go.
    // Storing it would leave an entry that belongs to no item.
    harness.library().remove(large);
    harness.services.importer->onLibraryChanged();
    finishBackgroundWork(harness);
    EXPECT_TRUE(model.largeGIFs->empty());
}

TEST(AppModelLibrary, AGIFConvertedToVideoLosesItsMeasurement) {
    AppModelHarness harness;
    auto large = addFileItem(harness, "large", WallpaperKind::gif, "large.gif", tinyFramesGif(5000, 4000, 2));
    auto small = addFileItem(harness, "small", WallpaperKind::gif, "small.gif", tinyFramesGif(10, 10, 2));
    auto& model = harness.make();
    // The answer is ignored; the call is made for the measurement it queues.
    for (const auto& id : {large, small}) (void)model.canConvertToVideo(*model.library().item(id));
    finishBackgroundWork(harness);
    ASSERT_EQ(model.largeGIFs->size(), 2U);
    int notifications = 0;
    // Observing starts after both measurements have landed, so the counter sees only what the
    // refreshes below change.
    auto token = model.largeGIFs.observe([&](const auto&) { ++notifications; });

    // A refresh that keeps every GIF item leaves the measurements alone.
    auto& library = harness.library();
    auto renamed = *library.item(small);
    renamed.name = "renamed";
    library.update(renamed);
    harness.services.importer->onLibraryChanged();
    // With nothing to drop, the refresh must not notify anyone.
    EXPECT_EQ(notifications, 0);

    auto converted = *library.item(large);
    converted.kind = WallpaperKind::video;
    converted.entryPath = "large.gif";  // the file is still there; only the kind counts
    library.update(converted);
    harness.services.importer->onLibraryChanged();
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(model.largeGIFs.get(), (std::map<Uuid, bool>{{small, false}}));
}

// A model with one GIF item and a presenter for its alerts. The item is added before make(), so it
// is in the library the model starts with.
struct ConversionHarness {
    AppModelHarness harness;
    Uuid id;

    ConversionHarness() {
        harness.showsAlerts = true;
        // The prompt does not hang on the measurement: a GIF of 4 by 4 pixels brings it up as
        // well.
        id = addFileItem(harness, "动图", WallpaperKind::gif, "a.gif", tinyFramesGif(4, 4, 2));
        Localization::setLanguage(Language::chinese);
        harness.make();
    }
    AppModel& model() { return *harness.model; }
    // convertToVideo only sets the prompt going. Running the loop shows it and handles the answer,
    // so the importer's list is final when this returns.
    void ask() {
        model().convertToVideo(*model().library().item(id));
        harness.loop.runUntilIdle();
    }
};

TEST(AppModelLibrary, TheConversionIsQueuedOnlyAfterTheUserConfirms) {
    ConversionHarness confirmed;
    confirmed.ask();
    ASSERT_EQ(confirmed.harness.presenter.shown.size(), 1U);
    EXPECT_EQ(confirmed.harness.presenter.shown[0],
              (Alert{"把「动图」转换为视频？",
                     "转换后播放更省电，画面不变；壁纸库里的动图文件会被视频替换。",
                     {"转换", "取消"}}));
    // No answer was scripted, and the presenter then confirms; the declined half below has to
    // script its no.
    EXPECT_EQ(confirmed.harness.services.importer->converted, std::vector<Uuid>{confirmed.id});

    ConversionHarness declined;
    declined.harness.presenter.answers = {false};
    declined.ask();
    EXPECT_EQ(declined.harness.presenter.shown.size(), 1U);
    EXPECT_TRUE(declined.harness.services.importer->converted.empty());
}

// The time between question and answer belongs to the user, and the library can change in it. The
// copy passed to convertToVideo may be out of date by then, so the confirmed conversion has to go
// by the item as the store has it now.
TEST(AppModelLibrary, TheConversionIsDroppedWhenTheItemChangedWhileThePromptWasUp) {
    struct Case {
        const char* name;
        std::function<void(LibraryStore&, const Uuid&)> change;
    };
    const std::vector<Case> cases = {
        {"deleted", [](LibraryStore& library, const Uuid& id) { library.remove(id); }},
        {"already a video",
         [](LibraryStore& library, const Uuid& id) {
             auto item = *library.item(id);
             item.kind = WallpaperKind::video;
             library.update(item);
         }},
    };
    for (const auto& testCase : cases) {
        ConversionHarness conversion;
        // Runs while the prompt is up, before its answer. The answer itself is still yes, so only
        // the changed item can stop the conversion.
        conversion.harness.presenter.whilePresenting = [&](const Alert&) {
            testCase.change(conversion.harness.library(), conversion.id);
        };
        conversion.ask();
        EXPECT_EQ(conversion.harness.presenter.shown.size(), 1U) << testCase.name;
        EXPECT_TRUE(conversion.harness.services.importer->converted.empty()) << testCase.name;
    }
}

// showsAlerts stays off, so the alert waits in the model with nobody to answer it. Silence must
// not pass for consent, because the conversion replaces the user's file.
TEST(AppModelLibrary, WithoutAnAlertPanelTheConversionPromptCountsAsDeclined) {
    AppModelHarness harness;
    auto id = addFileItem(harness, "g", WallpaperKind::gif, "g.gif", tinyFramesGif(4, 4, 2));
    auto& model = harness.make();
    model.convertToVideo(*model.library().item(id));
    harness.loop.runUntilIdle();
    EXPECT_EQ(model.alerts().size(), 1U);
    EXPECT_TRUE(harness.services.importer->converted.empty());
}

// ── Detection of animated images ──

struct DetectionCase {
    AppModelHarness harness;
    Uuid animatedPNG, animatedWebP, stillPNG, gifAsImage, animatedVideo;

    // Sets up one item for each way an image can be filed. Only the animated PNG and WebP filed as
    // images are to change; the still PNG, the GIF file filed as an image and the animated PNG
    // filed as a video must keep their kinds.
    DetectionCase() {
        // The capital extension checks that the file type is recognized whatever the case of its
        // letters.
        animatedPNG = addFileItem(harness, "apng", WallpaperKind::image, "a.PNG", pngChunks(4, 4, 2));
        animatedWebP =
            addFileItem(harness, "webp", WallpaperKind::image, "w.webp",
                        text(platform::testing::makeAnimatedWebP(2, 2, std::vector<platform::testing::WebPFrame>(2))));
        stillPNG = addFileItem(harness, "still", WallpaperKind::image, "s.png", pngChunks(4, 4, 0));
        // Animated too, with 3 frames, but detection leaves GIF files that are filed as images
        // alone.
        gifAsImage = addFileItem(harness, "gif", WallpaperKind::image, "g.gif", tinyFramesGif(4, 4, 3));
        animatedVideo = addFileItem(harness, "video", WallpaperKind::video, "v.png", pngChunks(4, 4, 3));
        // The tests open stores of their own on these paths, so the items must be on disk before
        // any model exists.
        harness.writeLibrary();
    }
    // Reads through a fresh store, so a change made only in memory does not show. The id must be
    // in the saved library, as the result is dereferenced unchecked.
    WallpaperKind kindOnDisk(const Uuid& id) {
        LibraryStore reread(harness.paths);
        reread.load();
        return reread.item(id)->kind;
    }
};

TEST(AppModelLibrary, DetectionTurnsAnimatedPNGAndWebPImagesIntoGIFItems) {
    DetectionCase detection;
    LibraryStore library(detection.harness.paths);
    library.load();
    // Stands in for the model as the owner of the callback. It has to live until the loop has
    // delivered the result.
    platform::LifetimeToken owner;
    std::vector<std::optional<bool>> results;
    auto run = [&] {
        AppModel::detectAnimatedImages(
            library, detection.harness.workers, detection.harness.loop, owner.watch(),
            [&](platform::BackgroundResult<bool>& changed) { results.push_back(changed.value()); });
    };
    run();
    // One job covers the whole library, however many files it has to read.
    EXPECT_EQ(detection.harness.workers.queued(), 1U);
    EXPECT_TRUE(results.empty());
    detection.harness.workers.runAll();
    detection.harness.loop.runUntilIdle();
    EXPECT_EQ(results, std::vector<std::optional<bool>>{true});

    const std::pair<Uuid, WallpaperKind> expected[] = {
        {detection.animatedPNG, WallpaperKind::gif},     {detection.animatedWebP, WallpaperKind::gif},
        {detection.stillPNG, WallpaperKind::image},      {detection.gifAsImage, WallpaperKind::image},
        {detection.animatedVideo, WallpaperKind::video},
    };
    // Checks memory and disk, since a kind changed in only one of them would differ after the next
    // launch.
    for (const auto& [id, kind] : expected) {
        EXPECT_EQ(library.item(id)->kind, kind);
        EXPECT_EQ(detection.kindOnDisk(id), kind);
    }

    // Nothing is left to change the second time.
    run();
    detection.harness.workers.runAll();
    detection.harness.loop.runUntilIdle();
    // True reports that kinds were changed, false that the pass changed nothing. The two entries
    // also show one report for each run.
    EXPECT_EQ(results, (std::vector<std::optional<bool>>{true, false}));
}

TEST(AppModelLibrary, DetectionLeavesItemsThatLeftOrChangedWhileTheFilesWereRead) {
    DetectionCase detection;
    LibraryStore library(detection.harness.paths);
    library.load();
    platform::LifetimeToken owner;
    std::optional<bool> result;
    AppModel::detectAnimatedImages(library, detection.harness.workers, detection.harness.loop, owner.watch(),
                                   [&](platform::BackgroundResult<bool>& changed) { result = changed.value(); });
    // Both changes fall between queuing the job and delivering its result. The result must be
    // checked against the library of that moment, or it would bring back a deleted item or
    // overwrite the newer kind.
    library.remove(detection.animatedPNG);
    auto webp = *library.item(detection.animatedWebP);
    webp.kind = WallpaperKind::video;
    library.update(webp);
    detection.harness.workers.runAll();
    detection.harness.loop.runUntilIdle();
    // An unset optional would fail here as well, so this shows both that the callback ran and that
    // it reported no change.
    EXPECT_EQ(result, false);
    EXPECT_FALSE(library.item(detection.animatedPNG));
    EXPECT_EQ(library.item(detection.animatedWebP)->kind, WallpaperKind::video);
}

TEST(AppModelLibrary, AFailedSaveOfTheDetectedKindsReachesTheCallerAndChangesNothing) {
    DetectionCase detection;
    LibraryStore library(detection.harness.paths);
    library.load();
    platform::LifetimeToken owner;
    std::exception_ptr error;
    AppModel::detectAnimatedImages(library, detection.harness.workers, detection.harness.loop, owner.watch(),
                                   [&](platform::BackgroundResult<bool>& changed) { error = changed.error(); });
    // Reading ends here, while saving waits for the loop. What happens to library.json between the
    // two reaches the save alone.
    detection.harness.workers.runAll();
    // A folder where library.json was: the store's write cannot replace it.
    std::filesystem::remove(detection.harness.paths.libraryFile());
    std::filesystem::create_directories(detection.harness.paths.libraryFile());
    detection.harness.loop.runUntilIdle();
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), Error);
    // The kind in memory must not run ahead of a save that failed.
    EXPECT_EQ(library.item(detection.animatedPNG)->kind, WallpaperKind::image);
}

TEST(AppModelLibrary, DetectionForAnOwnerThatIsGoneDoesNothing) {
    DetectionCase detection;
    LibraryStore library(detection.harness.paths);
    library.load();
    // Held in an optional so that the token can be ended while the job is still queued, as when a
    // model is destroyed early.
    std::optional<platform::LifetimeToken> owner(std::in_place);
    bool called = false;
    AppModel::detectAnimatedImages(library, detection.harness.workers, detection.harness.loop, owner->watch(),
                                   [&](platform::BackgroundResult<bool>&) { called = true; });
    owner.reset();
    detection.harness.workers.runAll();
    detection.harness.loop.runUntilIdle();
    EXPECT_FALSE(called);
    EXPECT_EQ(library.item(detection.animatedPNG)->kind, WallpaperKind::image);
}

// Runs the same detection through start(), once with a save that works and once with one that
// fails. Each half has its own scope and harness, so the broken library file of the second cannot
// touch the first.
TEST(AppModelLibrary, TheStartUpDetectionRefreshesTheItemsOrLogsAFailedSave) {
    {
        DetectionCase detection;
        auto& model = detection.harness.make();
        model.start();
        finishBackgroundWork(detection.harness);
        const auto& items = model.items.get();
        auto found = std::find_if(items.begin(), items.end(),
                                  [&](const WallpaperItem& item) { return item.id == detection.animatedPNG; });
        ASSERT_NE(found, items.end());
        EXPECT_EQ(found->kind, WallpaperKind::gif);
    }
    {
        DetectionCase detection;
        testing::CaptureLogSink log;
        auto& model = detection.harness.make();
        // A copy, taken before the start, so that the comparison at the end is not of the list
        // with itself.
        auto before = model.items.get();
        model.start();
        detection.harness.workers.runAll();
        std::filesystem::remove(detection.harness.paths.libraryFile());
        std::filesystem::create_directories(detection.harness.paths.libraryFile());
        detection.harness.loop.runUntilIdle();
        // Only the fixed beginning is checked; the error's own text follows it.
        EXPECT_TRUE(log.contains("Could not save the animated images' kind: "));
        EXPECT_EQ(model.items.get(), before);
    }
}

// ── Interface language ──

TEST(AppModelLanguage, TheModelStartsWithTheSavedLanguage) {
    for (auto language : AppLanguage::allCases) {
        AppModelHarness harness;
        // Saved before make(), as the model takes up the stored choice when it is built.
        AppLanguage(language).save(harness.defaults);
        EXPECT_EQ(harness.make().language.get(), language);
    }
}

// The saved choice is the source and syncLanguage copies it into the model. Observers hear of real
// changes only: of four syncs, the one to English and the one back to the system language notify,
// so the count ends at 2.
TEST(AppModelLanguage, SyncingFollowsAChoiceSavedMeanwhile) {
    AppModelHarness harness;
    auto& model = harness.make();
    int notifications = 0;
    auto token = model.language.observe([&](const auto&) { ++notifications; });
    model.syncLanguage();
    EXPECT_EQ(model.language.get(), AppLanguage::system);
    EXPECT_EQ(notifications, 0);

    AppLanguage(AppLanguage::english).save(harness.defaults);
    model.syncLanguage();
    EXPECT_EQ(model.language.get(), AppLanguage::english);
    model.syncLanguage();
    EXPECT_EQ(notifications, 1);
    // Without a stored choice the model falls back to the system language.
    harness.defaults.remove(AppLanguage::key);
    model.syncLanguage();
    EXPECT_EQ(model.language.get(), AppLanguage::system);
    EXPECT_EQ(notifications, 2);
}

}  // namespace
}  // namespace vorlith
