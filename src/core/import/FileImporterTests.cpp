/*
 * Runs imports end to end against a temporary data folder, with a hand-driven loop and workers, so
 * a test decides when queued work happens. A test writes sources to disk, queues them through the
 * service, calls settle(), then checks the library, the job list, the thumbnails and the staging
 * folder. Lambdas supply video frames, page snapshots and the playability verdict; they record
 * their calls, and a test can replace the verdict to act in the middle of an import. The final
 * test calls static naming functions and needs no fixture.
 */
#include "core/import/FileImporter.h"

#include "core/import/ImportService.h"
#include "core/import/ThumbnailGenerator.h"
#include "core/models/LibraryStore.h"
#include "platform/archive/ArchiveTestSupport.h"
#include "platform/i18n/Localization.h"
#include "platform/image/ImageDecoding.h"
#include "platform/image/ImageEncodingTestSupport.h"
#include "platform/image/ImageTestSupport.h"
#include "testing/FolderTree.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestArchiveWriter;

// Creates the parent folder first, because an ofstream cannot create missing directories and its
// failed open would go unnoticed here. The stream is a temporary, so it is flushed and closed
// before the function returns.
void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Makes an image of one colour, four bytes to a pixel. Green and blue keep the zeros the vector
// starts with. The width is widened before the multiplication, so the byte count is not computed
// in 32 bits: 1280 × 400 gives 2048000 bytes.
std::vector<std::uint8_t> rgbaPng(std::uint32_t width, std::uint32_t height, std::uint8_t alpha) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t index = 0; index < rgba.size(); index += 4) {
        rgba[index] = 200;
        rgba[index + 3] = alpha;
    }
    return platform::testing::encodePng(rgba, width, height);
}

// The members are built in the order they are declared, and later ones take earlier ones as
// arguments: paths needs folder, library needs paths and the loop's clock, importer needs
// thumbnails, and service needs nearly all of them. Keep that order when adding a member.
class FileImporterTest : public ::testing::Test {
protected:
    FileImporterTest() {
        // Failure texts are compared word for word in Chinese, so the language is fixed before a
        // test runs.
        Localization::setLanguage(Language::chinese);
        service.onLibraryChanged = [this] { ++libraryChanges; };
    }

    // Runs the main loop and the workers until neither has anything left.
    void settle() {
        // The limit of 50 rounds ends the test instead of hanging it if some work keeps queuing
        // more work.
        for (int round = 0; round < 50; ++round) {
            const auto ran = workers.runAll();
            loop.runUntilIdle();
            // The loop ran after the workers and its callbacks may have queued new worker steps,
            // so a round that ran nothing must also leave the queue empty before this counts as
            // done.
            if (ran == 0 && workers.queued() == 0) return;
        }
    }
    // Null for several items as well as for none, so an import that stored its source twice fails
    // the caller's check too.
    const WallpaperItem* onlyItem() const { return library.items().size() == 1 ? &library.items().front() : nullptr; }
    // Decodes the stored thumbnail file itself. The box of 1 << 20, or 1048576, on each side is
    // far larger than the biggest thumbnail expected here, 640 × 1280.
    std::pair<std::int64_t, std::int64_t> thumbnailSizeOf(const WallpaperItem& item) const {
        auto decoded = platform::ImageDecoding::image(
            paths.thumbnailURL(item.id), {platform::ImageDecoding::Size::Case::covering, 1 << 20, 1 << 20});
        return {decoded.image.width(), decoded.image.height()};
    }
    // Holds after success, refusal and cancellation alike, which is why tests of each outcome end
    // with it.
    void expectCleanStaging() const {
        EXPECT_THAT(vorlith::testing::folderTree(paths.stagingDirectory()), ::testing::IsEmpty());
    }

