// The import with its conversions and Wallpaper Engine content, end to end through the
// queue: real worker threads, the real converters and ffmpeg, a test-driven main loop.

#include "core/import/FileImporter.h"
#include "core/import/GIFConversionJobs.h"
#include "core/import/ImportService.h"
#include "core/import/ThumbnailGenerator.h"
#include "core/models/LibraryStore.h"
#include "core/still/WESceneTestSupport.h"
#include "platform/i18n/Localization.h"
#include "platform/image/ImageTestSupport.h"
#include "testing/FolderTree.h"
#include "testing/GreyVideos.h"
#include "testing/ManualLoop.h"
#include "testing/MovieFacts.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds the string from the byte range, so zero bytes inside a GIF or package survive; going
// through a C string would cut the data at the first one.
std::string textOf(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The hooks given to the importer capture this fixture and read its function members at call time,
// so a test can swap `ffmpeg`, `playable`, `convertGIFs` or `converter` after construction and the
// next job uses the new one. A test queues files, calls settle(), then checks the library, the
// jobs and the files on disk.
class MediaImportTest : public ::testing::Test {
protected:
    MediaImportTest() {
        // The tests compare failure and skip messages with Chinese literals, so the language must
        // be fixed before any message is made.
        Localization::setLanguage(Language::chinese);
        FileImporter::Converters converters;
        // The program path is fetched through a lambda instead of being copied, which lets a test
        // put a script in ffmpeg's place later.
        converters.transcode.emplace(
            TranscodeStep::Environment{&loop, &processes, [this] { return ffmpeg; }, [] { return true; }});
        converters.shouldConvertGIF = [this](const fs::path& file) { return convertGIFs(file); };
        converters.convertGIFToVideo =
            [this](const fs::path& source, const fs::path& output, const GIFVideoConverter::Progress& progress,
                   const std::atomic<bool>* cancelled) { converter(source, output, progress, cancelled); };
        importer.setConverters(std::move(converters));
        // Passes a cancelled batch entry on to the batch bookkeeping, so that the batch can still
        // finish and list the entry as skipped with its reason.
        service.onBatchEntryCancelled = [this](const Uuid& batch, const Uuid& job, const std::string& reason) {
            importer.batches().batchJobEnded(service, batch, job, reason);
        };
        importer.batches().onWEImportFinished = [this](const WEImportSummary& summary) {
            summaries.push_back(summary);
        };
        // Keeps the state of each job at each notification. Progress values are soon replaced by
        // the final state, so this record is the only place where a test can still find them; the
        // same state may appear in it many times.
        observation = service.observeJobs([this](const std::vector<ImportJob>& jobs) {
            for (const auto& job : jobs) seenStates.push_back(job.state);
        });
    }

    // Runs the main loop until the worker has nothing left and no job is still running.
    void settle() {
        const bool settled = loop.runUntil(
            [this] {
                // The jobs are looked at only once the worker has stopped; until then the wait
                // goes on whatever their states say.
                if (service.workerRunning()) return false;
                for (const auto& job : service.jobs().get()) {
                    if (!job.state.hasEnded()) return false;
                }
                return true;
            },
            std::chrono::seconds(120));
        // A fatal assertion leaves only this function. After a timeout the test is marked as
        // failed but its body goes on with its own checks.
        ASSERT_TRUE(settled);
        // Work posted to the loop may still be waiting when the condition turns true; it is run
        // here so that the checks see its effects.
        loop.runUntilIdle();
    }
    // Gives the first match, or null when no item has the name, so callers assert on the pointer
    // before they use it. It points into the library's own list and shouldn't be kept across a
    // change to the library.
    const WallpaperItem* itemNamed(const std::string& name) const {
        for (const auto& item : library.items()) {
            if (item.name == name) return &item;
        }
        return nullptr;
    }
    // The listing names folders as well as files, relative to the item's folder, and is compared
    // in order: "scene" comes before "scene/scene.pkg".
    std::vector<std::string> itemFiles(const WallpaperItem& item) const {
        return testing::folderTree(paths.itemDirectory(item.id));
    }
    // One text per failed job, in the order of the job list. Cancelled jobs and skipped projects
    // don't show up here.
    std::vector<std::string> failures() const {
        std::vector<std::string> texts;
        for (const auto& job : service.jobs().get()) {
            if (job.state.kind() == ImportJobState::Case::failed)
                texts.push_back(job.displayName + ": " + job.state.message());
        }
        return texts;
    }

    // Members are built in this order and destroyed in reverse. The folder comes first because the
    // paths, and through them the library and the service, depend on it; the observation comes
    // last, so it goes before the vector its callback fills.
    testing::TemporaryFolder folder;
    AppPaths paths{folder / "data"};
    testing::ManualLoop loop;
    platform::WorkerPool workers{2};
    platform::ProcessRunner processes{loop, std::chrono::milliseconds(200)};
    LibraryStore library{paths, loop.clock()};
    ThumbnailGenerator thumbnails{
        loop, workers, [](const fs::path&) { return platform::RgbaImage::create(64, 36); },
        [](const std::string&, const std::optional<fs::path>&,
           std::function<void(std::shared_ptr<const platform::RgbaImage>)> done) { done(nullptr); }};
    std::optional<fs::path> ffmpeg = fs::path("/usr/bin/ffmpeg");
    // WebM needs converting; everything else with content plays.
    std::function<bool(const fs::path&)> playable = [](const fs::path& file) {
        // With an error code, file_size doesn't throw for a missing file but returns the largest
        // possible value, which would pass the size test; checking the error afterwards turns that
        // into "not playable".
        std::error_code error;
        return file.extension() != ".webm" && fs::file_size(file, error) > 0 && !error;
    };
    std::function<bool(const fs::path&)> convertGIFs = [](const fs::path&) { return true; };
    std::function<void(const fs::path&, const fs::path&, const GIFVideoConverter::Progress&, const std::atomic<bool>*)>
        converter = &GIFVideoConverter::convert;
    // Wrapped in a lambda so that replacing `playable` later takes effect; handing over the
    // function itself would fix the first one.
    FileImporter importer{thumbnails, [this](const fs::path& file) { return playable(file); }};
    ImportService service{library, paths, loop, workers, importer};
    std::vector<WEImportSummary> summaries;
    std::vector<ImportJobState> seenStates;
    ObservationToken observation;
};

// Three sources take three routes: the WebM is refused by `playable` and goes through ffmpeg,
// dance.gif goes through the GIF converter, and kept.gif is turned down by `convertGIFs` and stays
// an animation.
TEST_F(MediaImportTest, VideosThatNeedItAndLargeAnimationsBecomeHevcVideos) {
    const auto sources = folder / "sources";
    fs::create_directories(sources);
    // The odd size 33x25 is deliberate input for the check on the width below, and one second at
    // 10 frames per second gives the 10 frames expected there.
    ASSERT_TRUE(
        testing::runFFmpeg({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=33x25:rate=10:duration=1",
                            "-c:v", "libvpx-vp9", "-deadline", "realtime", (sources / "clip.webm").string()}));
    using platform::testing::makeGif;
    // The last number of each frame, 7 and 13, returns in the timing check below at 60 units
    // apiece: the second frame starts at 7 × 60 = 420 and lasts 13 × 60 = 780.
    folder.write("sources/dance.gif", textOf(makeGif(40, 20, {{0, 0, 40, 20, 1, 7}, {0, 0, 20, 20, 2, 13}})));
    folder.write("sources/kept.gif", textOf(makeGif(40, 20, {{0, 0, 40, 20, 1, 7}, {0, 0, 20, 20, 2, 13}})));
    // Both GIFs have the same bytes, so the different outcome can come only from this choice by
    // file name.
    convertGIFs = [](const fs::path& file) { return file.filename() != "kept.gif"; };
    service.importFiles({sources / "clip.webm", sources / "dance.gif", sources / "kept.gif"});
    settle();

    EXPECT_THAT(failures(), IsEmpty());
    const auto* clip = itemNamed("clip");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->kind, WallpaperKind::video);
    EXPECT_EQ(clip->entryPath, "video.mp4");
    const auto clipFacts = testing::readMovieFacts(paths.itemDirectory(clip->id) / "video.mp4");
    ASSERT_TRUE(clipFacts);
    EXPECT_EQ(clipFacts->codec, "hevc");
    // The source is 33 pixels wide; the transcode brings it down to the even width 32.
    EXPECT_EQ(clipFacts->width, 32);
    // One frame more or less is accepted, since a transcode may gain or lose a frame at the ends.
    EXPECT_NEAR(static_cast<double>(clipFacts->times.size()), 10, 1);

    const auto* dance = itemNamed("dance");
    ASSERT_NE(dance, nullptr);
    EXPECT_EQ(dance->kind, WallpaperKind::video);
    // The animation itself stays out of the item.
    EXPECT_THAT(itemFiles(*dance), ElementsAre("thumb.jpg", "video.mp4"));
    const auto danceFacts = testing::readMovieFacts(paths.itemDirectory(dance->id) / "video.mp4");
    ASSERT_TRUE(danceFacts);
    EXPECT_EQ(danceFacts->times, (std::vector<std::int64_t>{0, 420}));
    EXPECT_EQ(danceFacts->end(), 420 + 780);

    const auto* kept = itemNamed("kept");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->kind, WallpaperKind::gif);

    // Progress reached the jobs: the GIF's halves, and the transcode's fractions.
    EXPECT_THAT(seenStates, ::testing::Contains(ImportJobState::transcoding(0.5)));
    // The value 1.0 has to reach the jobs as a transcoding state of its own, not merely be implied
    // by the job's end.
    EXPECT_THAT(seenStates, ::testing::Contains(ImportJobState::transcoding(1.0)));
    // Staging is where items are put together, so after the last job nothing may remain there,
    // neither sources nor partial output.
    EXPECT_THAT(testing::folderTree(paths.stagingDirectory()), IsEmpty());
}

