/*
 * Checks which items the restorer asks a thumbnail for, in what order, and what it then records in
 * a real library kept in a temporary folder. The maker is a fake that holds each request until the
 * test answers it, so the state between two thumbnails can be examined. An answer runs the
 * restorer's callback, which records a success and sends the next request before the answer
 * returns.
 */
#include "app/shell/ThumbnailRestorer.h"

#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlith {
namespace {

namespace fs = std::filesystem;

// Records each request; the test answers them in turn, as the background work would.
class RecordingThumbnailMaker final : public ThumbnailMaker {
public:
    struct Request {
        Uuid id;
        std::string entry;
        std::optional<fs::path> preview;
        fs::path destination;
        std::function<void(bool)> done;
    };
    void make(const WallpaperItem& item, const std::string& entry, const std::optional<fs::path>& preview,
              const fs::path& destination, std::function<void(bool)> done) override {
        // Keeps the callback without calling it, so the restorer still counts this thumbnail as
        // being made and sends no other request.
        requests.push_back(Request{item.id, entry, preview, destination, std::move(done)});
    }
    // Answers the oldest request not yet answered, writing its file when `written`.
    void answer(bool written) {
        // Requests are answered in the order they came; answering when none is waiting throws.
        auto& request = requests.at(answered++);
        if (written) std::ofstream(request.destination) << "jpeg";
        request.done(written);
    }
    std::vector<Request> requests;
    std::size_t answered = 0;
};

class ThumbnailRestorerTest : public ::testing::Test {
protected:
    // Puts an item in the library with its entry file in place, but never a thumbnail file. So
    // `hasThumbnail` set to true gives, by itself, an item whose thumbnail is gone; a test that
    // wants the file writes it.
    WallpaperItem add(const std::string& name, WallpaperKind kind, std::optional<std::string> entry,
                      bool hasThumbnail = false) {
        WallpaperItem item;
        item.id = Uuid::random();
        item.name = name;
        item.kind = kind;
        item.entryPath = entry;
        item.hasThumbnail = hasThumbnail;
        item.addedAt = std::chrono::system_clock::now();
        if (entry) folder.write("Wallpapers/" + item.id.toString() + "/" + *entry, "content");
        library.add(item);
        return item;
    }
    // Reads the library's current copy, since the item a test holds does not change; the item must
    // be in the library.
    bool recorded(const WallpaperItem& item) const { return library.item(item.id)->hasThumbnail; }

    // The order of these members matters: each is built from those above it, and the restorer
    // keeps references to the library, paths and maker, so it must be destroyed first.
    testing::TemporaryFolder folder;
    AppPaths paths{folder.path()};
    LibraryStore library{paths};
    RecordingThumbnailMaker maker;
    ThumbnailRestorer restorer{library, paths, maker};
    int libraryChanges = 0;
};

TEST_F(ThumbnailRestorerTest, MakesWhatACrashLeftOutOneAtATimeAndRecordsIt) {
    restorer.onLibraryChanged = [this] { ++libraryChanges; };
    const auto lost = add("Lost", WallpaperKind::image, "picture.png");
    const auto whole = add("Whole", WallpaperKind::image, "whole.png", true);
    std::ofstream(paths.thumbnailURL(whole.id)) << "jpeg";
    // Made, then the process died before the library said so.
    const auto unrecorded = add("Unrecorded", WallpaperKind::video, "clip.mp4");
    std::ofstream(paths.thumbnailURL(unrecorded.id)) << "jpeg";
    // Recorded, but its file is gone.
    const auto fileGone = add("File gone", WallpaperKind::video, "clip.mp4", true);
    const auto failing = add("Failing", WallpaperKind::image, "broken.png");

    // Of the five items, one is complete and skipped, one is only recorded, and three are queued.
    // The one change heard so far is for the recorded item.
    restorer.restore(library.items());
    EXPECT_TRUE(recorded(unrecorded)) << "a file that is there is only recorded";
    EXPECT_EQ(libraryChanges, 1);
    ASSERT_EQ(maker.requests.size(), 1U) << "one at a time";
    EXPECT_EQ(maker.requests[0].id, lost.id);
    EXPECT_EQ(maker.requests[0].entry, (paths.itemDirectory(lost.id) / "picture.png").string());
    EXPECT_EQ(maker.requests[0].destination, paths.thumbnailURL(lost.id));

    maker.answer(true);
    EXPECT_TRUE(recorded(lost));
    EXPECT_EQ(libraryChanges, 2);
    ASSERT_EQ(maker.requests.size(), 2U);
    EXPECT_EQ(maker.requests[1].id, fileGone.id);
    // This item was already marked as having a thumbnail, so nothing is updated in the library,
    // yet the change is still announced because a file was written. That makes the third.
    maker.answer(true);
    EXPECT_TRUE(fs::exists(paths.thumbnailURL(fileGone.id)));
    ASSERT_EQ(maker.requests.size(), 3U);
    EXPECT_EQ(maker.requests[2].id, failing.id);
    maker.answer(false);
    EXPECT_FALSE(recorded(failing)) << "what cannot be made keeps its placeholder";
    // Still three: one from `restore` and one for each of the two thumbnails written. A failure
    // announces nothing.
    EXPECT_EQ(libraryChanges, 3);
    EXPECT_EQ(maker.requests.size(), 3U) << "the whole one was left alone";
    EXPECT_TRUE(library.item(whole.id)->hasThumbnail);
}

TEST_F(ThumbnailRestorerTest, TakesAProjectsPreviewAWebAddressAndSkipsWhatItCannotReach) {
    const auto scene = add("Scene", WallpaperKind::video, "scene.pkg");
    folder.write("Wallpapers/" + scene.id.toString() + "/project.json",
                 R"({"type":"scene","file":"scene.pkg","preview":"preview.jpg","title":"Scene"})");
    folder.write("Wallpapers/" + scene.id.toString() + "/preview.jpg", "jpeg");
    // Built by hand because `add` sets no web address.
    WallpaperItem site;
    site.id = Uuid::random();
    site.name = "example.com";
    site.kind = WallpaperKind::web;
    site.remoteURL = "https://example.com/";
    site.webSource = WebSource::url;
    site.addedAt = std::chrono::system_clock::now();
    fs::create_directories(paths.itemDirectory(site.id));
    library.add(site);
    // An entry that would leave the item's folder is nothing to make a picture of.
    auto escaping = add("Escaping", WallpaperKind::image, std::nullopt);
    escaping.entryPath = "../../elsewhere.png";
    library.update(escaping);

    restorer.restore(library.items());
    ASSERT_EQ(maker.requests.size(), 1U);
    EXPECT_EQ(maker.requests[0].preview, paths.itemDirectory(scene.id) / "preview.jpg");
    // A failure must not stop the queue: the web item is asked for next.
    maker.answer(false);
    ASSERT_EQ(maker.requests.size(), 2U);
    EXPECT_EQ(maker.requests[1].entry, "https://example.com/");
    EXPECT_EQ(maker.requests[1].preview, std::nullopt);
    // The queue still holds the escaping item here. It is taken out, gives no source and is passed
    // over, so the count of requests stays at two.
    maker.answer(true);
    EXPECT_EQ(maker.requests.size(), 2U);
}

}  // namespace
}  // namespace vorlith
