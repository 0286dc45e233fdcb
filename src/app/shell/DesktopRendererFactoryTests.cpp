/*
 * Asks the factory for renderers of different items and checks the type of what comes back, or
 * that nothing does, together with what was logged. The fixture's make() builds the playback for
 * one display and keeps the renderer, and the destructor tears the renderers down and drains the
 * background work. The pictures are small generated JPEG files, and no case needs a real video or
 * web page.
 */
#include "app/shell/DesktopRendererFactory.h"

#include "app/desktop/GIFRenderer.h"
#include "app/desktop/ImageRenderer.h"
#include "app/desktop/VideoRenderer.h"
#include "platform/image/ImageTestSupport.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

std::string asText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class DesktopRendererFactoryTest : public ::testing::Test {
protected:
    DesktopRendererFactoryTest() {
        display.id = "display-1";
        display.displayID = 1;
        display.frame = Rect{0, 0, 320, 200};
        display.backingScale = 2;
    }
    ~DesktopRendererFactoryTest() override {
        // Requests that got no renderer are in the list too, as null pointers.
        for (auto& renderer : made)
            if (renderer) renderer->tearDown();
        // Work on one side may queue work on the other, so both run in turn until a round in which
        // neither had anything to do.
        while (workers.runAll() + loop.runUntilIdle() > 0) {
        }
    }

    // The entry is either a path to a local file or a string with a web address. The factory
    // treats the two differently, so callers choose by the type they pass.
    std::shared_ptr<WallpaperRenderer> make(WallpaperKind kind, LibraryStore::EntryURL entry,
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
        auto renderer = factory.makeRenderer(playback);
        // Keeping a reference here lets the tests look at the raw pointer of a temporary result,
        // and gives the destructor something to tear down.
        made.push_back(renderer);
        return renderer;
    }

    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    testing::TemporaryFolder folder;
    DisplayInfo display;
    // Comes after the loop and the workers because they must outlive it. The renderers in `made`
    // come later still and are released before the factory.
    DesktopRendererFactory factory{loop, workers};
    std::vector<std::shared_ptr<WallpaperRenderer>> made;
};

TEST_F(DesktopRendererFactoryTest, ImagesAndVideosGetTheirRenderersAndOtherKindsNoneLoggedOncePerKind) {
    testing::CaptureLogSink log;
    std::filesystem::path file = folder.write("picture.jpg", asText(platform::testing::twoColourJpeg(8, 8)));
    EXPECT_NE(dynamic_cast<ImageRenderer*>(make(WallpaperKind::image, file).get()), nullptr);
    EXPECT_NE(dynamic_cast<GIFRenderer*>(make(WallpaperKind::gif, file).get()), nullptr);
    // The clip is never written: a video renderer is made from the path alone, without the file
    // having to exist.
    EXPECT_NE(dynamic_cast<VideoRenderer*>(make(WallpaperKind::video, folder / "clip.mp4").get()), nullptr);
    EXPECT_EQ(make(WallpaperKind::video, std::string("https://example.org/clip.mp4")), nullptr);
    EXPECT_EQ(make(WallpaperKind::web, std::string("https://example.org/")), nullptr);
    EXPECT_EQ(make(WallpaperKind::web, std::string("https://example.org/")), nullptr);
    // Picks out the notices about kinds that cannot be played. Two web requests must leave one of
    // them, and the video at a web address, which also gets no renderer, must add none.
    std::vector<std::string> missing;
    for (const auto& notice : log.messages(platform::LogLevel::notice))
        if (notice.find("cannot play") != std::string::npos) missing.push_back(notice);
    ASSERT_EQ(missing.size(), 1U);
    EXPECT_NE(missing[0].find("web"), std::string::npos);
}

TEST_F(DesktopRendererFactoryTest, AWholeLiveStillShowsWhateverTheKindAndACutOneIsPassedOver) {
    auto jpeg = platform::testing::twoColourJpeg(16, 9);
    std::filesystem::path whole = folder.write("whole.jpg", asText(jpeg));
    // Leaves out the last two bytes, where a JPEG has its end marker, so the picture is
    // recognisably incomplete.
    std::filesystem::path cut = folder.write("cut.jpg", asText({jpeg.begin(), jpeg.end() - 2}));
    std::filesystem::path video = folder.write("clip.mp4", "not played");
    // The whole still wins over the video kind. With the cut still, and with one that does not
    // exist, the item's own kind decides again and gives a video renderer.
    EXPECT_NE(dynamic_cast<ImageRenderer*>(make(WallpaperKind::video, video, whole).get()), nullptr);
    EXPECT_NE(dynamic_cast<VideoRenderer*>(make(WallpaperKind::video, video, cut).get()), nullptr);
    EXPECT_NE(dynamic_cast<VideoRenderer*>(make(WallpaperKind::video, video, folder / "missing.jpg").get()), nullptr);
}

TEST_F(DesktopRendererFactoryTest, ALiveSceneShowsItsStillOrItsItemsOwnContentAndIsLoggedOnce) {
    testing::CaptureLogSink log;
    std::filesystem::path file = folder.write("picture.jpg", asText(platform::testing::twoColourJpeg(8, 8)));
    LiveScene scene{"/items/scene/project.json", "/assets", 1};
    EXPECT_NE(dynamic_cast<ImageRenderer*>(make(WallpaperKind::image, file, std::nullopt, scene).get()), nullptr);
    // The second request must stay quiet: one notice covers both, while each still gets the image
    // renderer of the item's own content.
    EXPECT_NE(dynamic_cast<ImageRenderer*>(make(WallpaperKind::image, file, std::nullopt, scene).get()), nullptr);
    EXPECT_EQ(log.messages(platform::LogLevel::notice).size(), 1U);
}

TEST_F(DesktopRendererFactoryTest, AnImageItemWhoseEntryIsAnAddressGetsNoRenderer) {
    testing::CaptureLogSink log;
    EXPECT_EQ(make(WallpaperKind::image, std::string("https://example.org/a.png")), nullptr);
    EXPECT_EQ(make(WallpaperKind::gif, std::string("https://example.org/a.gif")), nullptr);
    // Each refused address logs its own error, so two requests give two. The once-per-kind rule
    // for missing renderers does not apply here.
    EXPECT_EQ(log.messages(platform::LogLevel::error).size(), 2U);
}

}  // namespace
}  // namespace vorlith