// Covers the two ways a conversion can stop early: an error in the GIF converter, after which the
// import goes on with the animation, and a cancel during a transcode, after which neither job nor
// item remains.
TEST_F(MediaImportTest, AFailedAnimationConversionImportsTheAnimationAndCancellingLeavesNothing) {
    using platform::testing::makeGif;
    const auto gif = folder.write("sources/a.gif", textOf(makeGif(40, 20, {{0, 0, 40, 20, 1, 7}, {0, 0, 9, 9, 2, 7}})));
    converter = [](const fs::path&, const fs::path& output, const GIFVideoConverter::Progress&,
                   const std::atomic<bool>*) {
        // Leaves a partial output behind before failing, so the file check below also shows that
        // such a leftover doesn't travel into the item.
        std::ofstream(output) << "half";
        throw ConversionError("转换为视频失败：无法写入视频");
    };
    service.importFiles({gif});
    settle();
    ASSERT_EQ(library.items().size(), 1u);
    EXPECT_EQ(library.items().front().kind, WallpaperKind::gif);
    // The animation keeps its own file name, and the half-written video is gone.
    EXPECT_THAT(itemFiles(library.items().front()), ElementsAre("a.gif", "thumb.jpg"));

    // A transcode cancelled while ffmpeg writes: the job goes, and so does the half file.
    const auto script = folder.write("fake-ffmpeg",
                                     "#!/bin/sh\ncase \" $* \" in *\" -progress \"*) ;; *) printf '  Duration: "
                                     "00:00:09.00\\n  Stream #0:0: Video: vp9, yuv420p, 64x48, 25 fps\\n' >&2; exit "
                                     "1;; esac\nfor last; do :; done\nprintf partial > \"${last#file:}\"\n"
                                     "echo out_time_us=1000000\nexec sleep 120\n");
    // The script has to be executable to be started as a program. Without -progress it prints
    // probe text and exits with 1; with it, it writes "partial" to its last argument, reports one
    // second of the nine, then sleeps. Because of exec the sleep takes over the shell's process,
    // so ending that one process leaves no child behind.
    fs::permissions(script, fs::perms::owner_all);
    ffmpeg = script;
    // The content doesn't matter: `playable` refuses the extension, and the script never reads its
    // input.
    folder.write("sources/slow.webm", "any");
    service.importFiles({folder / "sources/slow.webm"});
    // Waits until the job reports progress, so that the cancel meets a running transcode and not
    // an entry still in the queue. The last job is the new one, as the finished first job stays in
    // the list.
    ASSERT_TRUE(loop.runUntil([this] {
        const auto& jobs = service.jobs().get();
        return !jobs.empty() && jobs.back().state.progress().has_value();
    }));
    service.cancel(service.jobs().get().back().id);
    settle();
    EXPECT_EQ(service.jobs().get().size(), 1u);  // the first import's finished job
    EXPECT_EQ(library.items().size(), 1u);
    EXPECT_THAT(testing::folderTree(paths.stagingDirectory()), IsEmpty());
}

