/*
 * Tests the scan cache against real files in a temporary folder. CacheScene lays out an item with
 * a package and counts the scans, so a test can tell an answer from the file from a fresh one by
 * the count and by changing what the scan would say. The tests cover each part of the key, exact
 * times, foreign or damaged cache files, failed writes and the renderer's lookup that does not
 * scan.
 */
#include "app/model/KnownDifferencesCache.h"

#include "app/model/SceneDifferences.h"

#include "app/model/WEAssetsTestSupport.h"
#include "testing/TemporaryFolder.h"
#include "testing/TextFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::writeText;
using D = WESceneDifference;

// An item folder with a generated scene package, an assets folder that may be made valid,
// and a scan that records its calls and answers what the test says.
struct CacheScene {
    // The paths below are built from one another, and members are set in the order of their
    // declaration, so folder, item and scene must stay ahead of what uses them.
    testing::TemporaryFolder folder;
    fs::path item = folder / "item";
    fs::path scene = item / "scene";
    fs::path package = scene / "scene.pkg";
    fs::path assets = folder / "WallpaperEngineAssets";
    fs::path cacheFile = item / KnownDifferencesCache::kFileName;
    std::vector<D> answer = {D::shadows, D::particles};
    int scans = 0;
    std::vector<std::pair<fs::path, fs::path>> scanned;

    CacheScene() {
        fs::create_directories(scene);
        writeText(scene / "scene.json", R"({"objects":[{"name":"light","light":"spot"}]})");
        // The 1000 bytes are the package size that the tests expect in the entry; the content does
        // not matter because the scan is faked.
        writeText(package, std::string(1000, 'p'));
    }

    std::vector<D> differences() {
        // The cache file goes to the item's folder, one level above the scene folder that is
        // scanned.
        return KnownDifferencesCache::differences(
            scene, package, assets, item,
            [this](const fs::path& project, const fs::path& assetsFolder) {
                ++scans;
                scanned.emplace_back(project, assetsFolder);
                return answer;
            },
            platform::Logger("test", "KnownDifferences"));
    }
    // An atomic write puts a new file in place of the old one, so an unchanged inode shows that
    // nothing was written. lstat looks at a link itself and not at its target; 0 stands for no
    // file.
    ino_t cacheInode() const {
        struct stat status {};
        return ::lstat(cacheFile.c_str(), &status) == 0 ? status.st_ino : 0;
    }
    // Moves the time relative to the present one, so the size stays the same and just the time
    // part of the key changes.
    void touchPackage(std::chrono::seconds by) { fs::last_write_time(package, fs::last_write_time(package) + by); }
};

TEST(KnownDifferencesCache, ScansOnceThenAnswersFromTheFileUntilItsKeyChanges) {
    CacheScene scene;
    EXPECT_EQ(scene.differences(), (std::vector<D>{D::shadows, D::particles}));
    ASSERT_EQ(scene.scans, 1);
    // The scan must be given the scene folder and not the item's folder, together with the assets
    // path.
    EXPECT_EQ(scene.scanned.front(), std::make_pair(scene.scene, scene.assets));
    auto entry = KnownDifferencesCache::read(scene.item);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->version, 1);
    EXPECT_EQ(entry->packageSize, 1000);
    EXPECT_FALSE(entry->assets);
    EXPECT_EQ(entry->differences, (std::vector<std::string>{"shadows", "particles"}));
    // One line, as a plain encoder writes it.
    EXPECT_EQ(readText(scene.cacheFile).find('\n'), std::string::npos);

    // Unchanged: the cached list, and the file is not written again.
    const auto inode = scene.cacheInode();
    // The scan would now answer differently, so getting the old list back proves that it came from
    // the file.
    scene.answer = {D::models};
    EXPECT_EQ(scene.differences(), (std::vector<D>{D::shadows, D::particles}));
    EXPECT_EQ(scene.scans, 1);
    EXPECT_EQ(scene.cacheInode(), inode);

    // A package of equal size with another modification time.
    scene.touchPackage(std::chrono::seconds(5));
    // The size is still 1000, so the time alone must make the entry stale.
    EXPECT_EQ(scene.differences(), std::vector<D>{D::models});
    EXPECT_EQ(scene.scans, 2);
    EXPECT_NE(scene.cacheInode(), inode);

    // The assets folder turns valid, then invalid again.
    testing::writeAssets(scene.assets);
    // The package is untouched from here on; the scans that follow come from the assets folder
    // alone.
    scene.answer = {D::media};
    EXPECT_EQ(scene.differences(), std::vector<D>{D::media});
    EXPECT_EQ(scene.scans, 3);
    EXPECT_TRUE(KnownDifferencesCache::read(scene.item)->assets);
    EXPECT_EQ(scene.differences(), std::vector<D>{D::media});
    EXPECT_EQ(scene.scans, 3);
    // Without its materials folder the assets folder no longer counts as valid, which changes the
    // key back to false.
    fs::remove_all(scene.assets / "materials");
    // An empty result is a result too: the scan runs, and the entry is rewritten with the new
    // assets value.
    scene.answer = {};
    EXPECT_EQ(scene.differences(), std::vector<D>{});
    EXPECT_EQ(scene.scans, 4);
    EXPECT_FALSE(KnownDifferencesCache::read(scene.item)->assets);
}

