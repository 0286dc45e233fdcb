/*
 * Runs the assets folder rules against real folder trees in a temporary directory. A helper builds
 * a complete or deliberately incomplete assets folder, and the tests then look at what is reported
 * missing, which candidate is found and what an installation leaves on disk. The installation
 * tests also check that staging is empty afterwards, on success and on failure alike, as a
 * leftover work folder would show up there.
 */
#include "core/we/WEAssetsFolder.h"

#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// Fills `folder` with every required entry (each file holding its own path), leaving
// out the files and folders named in `skip`.
void makeAssets(const fs::path& folder, std::initializer_list<std::string_view> skip = {}) {
    const auto skipped = [&](std::string_view name) { return std::find(skip.begin(), skip.end(), name) != skip.end(); };
    fs::create_directories(folder);
    for (const auto name : WEAssetsFolder::requiredFolders) {
        if (!skipped(name)) fs::create_directories(folder / name);
    }
    for (const auto file : WEAssetsFolder::requiredFiles) {
        if (skipped(file)) continue;
        // Creating the parents can bring back a skipped folder: the font file alone would recreate
        // "materials". To leave that folder out, its file has to be skipped as well.
        fs::create_directories((folder / file).parent_path());
        std::ofstream(folder / file) << file;
    }
}

std::string read(const fs::path& file) {
    std::ifstream stream(file);
    // The empty braces are the end-of-stream iterator. A file that can't be opened reads as an
    // empty string.
    return {std::istreambuf_iterator<char>(stream), {}};
}

bool isEmptyFolder(const fs::path& folder) {
    // A default-constructed iterator is the end, so equality means that the folder has no entries.
    return fs::is_directory(folder) && fs::directory_iterator(folder) == fs::directory_iterator();
}

TEST(WEAssetsFolder, ListsWhatIsMissing) {
    TemporaryFolder root;
    // All 14 files and both folders are missing, which makes 16.
    EXPECT_EQ(WEAssetsFolder::missing(root / "absent").size(), 16u);

    makeAssets(root / "a", {"effects"});
    EXPECT_EQ(WEAssetsFolder::missing(root / "a"), std::vector<std::string>{"effects/"});

    // Both wrong kinds are prepared here: a folder will stand in for a file and a file for a
    // folder. Skipping "materials" needs its font file skipped too.
    makeAssets(root / "b", {"shaders/common.h", "materials", "materials/fonts/basefont.json"});
    fs::create_directories(root / "b/shaders/common.h");  // a folder where a file belongs
    std::ofstream(root / "b/materials") << "a file where a folder belongs";
    // Files come first in table order, then folders with their slash.
    EXPECT_EQ(WEAssetsFolder::missing(root / "b"),
              (std::vector<std::string>{"shaders/common.h", "materials/fonts/basefont.json", "materials/"}));
    EXPECT_FALSE(WEAssetsFolder::isValid(root / "b"));
}

TEST(WEAssetsFolder, LocatesTheFirstCompleteCandidate) {
    TemporaryFolder root;
    makeAssets(root / "itself");
    makeAssets(root / "holder/assets");
    makeAssets(root / "install/wallpaper_engine/assets");
    makeAssets(root / "both");
    makeAssets(root / "both/assets");
    fs::create_directory_symlink(root / "holder", root / "link");
    // locate returns resolved paths, and the temporary folder may itself be reached through a
    // link, so expectations start from its canonical path.
    const auto real = fs::canonical(root.path());

    EXPECT_EQ(WEAssetsFolder::locate(root / "itself"), real / "itself");
    EXPECT_EQ(WEAssetsFolder::locate(root / "holder"), real / "holder/assets");
    EXPECT_EQ(WEAssetsFolder::locate(root / "install"), real / "install/wallpaper_engine/assets");
    // Both the folder and its "assets" are complete; the folder itself is tried first and wins.
    EXPECT_EQ(WEAssetsFolder::locate(root / "both"), real / "both");
    EXPECT_EQ(WEAssetsFolder::locate(root / "link"), real / "holder/assets");  // at the link's target
    // The complete folders lie under other names, and locate tries fixed places without searching.
    EXPECT_EQ(WEAssetsFolder::locate(root.path()), std::nullopt);
}