// Conversion of items already in the library, with three outcomes side by side: the first
// succeeds, the second fails because its item is gone, and the third is cancelled halfway.
TEST_F(MediaImportTest, LibraryAnimationsAreConvertedOnRequest) {
    using platform::testing::makeGif;
    // Keeps the import from converting, so that there are GIF items left to convert on request.
    convertGIFs = [](const fs::path&) { return false; };
    const auto gif =
        folder.write("sources/loop.gif", textOf(makeGif(40, 20, {{0, 0, 40, 20, 1, 7}, {0, 0, 9, 9, 2, 7}})));
    // The same file given three times makes three separate items, all named "loop"; that is why
    // the rest of the test tells them apart by id.
    service.importFiles({gif, gif, gif});
    settle();
    ASSERT_EQ(library.items().size(), 3u);
    // These are copies, not references: the library changes below, and the second item is even
    // removed while its copy is still compared and used.
    auto first = library.items()[0];
    const auto second = library.items()[1];
    const auto third = library.items()[2];
    // The first item's folder already holds a "video.mp4".
    std::ofstream(paths.itemDirectory(first.id) / "video.mp4") << "older";
    // Changes only the local copy that goes into the request, to show later that the stored name
    // wins.
    first.name = "renamed";

    GIFConversionJobs::convertToVideo(service, first);
    GIFConversionJobs::convertToVideo(service, first);  // ignored: already queued
    GIFConversionJobs::convertToVideo(service, second);
    GIFConversionJobs::convertToVideo(service, third);
    EXPECT_TRUE(GIFConversionJobs::isConverting(service, first.id));
    // Four requests, three entries: the repeated request for the first item added nothing.
    ASSERT_EQ(service.queue().size(), 3u);
    // The second item leaves the library before its turn; the third is cancelled while
    // it converts.
    library.remove(second.id);
    // Set after the requests were queued, which works because the fixture looks the converter up
    // when a job runs.
    converter = [this, third](const fs::path& source, const fs::path& output,
                              const GIFVideoConverter::Progress& progress, const std::atomic<bool>* cancelled) {
        // An item's folder is named after its id, so the parent folder of the source tells which
        // item is being converted.
        if (source.parent_path().filename() == third.id.toString()) {
            // The converter runs on a worker, so the cancel is posted to the main loop. The third
            // item was queued last, which makes its job the last in the list. Waiting for the flag
            // before calling the real converter ensures that it starts with the cancel already in
            // place.
            loop.post([this] { service.cancel(service.jobs().get().back().id); });
            while (!cancelled->load()) std::this_thread::yield();
        }
        GIFVideoConverter::convert(source, output, progress, cancelled);
    };
    settle();

    const auto converted = library.item(first.id);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->kind, WallpaperKind::video);
    // The name video.mp4 was taken by the older file, so the result gets a numbered name instead
    // of overwriting it.
    EXPECT_EQ(converted->entryPath, "video-2.mp4");
    EXPECT_EQ(converted->name, "loop");  // the stored name; the request's copy changes nothing
    // The converted loop.gif is gone from the folder, while the older video.mp4 stays although the
    // item doesn't use it.
    EXPECT_THAT(itemFiles(*converted), ElementsAre("thumb.jpg", "video-2.mp4", "video.mp4"));
    // Only the removed item counts as a failure; the cancelled conversion isn't reported as one.
    EXPECT_THAT(failures(), ElementsAre("loop: 壁纸已被删除或更改"));
    const auto untouched = library.item(third.id);
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->kind, WallpaperKind::gif);
    // A cancelled conversion leaves the item as it was, with its animation and without a partial
    // video.
    EXPECT_THAT(itemFiles(*untouched), ElementsAre("loop.gif", "thumb.jpg"));
    EXPECT_FALSE(GIFConversionJobs::isConverting(service, third.id));
    EXPECT_THAT(testing::folderTree(paths.stagingDirectory()), IsEmpty());
}

