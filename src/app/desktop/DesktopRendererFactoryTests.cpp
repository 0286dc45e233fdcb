/*
 * Checks which renderer the factory picks for an item's kind, entry, live still and live scene,
 * first without makers and then with makers that record their requests and answer with fakes. A
 * test calls `make`, which builds a `DisplayPlayback` for the factory, and recognises the result
 * by its type or by the fake's name. Background work and timers go to manual workers and a manual
 * loop, where they wait until a fixture's destructor, having torn the renderers down, drains them.
 */
#include "app/desktop/DesktopRendererFactory.h"

#include "app/desktop/FakeRenderer.h"
#include "app/desktop/GIFRenderer.h"
#include "app/desktop/ImageRenderer.h"
#include "app/model/services/FakeVideoVariantStore.h"
#include "platform/image/ImageTestSupport.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

std::string factoryFileText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Members are destroyed from the last to the first, so the references in `made` go before the
// factory, and the factory before the loop and the workers it refers to.
class DesktopRendererFactoryTest : public ::testing::Test {
protected:
    DesktopRendererFactoryTest() {
        display.id = "display-1";
        display.displayID = 1;
        display.frame = Rect{0, 0, 320, 200};
        display.backingScale = 2;
    }
    ~DesktopRendererFactoryTest() override {
        for (auto& renderer : made)
            if (renderer) renderer->tearDown();
        // Workers and loop can feed each other, so passes repeat until one in which neither ran
        // anything. `+` evaluates both sides, where `||` would skip the loop whenever a worker had
        // run. Draining after the teardown also catches work queued while a renderer stops.
        while (workers.runAll() + loop.runUntilIdle() > 0) {
        }
    }

    std::shared_ptr<WallpaperRenderer> make(WallpaperKind kind, LibraryStore::EntryURL entry,
                                            std::optional<std::filesystem::path> liveStill = std::nullopt,
                                            std::optional<LiveScene> liveScene = std::nullopt) {
        return makeWith(factory, kind, std::move(entry), std::move(liveStill), std::move(liveScene));
    }
    // Asks `chosen` for the renderer of an item with a fresh id. The result goes into `made` even
    // when it is null, which is why the destructors test each entry.
    std::shared_ptr<WallpaperRenderer> makeWith(DesktopRendererFactory& chosen, WallpaperKind kind,
                                                LibraryStore::EntryURL entry,
                                                std::optional<std::filesystem::path> liveStill = std::nullopt,
                                                std::optional<LiveScene> liveScene = std::nullopt) {
        DisplayPlayback playback;
        playback.item = WallpaperItem();
        playback.item->id = Uuid::random();
        playback.item->name = "Item";
        playback.item->kind = kind;
        playback.entryURL = std::move(entry);
        playback.display = display;
        playback.liveScene = std::move(liveScene);
        playback.liveStill = std::move(liveStill);
        auto renderer = chosen.makeRenderer(playback);
        made.push_back(renderer);
        return renderer;
    }

    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    testing::TemporaryFolder folder;
    DisplayInfo display;
    DesktopRendererFactory factory{loop, workers};
    std::vector<std::shared_ptr<WallpaperRenderer>> made;
};

// Without makers a video and a web page get null. Three such requests leave two notices, since the
// second video finds its kind already reported.
TEST_F(DesktopRendererFactoryTest, StillAndAnimatedImagesGetTheirRenderersAndOtherKindsNoneLoggedOncePerKind) {
    testing::CaptureLogSink log;
    std::filesystem::path file = folder.write("picture.jpg", factoryFileText(platform::testing::twoColourJpeg(8, 8)));
    EXPECT_NE(dynamic_cast<ImageRenderer*>(make(WallpaperKind::image, file).get()), nullptr);
    // The same JPEG gets a `GIFRenderer` here: the kind decides, not the file's content.
    EXPECT_NE(dynamic_cast<GIFRenderer*>(make(WallpaperKind::gif, file).get()), nullptr);
    EXPECT_EQ(make(WallpaperKind::video, file), nullptr);
    EXPECT_EQ(make(WallpaperKind::video, file), nullptr);
    EXPECT_EQ(make(WallpaperKind::web, std::string("https://example.org/")), nullptr);
    auto notices = log.messages(platform::LogLevel::notice);
    ASSERT_EQ(notices.size(), 2U);
    EXPECT_NE(notices[0].find("video"), std::string::npos);
    EXPECT_NE(notices[1].find("web"), std::string::npos);
}

