/*
 * Runs the snapshotter with the real GTK web engine on a virtual X display, first alone and then
 * as part of a whole import. Two kinds of time are at work: pages load in real time inside
 * `runWebUntil`, while the snapshotter's timers sit on a manual loop and move only when a test
 * advances it. A test therefore waits until the settle timer appears, jumps over it, and then
 * pumps both sides until the result is there.
 */
#include "app/shell/ApplicationImportService.h"
#include "app/shell/WebRenderers.h"
#include "app/shell/WebSnapshotter.h"
#include "core/models/LibraryStore.h"
#include "platform/image/ImageDecoding.h"
#include "platform/web/GtkWebEngine.h"
#include "platform/web/WebTestSupport.h"
#include "platform/windowing/GtkOffscreenStage.h"
#include "platform/windowing/GtkOnXvfbTestSupport.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::runWebUntil;

class WebSnapshotX11 : public platform::testing::GtkOnXvfbTest {
protected:
    // Runs the engine until the snapshotter waits out its settle delay, then lets it pass.
    bool settleOnce() {
        // The settle timer is known by its length, 1.5 seconds against 15 for the time limit. It
        // appears only once the page has finished loading.
        const bool settling = runWebUntil([&] {
            for (const auto& timer : loop.pendingTimers())
                if (timer.delay == WebSnapshotter::settleDelay) return true;
            return false;
        });
        // Only this step moves the manual clock, so a slow real load cannot run into the time
        // limit.
        if (settling) loop.advance(WebSnapshotter::settleDelay);
        return settling;
    }
    // A page whose background comes from a stylesheet `css` (a path relative to the page).
    fs::path writePage(const fs::path& folder, const std::string& css) {
        // The linked stylesheet comes after the inline one and wins when it loads; when it may not
        // be read, the page stays white.
        fs::create_directories(folder);
        std::ofstream(folder / "index.html")
            << "<!doctype html><html><head><style>body { background: white; }</style><link rel=stylesheet href=\""
            << css << "\"></head><body><h1>壁纸 Wallpaper</h1></body></html>";
        return folder / "index.html";
    }
    static std::array<int, 3> pixel(const platform::RgbaImage& picture, std::int64_t x, std::int64_t y) {
        const auto row = picture.row(y);
        // Four bytes a pixel, of which the first three are returned: x = 10 reads bytes 40, 41 and
        // 42.
        const auto at = static_cast<std::size_t>(x) * 4;
        return {row[at], row[at + 1], row[at + 2]};
    }

    testing::ManualLoop loop;
    testing::TemporaryFolder folder;
};

// The page reads what its folder holds and nothing beside it: its stylesheet colours the
// picture, a stylesheet one folder up does not.
TEST_F(WebSnapshotX11, PhotographsALocalPageWithWhatItsFolderHoldsAndNothingElse) {
    auto engine = platform::makeGtkWebEngine(loop, std::nullopt);
    auto stage = platform::makeGtkOffscreenStage();
    std::ofstream(folder / "outside.css") << "body { background: rgb(200, 30, 40); }";
    fs::create_directories(folder / "item/site");
    std::ofstream(folder / "item/site/inside.css") << "body { background: rgb(20, 120, 220); }";

    struct Case {
        const char* css;
        std::array<int, 3> corner;
    };
    // The page lies in "item/site" and may read "item". "../../outside.css" leads out of that
    // folder, so white is expected there.
    for (const auto& [css, corner] : {Case{"inside.css", {20, 120, 220}}, Case{"../../outside.css", {255, 255, 255}}}) {
        SCOPED_TRACE(css);
        const auto page = writePage(folder / "item/site", css);
        std::shared_ptr<const platform::RgbaImage> picture;
        bool answered = false;
        WebSnapshotter::snapshot(*engine, *stage, loop, page.string(), folder / "item",
                                 [&](std::shared_ptr<const platform::RgbaImage> image) {
                                     picture = std::move(image);
                                     answered = true;
                                 });
        ASSERT_TRUE(settleOnce());
        ASSERT_TRUE(runWebUntil([&] {
            // The picture comes from the engine, but the answer is posted to the manual loop, so
            // both must turn in the same wait.
            loop.runUntilIdle();
            return answered;
        }));
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width(), WebSnapshotter::viewWidth);
        EXPECT_EQ(picture->height(), WebSnapshotter::viewHeight);
        // Four pixels in from the bottom right corner, at (1276, 716), well away from the heading
        // at the top left.
        const auto seen = pixel(*picture, picture->width() - 4, picture->height() - 4);
        for (std::size_t channel = 0; channel < 3; ++channel) EXPECT_NEAR(seen[channel], corner[channel], 2);
    }
}

// An imported web folder gets a thumbnail: its page photographed off-screen, 640 wide.
TEST_F(WebSnapshotX11, AnImportedPageGetsItsPictureAsThumbnail) {
    // Jobs run only on `runAll`, so the waits below turn the workers, the manual loop and the web
    // engine together.
    testing::ManualWorkers workers;
    AppPaths paths{folder / "data"};
    LibraryStore library{paths, loop.clock()};
    ApplicationImportService importer{library, paths, loop, workers, makeWebSnapshots(loop)};
    fs::create_directories(folder / "page");
    std::ofstream(folder / "page/look.css") << "body { background: rgb(30, 160, 90); }";
    writePage(folder / "page", "look.css");

    importer.importFiles({folder / "page"});
    // The import has work to do before its page is loaded, so this pumps until the settle timer
    // shows up. A thumbnail that is already there ends the wait as well.
    const auto settle = [&] {
        return runWebUntil([&] {
            workers.runAll();
            loop.runUntilIdle();
            for (const auto& timer : loop.pendingTimers())
                if (timer.delay == WebSnapshotter::settleDelay) return true;
            return !library.items().empty() && library.items()[0].hasThumbnail;
        });
    };
    ASSERT_TRUE(settle());
    loop.advance(WebSnapshotter::settleDelay);
    // The picture still has to become a stored thumbnail after the settle delay, which takes
    // further turns of all three.
    ASSERT_TRUE(runWebUntil([&] {
        workers.runAll();
        loop.runUntilIdle();
        return !library.items().empty() && library.items()[0].hasThumbnail;
    }));

    const auto thumbnail = platform::ImageDecoding::image(
        paths.thumbnailURL(library.items()[0].id), {platform::ImageDecoding::Size::Case::covering, 1 << 20, 1 << 20});
    // Half of the 1280 × 720 view in each direction.
    EXPECT_EQ(thumbnail.image.width(), 640);
    EXPECT_EQ(thumbnail.image.height(), 360);
    // Again a spot with background only. The tolerance is 6, against 2 for the unscaled picture
    // above, as the thumbnail's colours have been through scaling.
    const auto seen = pixel(thumbnail.image, 600, 340);
    EXPECT_NEAR(seen[0], 30, 6);
    EXPECT_NEAR(seen[1], 160, 6);
    EXPECT_NEAR(seen[2], 90, 6);
}

}  // namespace
}  // namespace vorlith