    vorlith::testing::TemporaryFolder folder;
    AppPaths paths{folder / "data"};
    vorlith::testing::ManualLoop loop;
    vorlith::testing::ManualWorkers workers;
    LibraryStore library{paths, loop.clock()};
    // Each video a frame was asked of, in order, so a test can count the requests.
    std::vector<fs::path> videoFrames;
    // One line for each page snapshot: the address, then the folder the page may read, or "-" when
    // it was given none.
    std::vector<std::string> snapshots;
    ThumbnailGenerator thumbnails{
        loop, workers,
        [this](const fs::path& video) -> std::optional<platform::RgbaImage> {
            videoFrames.push_back(video);
            // A fixed 1280 × 720 frame, which explains the 640 × 360 thumbnail expected of a
            // video.
            return platform::RgbaImage::create(1280, 720);
        },
        [this](const std::string& address, const std::optional<fs::path>& readAccess,
               std::function<void(std::shared_ptr<const platform::RgbaImage>)> done) {
            snapshots.push_back(address + " | " + (readAccess ? readAccess->string() : std::string("-")));
            // Calls back before returning, so a snapshot leaves nothing pending outside the loop
            // and the workers that settle() drives.
            done(std::make_shared<const platform::RgbaImage>(*platform::RgbaImage::create(640, 360)));
        }};
    // Tests may assign a new function here at a later time: the importer holds a lambda that looks
    // this member up at each call, not a copy of its first value.
    std::function<bool(const fs::path&)> playable = [](const fs::path&) { return true; };
    FileImporter importer{thumbnails, [this](const fs::path& file) { return playable(file); }};
    ImportService service{library, paths, loop, workers, importer};
    int libraryChanges = 0;
};

// Each kind of source, imported end to end through the queue: an entry in the library, a
// thumbnail beside it, the job finished and nothing left in Staging.
TEST_F(FileImporterTest, ImportsEachKindWithItsThumbnail) {
    using platform::testing::makeGif;
    const auto sources = folder / "sources";
    // Wide and fully transparent, so the thumbnail size must come from the whole canvas and not
    // from what is visible.
    writeBytes(sources / "Beach.png", rgbaPng(1280, 400, 0));
    writeBytes(sources / "turned.jpg",
               platform::testing::withExifOrientation(platform::testing::twoColourJpeg(1600, 800), 6));
    writeBytes(sources / "dance.gif", makeGif(32, 16, {{0, 0, 32, 16, 1, 10}, {0, 0, 32, 16, 2, 10}}));
    // No real video is needed, since the playability verdict and the frame both come from the
    // fixture's lambdas.
    writeBytes(sources / "clip.mp4", {0, 0, 0, 24, 'f', 't', 'y', 'p'});
    // The dot in the folder name must survive in the item's name, and the page lies one level down
    // so that the entry path has to include "www".
    fs::create_directories(sources / "my.site/www");
    std::ofstream(sources / "my.site/www/index.html") << "<p>site</p>";
    {
        TestArchiveWriter writer(sources / "page.zip");
        // The __MACOSX folder sits beside the real one and must not disturb the search for the
        // page.
        writer.directory("__MACOSX/").file("page/index.htm", "<p>zip</p>").file("page/style.css", "p{}");
        // The archive has to be closed before the import reads it.
        writer.close();
    }
    // entryPath is relative to the item's folder, and webSource is empty for anything that is not
    // a web page.
    struct Expected {
        const char* source;
        const char* name;
        WallpaperKind kind;
        const char* entryPath;
        std::optional<WebSource> webSource;
        std::pair<std::int64_t, std::int64_t> thumbnail;
    };
    // Thumbnails larger than the limit come out 640 wide with their proportions kept: 1280 × 400
    // is halved to 640 × 200, and 800 × 1600 shrinks by 0.8 to 640 × 1280. The 32 × 16 animation
    // is not enlarged.
    const std::vector<Expected> cases = {
        {"Beach.png", "Beach", WallpaperKind::image, "Beach.png", std::nullopt, {640, 200}},
        // Stored 1600 × 800 on its side: shown 800 × 1600.
        {"turned.jpg", "turned", WallpaperKind::image, "turned.jpg", std::nullopt, {640, 1280}},
        {"dance.gif", "dance", WallpaperKind::gif, "dance.gif", std::nullopt, {32, 16}},
        {"clip.mp4", "clip", WallpaperKind::video, "clip.mp4", std::nullopt, {640, 360}},
        {"my.site", "my.site", WallpaperKind::web, "site/www/index.html", WebSource::folder, {640, 360}},
        {"page.zip", "page", WallpaperKind::web, "site/page/index.htm", WebSource::zip, {640, 360}},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.source);
        // Clears the previous case's item so that onlyItem() can find the new one. The finished
        // jobs are not cleared here, which is why the checks below read the last job.
        if (!library.items().empty()) library.remove(library.items().front().id);
        service.importFiles({sources / expected.source});
        settle();
        const auto* item = onlyItem();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->name, expected.name);
        EXPECT_EQ(item->kind, expected.kind);
        EXPECT_EQ(item->entryPath, expected.entryPath);
        EXPECT_EQ(item->webSource, expected.webSource);
        EXPECT_TRUE(item->hasThumbnail);
        EXPECT_FALSE(item->staticScene);
        EXPECT_TRUE(fs::is_regular_file(paths.itemDirectory(item->id) / expected.entryPath));
        EXPECT_EQ(thumbnailSizeOf(*item), expected.thumbnail);
        // An imported item takes over the id of its job.
        ASSERT_EQ(service.jobs().get().back().id, item->id);
        EXPECT_EQ(service.jobs().get().back().state, ImportJobState::finished());
        expectCleanStaging();
    }
    // The page of a local site may read its whole item folder.
    ASSERT_EQ(snapshots.size(), 2u);
    // The zip was the last case and items are removed at the start of a pass, so its item is still
    // here. The first snapshot belongs to the site folder, the second to the zip.
    const auto zipFolder = paths.itemDirectory(library.items().front().id);
    EXPECT_EQ(snapshots[1], (zipFolder / "site/page/index.htm").string() + " | " + zipFolder.string());
    // Of the six sources, only clip.mp4 may ask for a video frame.
    EXPECT_EQ(videoFrames.size(), 1u);
}