TEST(KnownDifferencesCache, ExactModificationTimesSurviveTheFile) {
    CacheScene scene;
    // A time with a fraction that a rounded text would lose.
    fs::last_write_time(scene.package, fs::file_time_type(std::chrono::nanoseconds(1'765'432'109'876'543'211)));
    scene.differences();
    scene.differences();
    // The second call must find the time read from the file equal to the one computed from the
    // package, down to the last bit.
    EXPECT_EQ(scene.scans, 1);
    struct stat status {};
    ASSERT_EQ(::stat(scene.package.c_str(), &status), 0);
    // Uses the same order of operations as the cache, since doubles are rounded at each step and
    // another order could end in a different last bit.
    const double expected =
        static_cast<double>(status.st_mtim.tv_sec) - 978307200 + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
    EXPECT_EQ(KnownDifferencesCache::read(scene.item)->packageModified, expected);
}

TEST(KnownDifferencesCache, NoPackageGivesNothingAndWritesNothing) {
    CacheScene scene;
    // The item folder remains, so it is the missing package and not a missing place to write that
    // keeps the file from appearing.
    fs::remove(scene.package);
    EXPECT_TRUE(scene.differences().empty());
    EXPECT_EQ(scene.scans, 0);
    EXPECT_FALSE(fs::exists(scene.cacheFile));
}

TEST(KnownDifferencesCache, NamesThatAreNoDifferenceAreDroppedWhenRead) {
    CacheScene scene;
    scene.differences();
    auto entry = *KnownDifferencesCache::read(scene.item);
    // Just the names are changed. The key still matches, so the list is taken from this file:
    // sparkles is unknown and Lights has the wrong case, which leaves lights and media.
    entry.differences = {"lights", "sparkles", "Lights", "media"};
    writeText(scene.cacheFile, KnownDifferencesCache::encode(entry));
    EXPECT_EQ(scene.differences(), (std::vector<D>{D::lights, D::media}));
    // Unknown names do not make the entry stale, so no second scan takes place.
    EXPECT_EQ(scene.scans, 1);
}

// Whatever lies at the cache's place, the scene is scanned again and a whole entry of the
// current format replaces it; nothing hangs, follows a link or reads without bound.
TEST(KnownDifferencesCache, RefusesCacheFilesItDidNotWriteAndRebuildsThem) {
    struct Case {
        const char* name;
        std::function<void(CacheScene&)> plant;
    };
    const auto text = [](std::string content) {
        return [content](CacheScene& scene) { writeText(scene.cacheFile, content); };
    };
    // A cache file that would match, to be bent by each case.
    const auto valid = [](CacheScene& scene) {
        // The entry names lights, which the fake scan does not answer. If a bent file were
        // accepted, the result would be lights in place of shadows and particles.
        struct stat status {};
        ::stat(scene.package.c_str(), &status);
        const double modified =
            static_cast<double>(status.st_mtim.tv_sec) - 978307200 + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
        return KnownDifferencesCache::Entry{
            .version = 1, .packageSize = 1000, .packageModified = modified, .assets = false, .differences = {"lights"}};
    };
    const std::vector<Case> cases = {
        {"not JSON", text("{\"version\":1,")},
        {"empty", text("")},
        {"an array", text("[1,2]")},
        {"version 2",
         [&](CacheScene& scene) {
             auto entry = valid(scene);
             // The rest of the entry matches, so the version alone must refuse it.
             entry.version = 2;
             writeText(scene.cacheFile, KnownDifferencesCache::encode(entry));
         }},
        {"no differences",
         [&](CacheScene& scene) {
             // encode writes all five keys, so a file that lacks one has to be made from the
             // parsed tree.
             auto tree = nlohmann::json::parse(KnownDifferencesCache::encode(valid(scene)));
             tree.erase("differences");
             writeText(scene.cacheFile, tree.dump());
         }},
        {"a difference that is no string",
         [&](CacheScene& scene) {
             auto tree = nlohmann::json::parse(KnownDifferencesCache::encode(valid(scene)));
             // One wrong element refuses the whole list; lights is not rescued from it.
             tree["differences"] = nlohmann::json::array({"lights", 7});
             writeText(scene.cacheFile, tree.dump());
         }},
        {"a size as text",
         [&](CacheScene& scene) {
             auto tree = nlohmann::json::parse(KnownDifferencesCache::encode(valid(scene)));
             // The text holds the right number, but a size given as text is not converted.
             tree["packageSize"] = "1000";
             writeText(scene.cacheFile, tree.dump());
         }},
        {"assets as a number",
         [&](CacheScene& scene) {
             auto tree = nlohmann::json::parse(KnownDifferencesCache::encode(valid(scene)));
             // As a truth value 0 would match the expected false, so this shows that the type is
             // checked as well.
             tree["assets"] = 0;
             writeText(scene.cacheFile, tree.dump());
         }},
        {"a size beyond 64 bits", text(R"({"version":1,"packageSize":1e400,"packageModified":0,"assets":false,)"
                                       R"("differences":[]})")},
        {"deep nesting", text(std::string(100000, '[') + std::string(100000, ']'))},
        {"too large",
         [&](CacheScene& scene) {
             auto tree = nlohmann::json::parse(KnownDifferencesCache::encode(valid(scene)));
             // Unknown keys are ignored and the entry matches otherwise, so the size is the one
             // reason to refuse it: the padding alone is 64 KiB and the remaining text takes the
             // file over the limit.
             tree["padding"] = std::string(KnownDifferencesCache::kMaximumFileSize, ' ');
             writeText(scene.cacheFile, tree.dump());
         }},
        {"a link to a matching entry",
         [&](CacheScene& scene) {
             // The target would be accepted if it lay at the cache's own place, so the refusal is
             // due to the link.
             writeText(scene.folder / "elsewhere.json", KnownDifferencesCache::encode(valid(scene)));
             fs::create_symlink(scene.folder / "elsewhere.json", scene.cacheFile);
         }},
        {"a pipe", [](CacheScene& scene) { ASSERT_EQ(::mkfifo(scene.cacheFile.c_str(), 0600), 0); }},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        CacheScene scene;
        // The file is planted before the first call, so the cache meets it without an entry of its
        // own.
        example.plant(scene);
        EXPECT_EQ(scene.differences(), (std::vector<D>{D::shadows, D::particles}));
        EXPECT_EQ(scene.scans, 1);
        // symlink_status does not follow a link, so a link or pipe that was left in place would
        // fail here.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(scene.cacheFile)));
        auto entry = KnownDifferencesCache::read(scene.item);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->version, 1);
        EXPECT_EQ(entry->differences, (std::vector<std::string>{"shadows", "particles"}));
        // The second call is answered from the rebuilt file, so the count stays at 1.
        EXPECT_EQ(scene.differences(), (std::vector<D>{D::shadows, D::particles}));
        EXPECT_EQ(scene.scans, 1);
        // A link's target is never written.
        if (fs::exists(scene.folder / "elsewhere.json")) {
            // The target still names lights, so the write replaced the link and did not go through
            // it.
            EXPECT_NE(readText(scene.folder / "elsewhere.json").find("lights"), std::string::npos);
        }
    }
}