// A scene package whose one layer, red above and blue below, covers `coverage` of the
// canvas.
std::string scenePackage(double coverage, const std::string& sceneFile = "scene.json") {
    testing::still::SceneFiles scene;
    std::vector<std::uint8_t> rgba;
    // Sixteen pixels make the 4 by 4 texture: the first eight, its upper two rows, are red and the
    // last eight are blue, each fully opaque.
    for (int pixel = 0; pixel < 16; ++pixel) {
        rgba.insert(rgba.end(), {static_cast<std::uint8_t>(pixel < 8 ? 255 : 0), 0,
                                 static_cast<std::uint8_t>(pixel < 8 ? 0 : 255), 255});
    }
    // The layer is placed by its centre, so it starts at the left edge for any coverage. With 0.4
    // it is 40 wide and centred at 20, spans 0 to 40 of the 100 units and leaves 60% of the canvas
    // open.
    scene.model("back", testing::still::rawTexture(4, 4, rgba), {{"width", 100 * coverage}, {"height", 100}});
    scene.object({{"id", 1},
                  {"name", "back"},
                  {"image", "models/back.json"},
                  {"origin", std::to_string(50 * coverage) + " 50 0"}});
    scene.reader();  // writes scene.json
    // Moves the scene to another entry name, for projects whose "file" isn't scene.json; the old
    // entry has to go, or the package would hold the scene under both names.
    if (sceneFile != "scene.json") {
        scene.files[sceneFile] = scene.files["scene.json"];
        scene.files.erase("scene.json");
    }
    return textOf(testing::still::package(scene.files));
}