TEST_F(FileImporterTest, AnimatedPngIsImportedAsAnAnimation) {
    const auto apng = folder / "spin.png";
    std::ofstream(apng, std::ios::binary) << platform::testing::pngChunks(48, 48, 3);
    service.importFiles({apng});
    settle();
    const auto* item = onlyItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->kind, WallpaperKind::gif);
    EXPECT_EQ(item->entryPath, "spin.png");
    expectCleanStaging();
}

// Drops seven unusable sources at once. Each must fail with its own text without stopping the ones
// behind it.
TEST_F(FileImporterTest, ARefusedSourceFailsWithItsTextAndLeavesNothing) {
    const auto sources = folder / "sources";
    fs::create_directories(sources / "empty.site");
    std::ofstream(sources / "empty.site/readme.txt") << "no page";
    writeBytes(sources / "broken.png", {'n', 'o', 't', ' ', 'p', 'n', 'g'});
    {
        TestArchiveWriter writer(sources / "slip.zip");
        // The valid page comes first, so a refusal at the second entry must also discard whatever
        // was already unpacked.
        writer.file("index.html", "ok").file("../../../../../escape.html", "x");
        writer.close();
    }
    {
        TestArchiveWriter writer(sources / "link.zip");
        // The link points at the test's own folder and the next entry is written through it, so
        // following the link would create escape.html there.
        writer.symlink("out", folder.path().string()).file("out/escape.html", "x");
        writer.close();
    }
    {
        TestArchiveWriter writer(sources / "truncated.zip");
        writer.file("index.html", std::string(5000, 'x'));
        writer.close();
        // Cut after closing, when the size is final. Losing the second half also loses the
        // directory that a zip keeps at its end.
        fs::resize_file(sources / "truncated.zip", fs::file_size(sources / "truncated.zip") / 2);
    }
    {
        TestArchiveWriter writer(sources / "nopage.zip");
        writer.file("readme.txt", "no page");
        writer.close();
    }
    // Only odd.mp4 depends on this verdict. It turns a file with a video extension into an
    // unsupported one.
    playable = [](const fs::path&) { return false; };
    writeBytes(sources / "odd.mp4", {1, 2, 3});
    service.importFiles({sources / "empty.site", sources / "broken.png", sources / "slip.zip", sources / "link.zip",
                         sources / "truncated.zip", sources / "nopage.zip", sources / "odd.mp4"});
    settle();
    std::vector<std::string> failures;
    for (const auto& job : service.jobs().get()) failures.push_back(job.state.message());
    // Jobs keep the order of the drop, so each text lines up with its source. StartsWith is used
    // where the rest of the message is not pinned down by this test.
    EXPECT_THAT(failures, ::testing::ElementsAre("没有找到网页入口文件（index.html）", "无法读取此图片",
                                                 ::testing::StartsWith("解压失败：压缩包中有不安全的路径："),
                                                 "解压失败：压缩包中的链接指向文件夹之外：out",
                                                 ::testing::StartsWith("解压失败：无法读取压缩包："),
                                                 "没有找到网页入口文件（index.html）", "不支持的文件类型：.mp4"));
    EXPECT_TRUE(library.items().empty());
    expectCleanStaging();
    EXPECT_THAT(vorlith::testing::folderTree(paths.wallpapersDirectory()), ::testing::IsEmpty());
    // The place where out/escape.html would land if the link in link.zip were followed.
    EXPECT_FALSE(fs::exists(folder / "escape.html"));
    EXPECT_EQ(libraryChanges, 0);
}