TEST_F(DesktopRendererFactoryTest, AWholeLiveStillShowsWhateverTheKindAndACutOneIsPassedOver) {
    auto jpeg = platform::testing::twoColourJpeg(16, 9);
    std::filesystem::path whole = folder.write("whole.jpg", factoryFileText(jpeg));
    // A JPEG ends with a two-byte end marker; without it the file counts as cut off, though the
    // picture data before it is there.
    std::filesystem::path cut = folder.write("cut.jpg", factoryFileText({jpeg.begin(), jpeg.end() - 2}));
    std::filesystem::path video = folder.write("clip.mp4", "not played");
    EXPECT_NE(dynamic_cast<ImageRenderer*>(make(WallpaperKind::video, video, whole).get()), nullptr);
    EXPECT_EQ(make(WallpaperKind::video, video, cut), nullptr) << "a video has no renderer of its own yet";
    EXPECT_EQ(make(WallpaperKind::video, video, folder / "missing.jpg"), nullptr);
}

// This factory has no scene maker, so the image item's own picture shows both times. The notice
// about live scenes is remembered apart from those per kind.
TEST_F(DesktopRendererFactoryTest, ALiveSceneShowsItsStillOrItsItemsOwnContentAndIsLoggedOnce) {
    testing::CaptureLogSink log;
    std::filesystem::path file = folder.write("picture.jpg", factoryFileText(platform::testing::twoColourJpeg(8, 8)));
    LiveScene scene{"/items/scene/project.json", "/assets", 1};
    EXPECT_NE(dynamic_cast<ImageRenderer*>(make(WallpaperKind::image, file, std::nullopt, scene).get()), nullptr);
    EXPECT_NE(dynamic_cast<ImageRenderer*>(make(WallpaperKind::image, file, std::nullopt, scene).get()), nullptr);
    EXPECT_EQ(log.messages(platform::LogLevel::notice).size(), 1U);
}

// Both kinds are read from files, so an entry that holds an address gives null and an error in the
// log, one for each request here.
TEST_F(DesktopRendererFactoryTest, AnImageItemWhoseEntryIsAnAddressGetsNoRenderer) {
    testing::CaptureLogSink log;
    EXPECT_EQ(make(WallpaperKind::image, std::string("https://example.org/a.png")), nullptr);
    EXPECT_EQ(make(WallpaperKind::gif, std::string("https://example.org/a.gif")), nullptr);
    EXPECT_EQ(log.messages(platform::LogLevel::error).size(), 2U);
}

// The factory with a maker for every kind that lives in its own subsystem; each maker
// records what it was asked and answers with a fake renderer named after its kind.
class FactoryWithMakersTest : public DesktopRendererFactoryTest {
protected:
    FactoryWithMakersTest() {
        RendererMakers makers;
        makers.video = [this](const VideoRendererRequest& request) {
            videoRequests.push_back(request);
            return keep(std::make_shared<testing::FakeRenderer>("video", log, loop));
        };
        makers.web = [this](const WebRendererRequest& request) {
            webRequests.push_back(request);
            return keep(std::make_shared<testing::FakeWebRenderer>("web", log, loop));
        };
        // The return type is spelled out because the two returns, `nullptr` and a shared pointer,
        // would not deduce to one type.
        makers.scene = [this](const SceneRendererRequest& request) -> std::shared_ptr<WallpaperRenderer> {
            sceneRequests.push_back(request);
            // Noted before the test for a device, so the still is in `owned` whether or not a
            // scene renderer comes back.
            owned.push_back(request.still);
            if (!hasGPU) return nullptr;
            return keep(std::make_shared<testing::FakeSceneRenderer>("scene", log, loop));
        };
        withMakers = std::make_unique<DesktopRendererFactory>(loop, workers, std::move(makers), &variants);
    }
    // Every renderer goes before the factory that made it, as in the wallpaper manager.
    ~FactoryWithMakersTest() override {
        // A renderer found in both `owned` and `made` would be torn down twice, so a test that
        // gets the still back as its result has to empty `owned` itself.
        for (auto& renderer : owned)
            if (renderer) renderer->tearDown();
        for (auto& renderer : made)
            if (renderer) renderer->tearDown();
        // With `made` emptied, the base destructor, which runs afterwards, finds no renderer to
        // tear down a second time.
        made.clear();
        owned.clear();
        // Drained here and not left to the base class: by then the variant store and the factory
        // with makers are destroyed, and queued work could still refer to them.
        while (workers.runAll() + loop.runUntilIdle() > 0) {
        }
    }