// One workshop folder with eleven projects, good and bad, imported in a single call. Each bad
// project must be skipped with its own reason without stopping the others, and nothing outside a
// project may be pulled into the library.
TEST_F(MediaImportTest, WorkshopFoldersBecomeOneJobPerProjectAndASummary) {
    using platform::testing::makeGif;
    const auto workshop = folder / "431960";
    const auto write = [&](const std::string& relative, const std::string& text) {
        return folder.write("431960/" + relative, text);
    };
    write("1/project.json", R"({"type":"video","title":"Waves","file":"waves.mp4"})");
    write("1/waves.mp4", "mp4 bytes");
    // Names no file, so the import has to find index.html by itself.
    write("2/project.json", R"({"type":"web","title":"Clock"})");
    write("2/index.html", "<p>clock</p>");
    write("3/project.json", R"({"type":"scene","title":"Red","preview":"preview.gif"})");
    write("3/scene.pkg", scenePackage(1.0));
    // Isn't a real image. The scene's own background is good enough, so the preview is only copied
    // along with the scene files and never shown.
    write("3/preview.gif", "never used");
    // The type is written with a capital letter and still has to be recognised. The scene file
    // sits in a subfolder, so the package is looked for beside it as scenes/main.pkg.
    write("4/project.json", R"({"type":"Scene","title":"Sparse","file":"scenes/main.json","preview":"preview.gif"})");
    write("4/scenes/main.pkg", scenePackage(0.4, "scenes/main.json"));
    write("4/preview.gif", textOf(makeGif(8, 8, {{0, 0, 8, 8, 1, 5}, {0, 0, 4, 4, 2, 5}})));
    write("5/project.json", R"({"type":"application","title":"Tool"})");
    write("6/project.json", R"({"type":"video","title":"Missing","file":"gone.mp4"})");
    // The path climbs out of the project to a file that does exist, so only the check on the path
    // can refuse it.
    write("7/project.json", R"({"type":"video","title":"Escape","file":"../secret.mp4"})");
    folder.write("secret.mp4", "private");
    write("8/project.json", R"({"type":"video","title":"Linked","file":"link.mp4"})");
    // Here the path itself looks harmless and only the link leads outside, so it has to be
    // resolved before the check.
    fs::create_symlink(folder / "secret.mp4", workshop / "8/link.mp4");
    // A package whose one entry claims 2 GiB beyond its few bytes, and no preview.
    auto huge = testing::still::package({{"scene.json", testing::still::bytesOf("{}")}});
    huge[huge.size() - 6] = 0x7f;  // the entry length's high byte
    write("9/project.json", R"({"type":"scene","title":"Huge"})");
    write("9/scene.pkg", textOf(huge));
    write("10/project.json", "{ not json");
    // Neither source of a picture is usable: the package can't be read, and the preview lies
    // outside the project and so can't serve as the fallback.
    write("11/project.json", R"({"type":"scene","title":"Escaping preview","preview":"../secret.mp4"})");
    write("11/scene.pkg", "not a package");
    // Taken before the import; the count at the end leaves out the data folder and its contents,
    // which the import itself fills.
    const auto before = testing::folderTree(folder.path());

    service.importFiles({workshop});
    settle();

    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].folderName, "431960");
    // Four imports and seven skips account for the eleven projects. Two of the skipped ones, the
    // broken project and the application, get no job, which is why nine jobs are left at the end.
    EXPECT_EQ(summaries[0].importedCount, 4);
    using Skipped = WEImportSummary::Skipped;
    // The project without readable JSON has no title, so it is listed under its folder name, "10";
    // the others appear under their titles.
    EXPECT_THAT(
        summaries[0].skipped,
        ElementsAre(Skipped{"10", "不是 Wallpaper Engine 项目；要导入它，单独选择这个文件夹"},
                    Skipped{"Tool", "暂不支持这种 Wallpaper Engine 壁纸（application）"},
                    Skipped{"Missing", "没有找到项目中的视频文件"}, Skipped{"Escape", "没有找到项目中的视频文件"},
                    Skipped{"Linked", "没有找到项目中的视频文件"}, Skipped{"Huge", "这个场景没有可显示的背景画面"},
                    Skipped{"Escaping preview", "这个场景没有可显示的背景画面"}));

    const auto* waves = itemNamed("Waves");
    ASSERT_NE(waves, nullptr);
    EXPECT_EQ(waves->kind, WallpaperKind::video);
    EXPECT_EQ(waves->entryPath, "waves.mp4");
    const auto* clock = itemNamed("Clock");
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->kind, WallpaperKind::web);
    // Web projects are stored in a "site" subfolder, unlike a video, which lies directly in the
    // item's folder.
    EXPECT_EQ(clock->entryPath, "site/index.html");
    const auto* red = itemNamed("Red");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->kind, WallpaperKind::image);
    EXPECT_EQ(red->entryPath, "background.png");
    EXPECT_EQ(red->staticScene, true);
    EXPECT_THAT(itemFiles(*red), ElementsAre("background.png", "scene", "scene/preview.gif", "scene/project.json",
                                             "scene/scene.pkg", "thumb.jpg"));
    const auto* sparse = itemNamed("Sparse");
    ASSERT_NE(sparse, nullptr);
    // 60% of its canvas uncovered: the preview animation instead.
    EXPECT_EQ(sparse->kind, WallpaperKind::video);
    // The preview ends up in two forms: converted to video.mp4 as the wallpaper, since
    // `convertGIFs` accepts everything here, and unchanged in "scene" among the original files.
    EXPECT_THAT(itemFiles(*sparse), ElementsAre("scene", "scene/preview.gif", "scene/project.json", "scene/scenes",
                                                "scene/scenes/main.pkg", "thumb.jpg", "video.mp4"));

    // The workshop and everything beside it are as they were; the library holds no copy
    // of the file outside.
    EXPECT_EQ(testing::folderTree(folder.path()).size() - testing::folderTree(folder / "data").size() - 1,
              before.size());
    for (const auto& item : library.items())
        EXPECT_THAT(itemFiles(item), ::testing::Not(::testing::Contains("link.mp4")));
    EXPECT_THAT(testing::folderTree(paths.stagingDirectory()), IsEmpty());
    // The folder's own job made way for its projects' jobs.
    EXPECT_EQ(service.jobs().get().size(), 9u);
}

