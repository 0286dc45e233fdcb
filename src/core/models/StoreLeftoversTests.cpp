/*
 * Checks the cleanup after interrupted saves with a real folder. For each store name it puts a
 * finished file and a leftover side by side, adds leftovers that must survive, runs the cleanup
 * and compares what was removed with what was planted.
 */
#include "core/models/StoreLeftovers.h"

#include "platform/files/AtomicFile.h"
#include "testing/KilledWrite.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

namespace fs = std::filesystem;

using testing::killedAtomicWrite;

TEST(StoreLeftovers, aKilledSaveOfEveryStoreLeavesNothingAfterTheNextStart) {
    testing::TemporaryFolder folder;
    const AppPaths paths(folder / "Vorlith");
    paths.ensureDirectories();
    std::vector<std::string> leftovers;
    for (const auto& name : dataFolderStoreNames(paths)) {
        // The finished file stands beside its leftover, so the test can show that cleaning up
        // doesn't touch the store itself.
        platform::writeFileAtomically(paths.root / name, std::string_view("{}"));
        leftovers.push_back(killedAtomicWrite(paths.root, name));
    }
    // A superset check lets the list grow without breaking the test, while dropping one of these
    // names fails it.
    EXPECT_THAT(dataFolderStoreNames(paths),
                ::testing::IsSupersetOf({"library.json", "settings.json", "playlists.json", "we-properties.json",
                                         "live-scenes.json", "defaults.json"}));
    // Not the stores' files: another program's, and one in an item's folder.
    const std::string others = killedAtomicWrite(paths.root, "notes.txt");
    fs::create_directories(paths.wallpapersDirectory() / "item");
    // The name is a store's, but the folder is not the root: only the top level may be cleaned.
    const std::string inItem = killedAtomicWrite(paths.wallpapersDirectory() / "item", "library.json");

    const auto removed = removeStoreLeftovers(paths);
    std::vector<std::string> removedNames;
    for (const auto& file : removed) removedNames.push_back(file.filename().string());
    // The order is free, but a leftover missed or a file too many both fail.
    EXPECT_THAT(removedNames, ::testing::UnorderedElementsAreArray(leftovers));
    for (const auto& name : dataFolderStoreNames(paths)) EXPECT_EQ(folder.read("Vorlith/" + name), "{}");
    EXPECT_TRUE(fs::exists(paths.root / others));
    EXPECT_TRUE(fs::exists(paths.wallpapersDirectory() / "item" / inItem));
    // A data folder that doesn't exist yet gives an empty list and no error.
    EXPECT_TRUE(removeStoreLeftovers(AppPaths(folder / "missing")).empty());
}

}  // namespace
}  // namespace vorlith
