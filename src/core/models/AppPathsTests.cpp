/*
 * Pins down the folder layout, the choice of the standard root and the creation of folders. The
 * layout and root tests only compare paths, so their roots need not exist. The creation tests work
 * in a temporary folder and run on a fresh, a complete and a blocked tree, then look at the disk.
 */
#include "core/models/AppPaths.h"

#include "platform/files/AtomicFile.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnvironment;

TEST(AppPaths, DerivesEveryLocationFromRoot) {
    AppPaths paths(fs::path("/data/Vorlith"));
    // The id is written in lower case but the expected folders are in upper case, so the spelling
    // of the input does not reach the path.
    auto id = Uuid::fromString("0f8fad5b-d9cb-469f-a165-70867728950e").value();

    EXPECT_EQ(paths.wallpapersDirectory(), "/data/Vorlith/Wallpapers");
    EXPECT_EQ(paths.stagingDirectory(), "/data/Vorlith/Staging");
    EXPECT_EQ(paths.libraryFile(), "/data/Vorlith/library.json");
    EXPECT_EQ(paths.settingsFile(), "/data/Vorlith/settings.json");
    EXPECT_EQ(paths.systemWallpaperDirectory(), "/data/Vorlith/SystemWallpaper");
    EXPECT_EQ(paths.weAssetsDirectory(), "/data/Vorlith/WallpaperEngineAssets");
    EXPECT_EQ(paths.wallpaperExtensionDirectory(), "/data/Vorlith/WallpaperExtension");
    EXPECT_EQ(paths.itemDirectory(id), "/data/Vorlith/Wallpapers/0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(paths.thumbnailURL(id), "/data/Vorlith/Wallpapers/0F8FAD5B-D9CB-469F-A165-70867728950E/thumb.jpg");
}

TEST(AppPaths, StandardFollowsAnAbsoluteXdgDataHomeOnly) {
    ScopedEnvironment home("HOME", "/home/someone");
    {
        ScopedEnvironment dataHome("XDG_DATA_HOME", "/custom/data");
        EXPECT_EQ(AppPaths::standard().root, "/custom/data/Vorlith");
    }
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile. Null stands for an unset variable.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/data"}) {
        ScopedEnvironment dataHome("XDG_DATA_HOME", ignored);
        EXPECT_EQ(AppPaths::standard().root, "/home/someone/.local/share/Vorlith") << (ignored ? ignored : "(unset)");
    }
}

TEST(AppPaths, EnsureDirectoriesCreatesTheFourFoldersAndNothingElse) {
    testing::TemporaryFolder folder;
    // Neither "deep" nor the root exists yet, so creating the root has to make its parent as well.
    AppPaths paths(folder / "deep" / "Vorlith");

    paths.ensureDirectories();

    for (const auto& created :
         {paths.root, paths.wallpapersDirectory(), paths.stagingDirectory(), paths.systemWallpaperDirectory()})
        EXPECT_TRUE(fs::is_directory(created)) << created;
    EXPECT_FALSE(fs::exists(paths.weAssetsDirectory()));
    EXPECT_FALSE(fs::exists(paths.wallpaperExtensionDirectory()));
}

TEST(AppPaths, EnsureDirectoriesOnACompleteTreeChangesNothing) {
    testing::TemporaryFolder folder;
    AppPaths paths(folder / "Vorlith");
    paths.ensureDirectories();
    // A file inside Staging would be lost if the second call emptied or remade the folder.
    folder.write("Vorlith/Staging/partial-import/file.bin", "kept");

    EXPECT_NO_THROW(paths.ensureDirectories());
    EXPECT_EQ(folder.read("Vorlith/Staging/partial-import/file.bin"), "kept");
}

TEST(AppPaths, AFileInTheWayStopsAtTheFirstFailure) {
    testing::TemporaryFolder folder;
    AppPaths paths(folder / "Vorlith");
    // Blocks the third of the four folders, so there is one on each side of the failure to check.
    folder.write("Vorlith/Staging", "not a folder");

    EXPECT_THROW(paths.ensureDirectories(), platform::FileError);

    // What was made before the failure stays; nothing is rolled back.
    EXPECT_TRUE(fs::is_directory(paths.root));
    EXPECT_TRUE(fs::is_directory(paths.wallpapersDirectory()));
    EXPECT_TRUE(fs::is_regular_file(paths.stagingDirectory()));
    EXPECT_FALSE(fs::exists(paths.systemWallpaperDirectory()));
}

}  // namespace
}  // namespace vorlith