// Two special cases of the summary: a batch in which no project can be imported, and one that
// loses a project to a cancel.
TEST_F(MediaImportTest, WorkshopBatchesReportRefusalsAtOnceAndCancelledJobs) {
    folder.write("apps/a/project.json", R"({"type":"application","title":"A"})");
    folder.write("apps/b/project.json", R"({"type":"Application","title":"B"})");
    folder.write("mixed/a/project.json", R"({"type":"video","title":"One","file":"v.mp4"})");
    folder.write("mixed/a/v.mp4", "video");
    folder.write("mixed/b/project.json", R"({"type":"video","title":"Two","file":"v.mp4"})");
    folder.write("mixed/b/v.mp4", "video");
    service.importFiles({folder / "apps"});
    settle();
    // The summary has to arrive even though there was no job whose end could trigger it.
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].importedCount, 0);
    EXPECT_EQ(summaries[0].skipped.size(), 2u);
    EXPECT_THAT(service.jobs().get(), IsEmpty());

    // The second project is cancelled while it waits in the queue.
    playable = [this](const fs::path& file) {
        // While the first project's video is being checked, the second is the only entry waiting,
        // so this cancels exactly that one. Once the queue is empty the size test fails, which
        // also keeps front() from being called on an empty queue.
        if (file.filename() == "v.mp4" && service.queue().size() == 1) service.cancel(service.queue().front().id);
        return true;
    };
    service.importFiles({folder / "mixed"});
    settle();
    // Summaries add up over the test, so the second batch is found at index 1.
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[1].folderName, "mixed");
    EXPECT_EQ(summaries[1].importedCount, 1);
    EXPECT_THAT(summaries[1].skipped, ElementsAre(WEImportSummary::Skipped{"Two", "已取消"}));
}

