#include "core/import/ItemCopy.h"

#include "platform/files/AtomicFile.h"
#include "platform/process/CancellationError.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace vorlith {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> copiedTreeOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        auto name = it->path().lexically_relative(folder).generic_string();
        if (it->is_symlink()) name += " -> " + fs::read_symlink(it->path()).string();
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ItemCopyTest, KeepsInnerLinksAndLeavesOutWhatReachesOutsideOrIsSpecial) {
    testing::TemporaryFolder folder;
    const auto site = folder / "site";
    folder.write("site/www/index.html", "<p>hi</p>");
    folder.write("secret.txt", "private");
    fs::create_symlink("index.html", site / "www/home.html");
    fs::create_symlink("../../secret.txt", site / "www/up.txt");
    fs::create_symlink(folder / "secret.txt", site / "absolute.txt");
    ASSERT_EQ(::mkfifo((site / "pipe").c_str(), 0644), 0);
    folder.write("site/locked.css", "p{}");
    fs::permissions(site / "locked.css", fs::perms::owner_read);
    fs::permissions(site / "www", fs::perms::owner_read | fs::perms::owner_exec);

    ItemCopy::copy(site, folder / "copy");

    EXPECT_THAT(copiedTreeOf(folder / "copy"),
                ::testing::ElementsAre("locked.css", "www", "www/home.html -> index.html", "www/index.html"));
    EXPECT_EQ(folder.read("copy/www/home.html"), "<p>hi</p>");
    EXPECT_TRUE((fs::status(folder / "copy/locked.css").permissions() & fs::perms::owner_write) != fs::perms::none);
    EXPECT_TRUE((fs::status(folder / "copy/www").permissions() & fs::perms::owner_write) != fs::perms::none);
    fs::permissions(site / "www", fs::perms::owner_all);
}

// A target is read from the link's own folder: climbing is fine while it stays inside, on
// paper and on disk.
TEST(ItemCopyTest, KeepsLinksThatClimbButStayInside) {
    testing::TemporaryFolder folder;
    const auto site = folder / "site";
    folder.write("site/css/site.css", "body{}");
    folder.write("site/pages/index.html", "<p>hi</p>");
    folder.write("site-other/x.css", "other");
    fs::create_symlink("../css", site / "pages/assets");
    fs::create_symlink("..", site / "pages/up");
    // Stays inside by its text alone, but "up" is the site itself, so it ends outside.
    fs::create_symlink("up/../x", site / "pages/escape");
    // Leaves the site and comes back to a folder of the same name: outside in the copy.
    fs::create_symlink("../../site-other/x.css", site / "pages/away.css");

    ItemCopy::copy(site, folder / "copy");

    EXPECT_THAT(copiedTreeOf(folder / "copy"),
                ::testing::ElementsAre("css", "css/site.css", "pages", "pages/assets -> ../css", "pages/index.html",
                                       "pages/up -> .."));
    EXPECT_EQ(folder.read("copy/pages/assets/site.css"), "body{}");
}

// What was asked for must be a file or a folder: a FIFO is refused without being opened
// (an open would wait for a writer for ever), and failures name the item's own path.
TEST(ItemCopyTest, RefusesASpecialFileAndNamesThePathInsideTheItem) {
    testing::TemporaryFolder folder;
    ASSERT_EQ(::mkfifo((folder / "clip.mp4").c_str(), 0644), 0);
    EXPECT_THROW(ItemCopy::copy(folder / "clip.mp4", folder / "Staging/JOB/clip.mp4"), platform::FileError);

    folder.write("site/www/index.html", "<p>hi</p>");
    fs::create_directories(folder / "Staging/JOB/site/www");
    try {
        ItemCopy::copy(folder / "site/www", folder / "Staging/JOB/site/www");
        ADD_FAILURE() << "copied over an existing folder";
    } catch (const platform::FileError& error) {
        EXPECT_EQ(error.path(), "www");
        EXPECT_THAT(error.what(), ::testing::Not(::testing::HasSubstr("Staging")));
    }
}

TEST(ItemCopyTest, KeepsHolesAndStopsWhenCancelled) {
    testing::TemporaryFolder folder;
    const auto video = folder / "video.mp4";
    {
        std::ofstream stream(video, std::ios::binary);
        stream << "head";
    }
    fs::resize_file(video, 8ull << 20);
    ItemCopy::copy(video, folder / "copy.mp4");
    EXPECT_EQ(fs::file_size(folder / "copy.mp4"), 8ull << 20);
    EXPECT_EQ(folder.read("copy.mp4").substr(0, 4), "head");
    struct stat info {};
    ::stat((folder / "copy.mp4").c_str(), &info);
    EXPECT_LT(info.st_blocks * 512, 4 << 20);  // the hole was not written out

    std::atomic<bool> cancelled{true};
    EXPECT_THROW(ItemCopy::copy(video, folder / "cancelled.mp4", &cancelled), platform::CancellationError);
    EXPECT_THROW(ItemCopy::copy(video, folder / "copy.mp4"), platform::FileError);  // never overwrites
}

}  // namespace
}  // namespace vorlith
