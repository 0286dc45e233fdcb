/*
 * Imports real media files through ApplicationImportService and checks the library, the
 * thumbnails, the jobs and the folders left on disk. The fixture drives the work by hand with
 * manual workers and a manual loop, so its order is fixed. The cancel and conversion tests use
 * real worker threads instead, because they need work going on while the test thread turns the
 * loop, and they wait on conditions with time limits.
 */
#include "app/shell/ApplicationImportService.h"

#include "core/import/GIFVideoConverter.h"
#include "core/models/LibraryStore.h"
#include "platform/i18n/Localization.h"
#include "platform/image/ImageDecoding.h"
#include "platform/image/ImageTestSupport.h"
#include "platform/media/MediaInspector.h"
#include "platform/runtime/Workers.h"
#include "testing/GreyVideos.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/MovieFacts.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace vorlith {
namespace {

namespace fs = std::filesystem;

// An animated PNG of three frames, written by ffmpeg's APNG muxer.
bool makeAnimatedPng(const fs::path& file) {
    // 0.6 seconds at 5 frames a second gives the three frames; "-plays 0" makes the animation
    // repeat without end.
    std::vector<std::string> arguments = {
        "ffmpeg", "-v",   "error",  "-y", "-f",         "lavfi", "-i", "testsrc=size=48x32:rate=5:duration=0.6",
        "-f",     "apng", "-plays", "0",  file.string()};
    return testing::runFFmpeg(std::move(arguments));
}

class ApplicationImportServiceTest : public ::testing::Test {
protected:
    ApplicationImportServiceTest() { Localization::setLanguage(Language::chinese); }

    // Worker jobs post results to the loop, and the loop may queue more worker jobs, so both are
    // run in turn until a round finds nothing to run and nothing newly queued. The limit of 50
    // rounds keeps an endless exchange from hanging the test.
    void settle() {
        for (int round = 0; round < 50; ++round) {
            const auto ran = workers.runAll();
            loop.runUntilIdle();
            if (ran == 0 && workers.queued() == 0) return;
        }
    }
    // The covering size asked for, 1 << 20 or 1,048,576 pixels a side, is far beyond any thumbnail
    // here, so the result has the stored file's own size and not a reduced one.
    std::pair<std::int64_t, std::int64_t> thumbnailSize(const WallpaperItem& item) {
        auto decoded = platform::ImageDecoding::image(
            paths.thumbnailURL(item.id), {platform::ImageDecoding::Size::Case::covering, 1 << 20, 1 << 20});
        return {decoded.image.width(), decoded.image.height()};
    }