// A scene whose one layer is a video texture over the whole canvas, and a preview GIF.
void writeVideoScene(testing::TemporaryFolder& folder, const std::string& name,
                     const std::vector<std::uint8_t>& video) {
    testing::still::SceneFiles scene;
    // The layer is 100 by 100 and centred at 50, 50, so it covers the whole canvas.
    scene.model("clip", testing::still::videoTexture(video, 16, 9), {{"width", 100}, {"height", 100}});
    scene.object({{"id", 1}, {"name", "clip"}, {"image", "models/clip.json"}, {"origin", "50 50 0"}});
    scene.reader();
    folder.write(name + "/scene.pkg", textOf(testing::still::package(scene.files)));
    // The folder name also becomes the title, which is how itemNamed() finds the item. It is put
    // into the JSON unescaped, so it must not contain quotes or backslashes.
    folder.write(name + "/project.json", R"({"type":"scene","title":")" + name + R"(","preview":"p.gif"})");
    folder.write(name + "/p.gif", textOf(platform::testing::makeGif(8, 8, {{0, 0, 8, 8, 1, 5}, {0, 0, 4, 4, 2, 5}})));
}

// Three scenes whose background is a video: one is kept as it is, one has to be transcoded, and
// one can't be transcoded and falls back to its preview.
TEST_F(MediaImportTest, SceneBackgroundVideosArePlayedTranscodedOrGivenUp) {
    const auto vp9 = folder / "clip.mp4";
    ASSERT_TRUE(testing::runFFmpeg({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=32x24:rate=10:duration=0.5", "-c:v", "libvpx-vp9", "-deadline",
                                    "realtime", vp9.string()}));
    std::ifstream stream(vp9, std::ios::binary);
    const std::vector<std::uint8_t> vp9Bytes{std::istreambuf_iterator<char>(stream), {}};
    auto broken = testing::still::sampleMp4;
    // The text added at the end makes the check below refuse this file, so it is sent to the
    // transcoder instead of being kept.
    for (char byte : std::string("....vp09 and nothing else")) broken.push_back(static_cast<std::uint8_t>(byte));
    writeVideoScene(folder, "plays", testing::still::sampleMp4);
    writeVideoScene(folder, "converts", vp9Bytes);
    writeVideoScene(folder, "fails", broken);
    // VP9 in MP4 does not play here.
    playable = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), {}};
        // "vp09" is the tag that marks a VP9 track in an MP4 file. The transcoded HEVC output
        // doesn't carry it and therefore passes the same check.
        return !content.empty() && content.find("vp09") == std::string::npos;
    };
    // Keeps the preview a GIF, so the fallback can be told from a transcoded video.
    convertGIFs = [](const fs::path&) { return false; };
    service.importFiles({folder / "plays", folder / "converts", folder / "fails"});
    settle();
    // Giving up on the background video isn't a failure of the job, as the preview takes its
    // place.
    EXPECT_THAT(failures(), IsEmpty());
    const auto* plays = itemNamed("plays");
    const auto* converts = itemNamed("converts");
    const auto* fails = itemNamed("fails");
    ASSERT_TRUE(plays && converts && fails);
    EXPECT_EQ(plays->entryPath, "background.mp4");
    EXPECT_EQ(converts->entryPath, "video.mp4");
    // The transcode replaces its source; the original video survives only inside the package.
    EXPECT_THAT(itemFiles(*converts), ::testing::Not(::testing::Contains("background.mp4")));
    EXPECT_EQ(fails->kind, WallpaperKind::gif);
    EXPECT_EQ(fails->entryPath, "p.gif");
    // p.gif is there twice: at the top as the wallpaper, and in "scene" as part of the original
    // files.
    EXPECT_THAT(itemFiles(*fails),
                ElementsAre("p.gif", "scene", "scene/p.gif", "scene/project.json", "scene/scene.pkg", "thumb.jpg"));
}