// A FIFO never answers an open until something writes to it: whatever its name promises,
// it is refused before anything opens it, and the queue goes on.
TEST_F(FileImporterTest, RefusesFifosOfEveryKindWithoutOpeningThem) {
    const auto sources = folder / "sources";
    fs::create_directories(sources);
    std::vector<fs::path> fifos;
    // The names span videos, an archive, a page, a still image, an animation and a scene package,
    // so the refusal cannot depend on one kind's path through the importer.
    for (const char* name : {"clip.mp4", "clip.webm", "page.zip", "page.html", "still.png", "dance.gif", "scene.pkg"}) {
        fifos.push_back(sources / name);
        // Without the FIFO the import would fail for another reason, so the test stops here if it
        // cannot be made.
        ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0644), 0) << name;
    }
    std::vector<fs::path> probed;
    // Holds references to local variables, which is fine because settle() finishes the work before
    // the test returns.
    playable = [&](const fs::path& file) {
        probed.push_back(file);
        return true;
    };
    // An ordinary file placed last shows that the queue gets past the refused ones.
    writeBytes(sources / "after.mp4", {0, 0, 0, 24, 'f', 't', 'y', 'p'});
    auto dropped = fifos;
    dropped.push_back(sources / "after.mp4");
    service.importFiles(dropped);
    settle();
    const auto& jobs = service.jobs().get();
    ASSERT_EQ(jobs.size(), dropped.size());
    // The FIFOs come first in the drop, so job and FIFO share the same index.
    for (std::size_t index = 0; index < fifos.size(); ++index) {
        const auto name = fifos[index].filename().string();
        EXPECT_EQ(jobs[index].state, ImportJobState::failed("「" + name + "」不是普通文件，无法导入")) << name;
    }
    EXPECT_EQ(jobs.back().state, ImportJobState::finished());
    ASSERT_EQ(library.items().size(), 1u);
    EXPECT_EQ(library.items().front().name, "after");
    EXPECT_EQ(probed.size(), 1u) << "only the real video was probed";
    expectCleanStaging();
}

// The file is checked, then replaced by a FIFO before its copy: the copy refuses it, and no
// item without its file is made.
TEST_F(FileImporterTest, AnImportWhoseFileDidNotArriveFails) {
    const auto video = folder / "clip.mp4";
    writeBytes(video, {0, 0, 0, 24, 'f', 't', 'y', 'p'});
    // This check runs after the file was accepted as a video and before it is copied, which makes
    // it the moment to swap the file.
    playable = [&](const fs::path&) {
        // The file must go first, as mkfifo fails on a path that exists.
        fs::remove(video);
        EXPECT_EQ(::mkfifo(video.c_str(), 0644), 0);
        return true;
    };
    service.importFiles({video});
    settle();
    ASSERT_EQ(service.jobs().get().size(), 1u);
    const auto& state = service.jobs().get().front().state;
    ASSERT_EQ(state.kind(), ImportJobState::Case::failed);
    EXPECT_THAT(state.message(), ::testing::StartsWith("复制文件失败："));
    EXPECT_THAT(state.message(), ::testing::HasSubstr("\"clip.mp4\""));
    // The message names the user's file and must not expose the internal staging path.
    EXPECT_THAT(state.message(), ::testing::Not(::testing::HasSubstr("Staging")));
    EXPECT_TRUE(library.items().empty());
    expectCleanStaging();
}

TEST_F(FileImporterTest, CancellingWhilePreparingLeavesNoEntryAndNoStagingFolder) {
    const auto video = folder / "long.mp4";
    writeBytes(video, std::vector<std::uint8_t>(1 << 20, 7));
    // The playability check runs inside the preparation, just before the copy starts.
    playable = [this](const fs::path&) {
        // Cancels the job from inside its own worker step. It is the only job, so front() is the
        // right one.
        service.cancel(service.jobs().get().front().id);
        return true;
    };
    service.importFiles({video});
    settle();
    // A cancelled job disappears from the list, whereas a refused one stays there as failed.
    EXPECT_TRUE(service.jobs().get().empty());
    EXPECT_TRUE(library.items().empty());
    expectCleanStaging();
    EXPECT_THAT(vorlith::testing::folderTree(paths.wallpapersDirectory()), ::testing::IsEmpty());
}