TEST(WEAssetsFolder, TellsAPartialCopyFromNoAssetsFolder) {
    TemporaryFolder root;
    // The chosen folder holds none of the required files itself, so the partial copy must be found
    // one level down, in "assets".
    makeAssets(root / "noEffects/assets", {"effects"});
    makeAssets(root / "complete");
    makeAssets(root / "foldersOnly");
    // Removing the files leaves their folders in place, so "materials" and "effects" exist but all
    // 14 files are missing, which is too little for a partial copy.
    for (const auto file : WEAssetsFolder::requiredFiles) fs::remove(root / "foldersOnly" / file);
    const auto real = fs::canonical(root.path());

    EXPECT_EQ(WEAssetsFolder::partialCopy(root / "noEffects"),
              (WEAssetsFolder::PartialCopy{real / "noEffects/assets", {"effects/"}}));
    EXPECT_EQ(WEAssetsFolder::partialCopy(root / "complete"), std::nullopt);
    EXPECT_EQ(WEAssetsFolder::partialCopy(root / "foldersOnly"), std::nullopt);
    EXPECT_EQ(WEAssetsFolder::locate(root / "foldersOnly"), std::nullopt);
}

TEST(WEAssetsFolder, InstallsThroughStagingAndSwapsInOneStep) {
    TemporaryFolder root;
    makeAssets(root / "source");
    // A read-only folder in the source must come out writable by its owner: 0555 with the owner
    // bits added is 0755. The other folder already has 0755 and must keep it.
    fs::permissions(root / "source/effects", fs::perms(0555));
    fs::permissions(root / "source/materials", fs::perms(0755));
    const auto destination = root / "data/nested/WallpaperEngineAssets";
    const auto staging = root / "data/Staging";

    // Missing parent folders are created.
    const auto size = WEAssetsFolder::install(root / "source", destination, staging);
    EXPECT_GT(size, 0);
    EXPECT_EQ(size, WEAssetsFolder::size(destination));
    EXPECT_TRUE(WEAssetsFolder::isValid(destination));
    // The staging folder itself stays; the work folder inside it is gone.
    EXPECT_TRUE(isEmptyFolder(staging));
    EXPECT_EQ(fs::status(destination / "effects").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(destination / "materials").permissions() & fs::perms::all, fs::perms(0755));

    // Over an existing copy: the old one is replaced whole.
    std::ofstream(destination / "old-marker") << "old";
    std::ofstream(root / "source/new-marker") << "new";
    WEAssetsFolder::install(root / "source", destination, staging);
    EXPECT_FALSE(fs::exists(destination / "old-marker"));
    EXPECT_EQ(read(destination / "new-marker"), "new");
    // The exchange moved the old installation into the work folder, so an empty staging folder
    // shows that it was deleted.
    EXPECT_TRUE(isEmptyFolder(staging));
}

TEST(WEAssetsFolder, AnIncompleteCopyLeavesTheInstalledFolderUntouched) {
    TemporaryFolder root;
    makeAssets(root / "installed");
    std::ofstream(root / "installed/marker") << "kept";
    // The copying itself succeeds with this source; the missing file is noticed when the finished
    // copy is checked.
    makeAssets(root / "source", {"shaders/font.frag"});
    const auto staging = root / "Staging";
    try {
        WEAssetsFolder::install(root / "source", root / "installed", staging);
        FAIL() << "an incomplete copy was installed";
    } catch (const WEAssetsIncompleteCopyError& error) {
        // The error names the source as the caller gave it, not the work copy or the resolved
        // path.
        EXPECT_EQ(error.path(), root / "source");
    }
    EXPECT_EQ(read(root / "installed/marker"), "kept");
    EXPECT_TRUE(isEmptyFolder(staging));

    // A source that does not exist fails the same way, with nothing left behind.
    EXPECT_THROW(WEAssetsFolder::install(root / "absent", root / "installed", staging), platform::FileError);
    EXPECT_TRUE(isEmptyFolder(staging));
}

