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