// Packages handed in on their own, without a project around them: there is no title, no scene file
// name and no preview to fall back on.
TEST_F(MediaImportTest, DroppedScenePackages) {
    folder.write("drops/scene.pkg", scenePackage(1.0));
    folder.write("drops/installer.pkg", "xar! not a scene");
    folder.write("drops/empty/scene.pkg",
                 textOf(testing::still::package({{"scene.json", testing::still::bytesOf("{}")}})));
    service.importFiles({folder / "drops/scene.pkg", folder / "drops/installer.pkg", folder / "drops/empty/scene.pkg"});
    settle();
    // The two failures differ: the first file isn't a scene package at all, the second is a valid
    // one whose scene shows nothing.
    EXPECT_THAT(failures(), ElementsAre("installer.pkg: 这不是 Wallpaper Engine 的 scene.pkg",
                                        "scene.pkg: 这个场景没有可显示的背景画面"));
    ASSERT_EQ(library.items().size(), 1u);
    const auto& item = library.items().front();
    EXPECT_EQ(item.kind, WallpaperKind::image);
    EXPECT_EQ(item.staticScene, true);
    // With no project, scene.pkg is the only original file kept beside the background.
    EXPECT_THAT(itemFiles(item), ElementsAre("background.png", "scene", "scene/scene.pkg", "thumb.jpg"));
}

}  // namespace
}  // namespace vorlith