TEST(WEAssetsFolder, ASourceHoldingTheStagingFolderIsRefusedBeforeCopying) {
    TemporaryFolder root;
    makeAssets(root / "assets");
    // The staging folder doesn't exist yet. install creates it, which lets both paths be resolved
    // and compared.
    const auto staging = root / "assets/data/Staging";
    try {
        WEAssetsFolder::install(root / "assets", root / "installed", staging);
        FAIL() << "a folder was copied into itself";
    } catch (const platform::FileError& error) {
        // This code tells the refusal apart from an ordinary copying failure, and the path is
        // again the source as passed.
        EXPECT_EQ(error.code(), std::make_error_code(std::errc::invalid_argument));
        EXPECT_EQ(error.path(), root / "assets");
    }
    EXPECT_FALSE(fs::exists(root / "installed"));
    // Staging was created inside the source before the refusal and remains there, but empty.
    EXPECT_TRUE(isEmptyFolder(staging));
}

TEST(WEAssetsFolder, CopiesLinksWithoutFollowingThemOutOrRound) {
    TemporaryFolder root;
    // The required file is skipped so that a link can take its name. The copy is valid only if
    // that link leads to a file.
    makeAssets(root / "source", {"shaders/font.frag"});
    std::ofstream(root / "outside.txt") << "outside";
    std::ofstream(root / "source/real.frag") << "inside";
    fs::create_symlink(fs::canonical(root / "source/real.frag"),
                       root / "source/shaders/font.frag");           // absolute, inside
    fs::create_directory_symlink("..", root / "source/shaders/up");  // a loop back to the root
    fs::create_directory_symlink(".", root / "source/self");         // a loop onto itself
    // These two point at each other, so they can't be resolved and must be left out.
    fs::create_symlink("loopB", root / "source/loopA");
    fs::create_symlink("loopA", root / "source/loopB");
    fs::create_symlink("../outside.txt", root / "source/escape.txt");  // leaves the tree
    fs::create_directory_symlink(root.path(), root / "source/escapeFolder");

    const auto destination = root / "installed";
    const auto size = WEAssetsFolder::install(root / "source", destination, root / "Staging");
    EXPECT_TRUE(WEAssetsFolder::isValid(destination));
    // The inside link now points within the copy, relatively.
    EXPECT_TRUE(fs::is_symlink(destination / "shaders/font.frag"));
    // The absolute target was inside the source, so the copy holds the route from shaders to the
    // file and no longer depends on the source.
    EXPECT_EQ(fs::read_symlink(destination / "shaders/font.frag"), "../real.frag");
    EXPECT_EQ(read(destination / "shaders/font.frag"), "inside");
    // The status of the link itself is checked, because a plain exists would also be false for a
    // copied link that dangles.
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination / "escape.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination / "escapeFolder")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination / "loopA")));
    // This link resolves to the source root. A path equal to the root counts as inside, so the
    // link is kept.
    EXPECT_TRUE(fs::is_symlink(destination / "self"));
    // Links add nothing to the size.
    EXPECT_EQ(size, WEAssetsFolder::size(destination));
}

TEST(WEAssetsFolder, MovesAsideAndMeasures) {
    TemporaryFolder root;
    EXPECT_EQ(WEAssetsFolder::size(root / "absent"), 0);
    root.write("folder/a.txt", "12345");
    root.write("folder/sub/b.txt", "123");
    fs::create_symlink("a.txt", root / "folder/link");
    // 5 bytes and 3 bytes make 8; the link to a.txt doesn't count its target again.
    EXPECT_EQ(WEAssetsFolder::size(root / "folder"), 8);

    const auto moved = WEAssetsFolder::moveAside(root / "folder", root / "new/Staging");
    EXPECT_EQ(moved.parent_path(), root / "new/Staging");
    // A UUID in its usual text form has 36 characters: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(moved.filename().string().size(), 36u);
    EXPECT_FALSE(fs::exists(root / "folder"));
    EXPECT_EQ(WEAssetsFolder::size(moved), 8);
    // The folder has already been moved, so the second rename finds nothing and throws.
    EXPECT_THROW(WEAssetsFolder::moveAside(root / "folder", root / "new/Staging"), platform::FileError);
}

}  // namespace
}  // namespace vorlith