    std::shared_ptr<WallpaperRenderer> keep(std::shared_ptr<WallpaperRenderer> renderer) {
        fakes.push_back(renderer);
        return renderer;
    }
    // Hides the base fixture's `make`, which is not virtual, so the tests below reach the factory
    // with makers.
    std::shared_ptr<WallpaperRenderer> make(WallpaperKind kind, LibraryStore::EntryURL entry,
                                            std::optional<std::filesystem::path> liveStill = std::nullopt,
                                            std::optional<LiveScene> liveScene = std::nullopt) {
        return makeWith(*withMakers, kind, std::move(entry), std::move(liveStill), std::move(liveScene));
    }
    // The fakes are tried first and answer with their own name. A null renderer fails each cast,
    // as a `dynamic_cast` of null gives null, and ends as "none".
    std::string nameOf(const std::shared_ptr<WallpaperRenderer>& renderer) {
        if (auto* fake = dynamic_cast<testing::FakeRenderer*>(renderer.get())) return fake->name;
        if (dynamic_cast<ImageRenderer*>(renderer.get())) return "image";
        if (dynamic_cast<GIFRenderer*>(renderer.get())) return "gif";
        return renderer ? "other" : "none";
    }
    // Some tests pass this path without calling the function; it then names no file, which makes
    // the still unusable.
    std::filesystem::path wholeStill() {
        return folder.write("live-still.jpg", factoryFileText(platform::testing::twoColourJpeg(16, 9)));
    }

    std::vector<std::string> log;
    testing::FakeVideoVariantStore variants;
    std::unique_ptr<DesktopRendererFactory> withMakers;
    std::vector<VideoRendererRequest> videoRequests;
    std::vector<WebRendererRequest> webRequests;
    std::vector<SceneRendererRequest> sceneRequests;
    std::vector<std::shared_ptr<WallpaperRenderer>> fakes;
    // The stills handed to the scene maker, torn down with the fixture as a scene renderer would.
    std::vector<std::shared_ptr<WallpaperRenderer>> owned;
    bool hasGPU = true;
    LiveScene scene{"/items/A/scene", "/data/WallpaperEngineAssets", 3};
};