TEST(KnownDifferencesCache, AFailedWriteStillGivesTheScan) {
    CacheScene scene;
    // A folder where the file goes cannot be replaced by a file.
    fs::create_directories(scene.cacheFile / "inside");
    EXPECT_EQ(scene.differences(), (std::vector<D>{D::shadows, D::particles}));
    EXPECT_EQ(scene.differences(), (std::vector<D>{D::shadows, D::particles}));
    // Nothing could be saved, so each of the two calls had to scan.
    EXPECT_EQ(scene.scans, 2);
    EXPECT_TRUE(fs::is_directory(scene.cacheFile / "inside"));
}

// The renderer reads what the model's scan left, and nothing that no longer holds.
TEST(KnownDifferencesCache, ARendererReadsTheCacheWithoutScanning) {
    CacheScene scene;
    // The renderer is given just the scene and assets folders; the cache file is found in the
    // folder above the scene.
    const LiveScene live{scene.scene, scene.assets, 0};
    // No scan has been saved yet, and the lookup says so with none. It must not create the file
    // either.
    EXPECT_EQ(cachedSceneDifferences(live), std::nullopt);
    EXPECT_FALSE(fs::exists(scene.cacheFile));
    scene.differences();
    EXPECT_EQ(cachedSceneDifferences(live), (std::vector<D>{D::shadows, D::particles}));
    scene.touchPackage(std::chrono::seconds(1));
    // The file is still there, but the package is a second newer than its key, so the old list is
    // not handed out.
    EXPECT_EQ(cachedSceneDifferences(live), std::nullopt);
    EXPECT_EQ(scene.scans, 1);

    // The project names the scene file, and so the package.
    writeText(scene.scene / "project.json", R"({"type":"scene","file":"../../main.json"})");
    // Just the last part of the name counts, with pkg as its extension: "../../main.json" becomes
    // main.pkg inside the scene folder, so a project cannot point outside it.
    EXPECT_EQ(scenePackage(scene.scene, "../../main.json"), scene.scene / "main.pkg");
    // ".." leaves no file name to build a package from, so there is none.
    EXPECT_EQ(scenePackage(scene.scene, ".."), std::nullopt);
    scene.package = scene.scene / "main.pkg";
    // These 8 bytes differ from the 1000 of the first package, so the entry is stale and the next
    // call writes a new one.
    writeText(scene.package, "PKGV0001");
    scene.differences();
    // The lookup now has to read main.json's name from project.json, since the entry no longer
    // holds for scene.pkg.
    EXPECT_EQ(cachedSceneDifferences(live), (std::vector<D>{D::shadows, D::particles}));
}

}  // namespace
}  // namespace vorlith