// An accepted address answers nullopt and becomes an item named after its host. A refused one
// answers with the text to show and adds nothing.
TEST_F(FileImporterTest, AddsWebAddresses) {
    struct Case {
        // For refused addresses the name stays "" and is not compared.
        const char* text;
        std::optional<std::string> answer;
        const char* name;
    };
    const std::vector<Case> cases = {
        {"  example.com/page \n", std::nullopt, "example.com"},
        {"HTTP://Example.org", std::nullopt, "example.org"},
        // Pasted with a no-break space, an ideographic space and a line separator around it.
        {"\u00A0https://example.net/a b\u3000\u2028", std::nullopt, "example.net"},
        // Internationalised names load in their ASCII form and show in their own.
        {"bücher.example", std::nullopt, "bücher.example"},
        {"https://例子.测试/路径?q=值", std::nullopt, "例子.测试"},
        {"https://xn--bcher-kva.example/", std::nullopt, "bücher.example"},
        {"ftp://example.com", "只能添加 http 或 https 网址，这个网址是 ftp", ""},
        // An address inside another is named by the scheme typed first.
        {"view-source:https://example.com", "只能添加 http 或 https 网址，这个网址是 view-source", ""},
        {"", "请输入有效的网址（http 或 https）", ""},
        {"\u3000\n", "请输入有效的网址（http 或 https）", ""},
        {"https://", "网址里没有主机名", ""},
        {"https://user@:80/", "网址里没有主机名", ""},
        {"https://a\u200Db.example", "网址里的主机名无效：a\u200Db.example", ""},
        {"https://exa mple.com", "请输入有效的网址（http 或 https）", ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        const auto before = library.items().size();
        // The answer comes back at once, before any queued work has run.
        EXPECT_EQ(importer.importWebURL(service, testCase.text), testCase.answer);
        settle();
        if (testCase.answer) {
            EXPECT_EQ(library.items().size(), before);
            continue;
        }
        // Items pile up across the cases, so the newest one is read from the end.
        const auto& item = library.items().back();
        EXPECT_EQ(item.name, testCase.name);
        EXPECT_EQ(item.webSource, WebSource::url);
        // The page stays on the web, so there is no entry file, although a thumbnail is stored on
        // disk.
        EXPECT_FALSE(item.entryPath);
        EXPECT_TRUE(item.hasThumbnail);
        EXPECT_TRUE(fs::is_regular_file(paths.thumbnailURL(item.id)));
        EXPECT_EQ(service.jobs().get().back().displayName, testCase.name);
        EXPECT_EQ(service.jobs().get().back().state, ImportJobState::finished());
    }
    EXPECT_THAT(snapshots, ::testing::ElementsAre("https://example.com/page | -", "HTTP://Example.org | -",
                                                  "https://example.net/a%20b | -", "https://xn--bcher-kva.example | -",
                                                  "https://xn--fsqu00a.xn--0zwm56d/%E8%B7%AF%E5%BE%84?q=%E5%80%BC | -",
                                                  "https://xn--bcher-kva.example/ | -"));
}

TEST(FileImporterNamesTest, NamesVideoFilesAndItems) {
    vorlith::testing::TemporaryFolder folder;
    EXPECT_EQ(FileImporter::unusedVideoName(folder.path()), "video.mp4");
    // A taken video-2.mp4 does not matter while plain video.mp4 is free.
    folder.write("video-2.mp4", "");
    EXPECT_EQ(FileImporter::unusedVideoName(folder.path()), "video.mp4");
    // A directory blocks the name just as a file does. With video.mp4 and video-2.mp4 both taken,
    // the next free name is video-3.mp4.
    fs::create_directory(folder / "video.mp4");
    EXPECT_EQ(FileImporter::unusedVideoName(folder.path()), "video-3.mp4");

    EXPECT_EQ(FileImporter::itemName("/x/Beach.mov", ImportKind::video), "Beach");
    // Folders keep their full name, since what follows the dot is not an extension.
    EXPECT_EQ(FileImporter::itemName("/x/my.site", ImportKind::webFolder), "my.site");
    // A name that starts with its only dot has no extension to remove.
    EXPECT_EQ(FileImporter::itemName("/x/.mov", ImportKind::video), ".mov");
    // A site's page is named after the site's folder, other pages after themselves.
    EXPECT_EQ(FileImporter::itemName("/x/Aurora site/index.html", ImportKind::webFile), "Aurora site");
    EXPECT_EQ(FileImporter::itemName("/x/Aurora site/INDEX.HTM", ImportKind::webFile), "Aurora site");
    EXPECT_EQ(FileImporter::itemName("/x/Aurora site/clock.html", ImportKind::webFile), "clock");
    // A page directly under the root has no folder to be named after, so its own name is used.
    EXPECT_EQ(FileImporter::itemName("/index.html", ImportKind::webFile), "index");
}

}  // namespace
}  // namespace vorlith