TEST_F(FactoryWithMakersTest, EachKindGetsItsOwnRendererWithoutALiveScene) {
    std::filesystem::path picture =
        folder.write("picture.jpg", factoryFileText(platform::testing::twoColourJpeg(8, 8)));
    struct Case {
        WallpaperKind kind;
        LibraryStore::EntryURL entry;
        const char* renderer;
    };
    const Case cases[] = {
        {WallpaperKind::image, picture, "image"},
        {WallpaperKind::gif, picture, "gif"},
        {WallpaperKind::video, folder / "clip.mp4", "video"},
        {WallpaperKind::web, std::string("https://example.org/page"), "web"},
        {WallpaperKind::web, folder.path(), "web"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(toString(entry.kind));
        // The still's path names no file in each round, so the choice falls through to the kind.
        EXPECT_EQ(nameOf(make(entry.kind, entry.entry, folder / "no-still.jpg")), entry.renderer);
    }
    ASSERT_EQ(webRequests.size(), 2U);
    EXPECT_EQ(webRequests[0].url, LibraryStore::EntryURL(std::string("https://example.org/page")));
    EXPECT_EQ(webRequests[1].url, LibraryStore::EntryURL(folder.path()));
    EXPECT_EQ(webRequests[0].display, display);
    EXPECT_TRUE(sceneRequests.empty());
}

TEST_F(FactoryWithMakersTest, AVideoRendererRetriesAfterTwoTenAndSixtySecondsWithTheVariantStore) {
    auto renderer = make(WallpaperKind::video, folder / "clip.mp4");
    EXPECT_EQ(nameOf(renderer), "video");
    ASSERT_EQ(videoRequests.size(), 1U);
    const auto& request = videoRequests[0];
    EXPECT_EQ(request.url, folder / "clip.mp4");
    EXPECT_EQ(request.display, display);
    EXPECT_EQ(request.variants, &variants);
    using std::chrono::seconds;
    EXPECT_EQ(request.retryDelays, (std::vector<platform::Duration>{seconds(2), seconds(10), seconds(60)}));
}

TEST_F(FactoryWithMakersTest, AWholeLiveStillShowsInsteadOfEveryKindsOwnRenderer) {
    auto still = wholeStill();
    for (WallpaperKind kind : {WallpaperKind::image, WallpaperKind::gif, WallpaperKind::video, WallpaperKind::web}) {
        SCOPED_TRACE(toString(kind));
        // An address is nothing an image or animated item could show, yet these two get an
        // `ImageRenderer` as well: a whole still wins before the entry matters.
        EXPECT_EQ(nameOf(make(kind, std::string("https://example.org/"), still)), "image");
    }
    EXPECT_TRUE(videoRequests.empty());
    EXPECT_TRUE(webRequests.empty());
}

TEST_F(FactoryWithMakersTest, ALiveScenePlaysInTheSceneRendererWithTheLiveStillAsItsStill) {
    auto renderer = make(WallpaperKind::video, folder / "clip.mp4", wholeStill(), scene);
    EXPECT_EQ(nameOf(renderer), "scene");
    ASSERT_EQ(sceneRequests.size(), 1U);
    EXPECT_EQ(sceneRequests[0].scene, scene);
    EXPECT_EQ(sceneRequests[0].display, display);
    EXPECT_EQ(nameOf(sceneRequests[0].still), "image");
    EXPECT_TRUE(videoRequests.empty());
}

TEST_F(FactoryWithMakersTest, ALiveSceneWithoutAUsableStillFallsBackToItsItemsVideo) {
    auto renderer = make(WallpaperKind::video, folder / "clip.mp4", folder / "live-still.jpg", scene);
    EXPECT_EQ(nameOf(renderer), "scene");
    ASSERT_EQ(sceneRequests.size(), 1U);
    // The still's file is missing, so the scene gets as its still what the item would show without
    // a scene: its video.
    EXPECT_EQ(nameOf(sceneRequests[0].still), "video");
    ASSERT_EQ(videoRequests.size(), 1U);
    EXPECT_EQ(videoRequests[0].variants, &variants);
    EXPECT_EQ(videoRequests[0].retryDelays.size(), 3U);
}

TEST_F(FactoryWithMakersTest, MakeStillTestsTheLiveStillAgainEachTime) {
    make(WallpaperKind::video, folder / "clip.mp4", folder / "live-still.jpg", scene);
    ASSERT_EQ(sceneRequests.size(), 1U);
    // `makeStill` makes a new renderer at each call and leaves it to the caller, so the test puts
    // both results in `owned` for the teardown.
    auto makeStill = sceneRequests[0].makeStill;
    auto first = makeStill();
    owned.push_back(first);
    EXPECT_EQ(nameOf(first), "video");
    wholeStill();  // saved by the scene meanwhile
    auto second = makeStill();
    owned.push_back(second);
    // The path is the one given at the start; just the file behind it has changed, so a check made
    // once at the beginning would miss it.
    EXPECT_EQ(nameOf(second), "image");
    EXPECT_NE(first, sceneRequests[0].still) << "a fresh renderer each time";
}

TEST_F(FactoryWithMakersTest, WithoutAGraphicsDeviceALiveSceneShowsItsStill) {
    hasGPU = false;
    auto renderer = make(WallpaperKind::image, folder / "missing.jpg", wholeStill(), scene);
    ASSERT_EQ(sceneRequests.size(), 1U);
    // The still made for the scene is itself returned, not a second renderer. The item's missing
    // picture plays no part, as the live still is whole.
    EXPECT_EQ(renderer, sceneRequests[0].still);
    EXPECT_EQ(nameOf(renderer), "image");
    owned.clear();  // the fixture's `made` tears it down
}

}  // namespace
}  // namespace vorlith