    // The importer is declared last because it holds references to the members above it; it is
    // therefore made after them and destroyed before them.
    testing::TemporaryFolder folder;
    AppPaths paths{folder / "data"};
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    LibraryStore library{paths, loop.clock()};
    ApplicationImportService importer{library, paths, loop, workers};
};

// Real media through GStreamer: the video plays as it is, so it is copied, and its
// thumbnail is its frame turned upright; the APNG is an animation whose first frame is
// the thumbnail; a web page without a display server gets no thumbnail, but its job ends.
TEST_F(ApplicationImportServiceTest, ImportsRealVideosAnimationsAndPages) {
    const auto video = folder / "turned.mp4";
    ASSERT_TRUE(testing::makeGreyVideo(video, {.seconds = 1, .width = 64, .height = 48, .rotated = true}));
    const auto animation = folder / "spin.png";
    ASSERT_TRUE(makeAnimatedPng(animation));
    fs::create_directories(folder / "page");
    std::ofstream(folder / "page/index.html") << "<p>hello</p>";
    int changes = 0;
    importer.onLibraryChanged = [&] { ++changes; };

    importer.importFiles({video, animation, folder / "page"});
    settle();

    // The items are read by position below, in the order their paths were handed to importFiles().
    ASSERT_EQ(library.items().size(), 3u);
    const auto& movie = library.items()[0];
    EXPECT_EQ(movie.kind, WallpaperKind::video);
    EXPECT_EQ(movie.entryPath, "turned.mp4");
    EXPECT_TRUE(movie.hasThumbnail);
    // The frame is stored 64 by 48 with a rotation; turned upright it is 48 wide and 64 high.
    EXPECT_EQ(thumbnailSize(movie), (std::pair<std::int64_t, std::int64_t>{48, 64}));
    const auto& spin = library.items()[1];
    EXPECT_EQ(spin.kind, WallpaperKind::gif);
    EXPECT_TRUE(spin.hasThumbnail);
    EXPECT_EQ(thumbnailSize(spin), (std::pair<std::int64_t, std::int64_t>{48, 32}));
    const auto& page = library.items()[2];
    EXPECT_EQ(page.kind, WallpaperKind::web);
    EXPECT_EQ(page.entryPath, "site/index.html");
    EXPECT_FALSE(page.hasThumbnail);
    for (const auto& job : importer.jobs()) EXPECT_EQ(job.state, ImportJobState::finished());
    // At least one report for each of the three items; further reports are allowed.
    EXPECT_GE(changes, 3);
    EXPECT_TRUE(fs::is_empty(paths.stagingDirectory()));
}

// A cancel that arrives while the worker is copying a large page stops the copy part-way:
// no library entry, no job and nothing left in Staging.
TEST(ApplicationImportServiceCancelTest, CancellingPartWayThroughACopyLeavesNothingBehind) {
    Localization::setLanguage(Language::chinese);
    testing::TemporaryFolder folder;
    AppPaths paths{folder / "data"};
    testing::ManualLoop loop;
    // A real thread, so the copy goes on while the test thread watches the folder and cancels.
    platform::WorkerPool workers(1);
    LibraryStore library{paths, loop.clock()};
    ApplicationImportService importer{library, paths, loop, workers};
    // 3000 files of 4096 bytes are about 12 MB. The cancel is sent once 100 entries are seen,
    // which is meant to leave most of the copy still to do.
    constexpr int fileCount = 3000;
    fs::create_directories(folder / "page/assets");
    std::ofstream(folder / "page/index.html") << "<p>big</p>";
    const std::string bytes(4096, 'x');
    for (int index = 0; index < fileCount; ++index)
        std::ofstream(folder / "page/assets" / (std::to_string(index) + ".bin")) << bytes;
    fs::create_directories(paths.stagingDirectory());
    // Counts every entry below Staging, folders too. The worker changes the tree during the walk,
    // so errors go to an error code: a folder that vanishes ends the count early instead of
    // throwing.
    const auto copied = [&] {
        std::error_code error;
        std::size_t files = 0;
        for (fs::recursive_directory_iterator it(paths.stagingDirectory(), error), end; !error && it != end;
             it.increment(error))
            ++files;
        return files;
    };

    importer.importFiles({folder / "page"});
    ASSERT_EQ(importer.jobs().size(), 1u);
    // The id is taken before the loop turns, as the cancel below needs it and the job then leaves
    // the list.
    const auto job = importer.jobs()[0].id;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The loop has to turn here for the import to advance; the short sleep gives the worker time
    // between counts.
    while (copied() < 100 && std::chrono::steady_clock::now() < deadline) {
        loop.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(copied(), 100u) << "the copy never started";
    importer.cancel(job);
    ASSERT_TRUE(loop.runUntil([&] { return importer.jobs().empty(); }, std::chrono::seconds(30)));

    EXPECT_TRUE(library.items().empty());
    // The job can leave the list before the worker has cleared its partial copy, so the empty
    // folder is waited for and not checked at once.
    ASSERT_TRUE(loop.runUntil([&] { return copied() == 0; }, std::chrono::seconds(30)));
    EXPECT_FALSE(fs::exists(paths.itemDirectory(job)));
}

// The conversions with the real pieces: ffmpeg found through VORLITH_FFMPEG, the GIF
// converter, GStreamer judging the results, worker threads (the transcode waits on them).
TEST(ApplicationImportServiceConversionTest, ConvertedVideosPlayAndWorkshopsReport) {
    Localization::setLanguage(Language::chinese);
    testing::ScopedEnvironment ffmpeg("VORLITH_FFMPEG", "/usr/bin/ffmpeg");
    testing::TemporaryFolder folder;
    AppPaths paths{folder / "data"};
    testing::ManualLoop loop;
    platform::WorkerPool workers{2};
    LibraryStore library{paths, loop.clock()};
    ApplicationImportService importer{library, paths, loop, workers};
    std::vector<WEImportSummary> summaries;
    importer.onWEImportFinished = [&](const WEImportSummary& summary) { summaries.push_back(summary); };
    // Both conditions count: every job has ended, whether well or not, and the queue's worker has
    // stopped too.
    const auto settled = [&] {
        for (const auto& job : importer.jobs()) {
            if (!job.state.hasEnded()) return false;
        }
        return !importer.service().workerRunning();
    };

    const auto clip = folder / "odd.mkv";
    // Both sides are odd and the codec is FFV1, while the checks at the end ask for HEVC with even
    // sides, so this clip passes only if it was really transcoded.
    ASSERT_TRUE(testing::runFFmpeg({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=51x37:rate=12:duration=1", "-c:v", "ffv1", clip.string()}));
    const auto gif = folder.write("loop.gif", [] {
        const auto bytes = platform::testing::makeGif(
            33, 21, {{0, 0, 33, 21, 1, 7}, {0, 0, 10, 10, 2, 3, DISPOSE_BACKGROUND}, {5, 5, 9, 9, 3, std::nullopt}});
        return std::string(bytes.begin(), bytes.end());
    }());
    // A workshop folder with two projects: the video is imported, and the application, which is no
    // wallpaper, is skipped and reported by its title.
    folder.write("shop/1/project.json", R"({"type":"video","title":"Clip","file":"clip.mkv"})");
    fs::create_directories(folder / "shop/1");
    fs::copy_file(clip, folder / "shop/1/clip.mkv");
    folder.write("shop/2/project.json", R"({"type":"application","title":"App"})");
    importer.importFiles({clip, gif, folder / "shop"});
    ASSERT_TRUE(loop.runUntil(settled, std::chrono::seconds(120)));
    // Waited for separately, since the summary may arrive on a later turn than the end of the last
    // job.
    ASSERT_TRUE(loop.runUntil([&] { return !summaries.empty(); }));
    EXPECT_EQ(summaries[0].importedCount, 1);
    ASSERT_EQ(summaries[0].skipped.size(), 1u);
    EXPECT_EQ(summaries[0].skipped[0].name, "App");

    // The clip, the GIF and the workshop's video; the skipped application adds no item.
    ASSERT_EQ(library.items().size(), 3u);
    // The wait above accepts any ended job, so the empty message is what shows that none ended
    // with a complaint.
    for (const auto& job : importer.jobs()) EXPECT_EQ(job.state.message(), "") << job.displayName;
    // Searched by name and not by position, and copied, because the conversion below changes the
    // library's own entry.
    const auto gifItem = *std::find_if(library.items().begin(), library.items().end(),
                                       [](const WallpaperItem& item) { return item.name == "loop"; });
    EXPECT_EQ(gifItem.kind, WallpaperKind::gif);  // far below the size worth converting
    importer.convertToVideo(gifItem);
    // True at once, before the loop has turned: the request itself puts the job in the queue.
    EXPECT_TRUE(importer.isConverting(gifItem.id));
    ASSERT_TRUE(loop.runUntil(settled, std::chrono::seconds(120)));
    EXPECT_FALSE(importer.isConverting(gifItem.id));

    platform::GstMediaInspector inspector;
    // Runs after the requested conversion, so the former GIF has to be a playable video like the
    // two clips.
    for (const auto& item : library.items()) {
        EXPECT_EQ(item.kind, WallpaperKind::video) << item.name;
        const auto file = paths.itemDirectory(item.id) / item.entryPath.value_or("");
        EXPECT_TRUE(inspector.isPlayableVideo(file)) << item.name;
        const auto facts = testing::readMovieFacts(file);
        ASSERT_TRUE(facts) << item.name;
        EXPECT_EQ(facts->codec, "hevc");
        EXPECT_EQ(facts->width % 2, 0);
        EXPECT_EQ(facts->height % 2, 0);
    }
    const auto converted = testing::readMovieFacts(paths.itemDirectory(gifItem.id) / "video.mp4");
    ASSERT_TRUE(converted);
    // The GIF's delays are in hundredths of a second, here 60 units each: the first frame's 7 put
    // the second at 420, and its 3 add 180, putting the third at 600. The third frame has no delay
    // and is held for 600 units, a tenth of a second, which gives the end at 1200.
    EXPECT_EQ(converted->times, (std::vector<std::int64_t>{0, 420, 600}));
    EXPECT_EQ(converted->end(), 1200);
    // The video takes the place of the GIF, whose file must not stay behind in the item's folder.
    EXPECT_FALSE(fs::exists(paths.itemDirectory(gifItem.id) / "loop.gif"));
}

}  // namespace
}  // namespace vorlith
