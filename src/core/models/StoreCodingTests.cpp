/*
 * Checks the three steps the JSON stores share: turning a tree into bytes, writing them to a path
 * whose folder may not exist yet, and moving a bad file aside under a stamped name. Most of the
 * care goes to name clashes, where an earlier moved file must never be replaced. The tests pass
 * the time in, so nothing depends on the real clock.
 */
#include "core/models/StoreCoding.h"

#include "platform/files/AtomicFile.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The stamp is local time; pin the zone so the expected names are known.
class StoreCodingTest : public ::testing::Test {
protected:
    // In the pinned zone this moment gives the stamp 20250301-102030.
    static Date march1At102030() { return sys_days(year(2025) / 3 / 1) + hours(10) + minutes(20) + seconds(30); }

    testing::ScopedTimeZone zone_{"UTC"};
    testing::TemporaryFolder folder_;
};

TEST_F(StoreCodingTest, EncodesSortedPrettyJsonWithEscapedSlashes) {
    // The keys are given out of order on purpose: the output must list addedAt, count, name.
    nlohmann::json tree = {{"name", "a/b"}, {"addedAt", formatIsoDate(march1At102030())}, {"count", 2}};

    auto bytes = StoreCoding::encode(tree);

    // The exact layout is fixed here: two spaces of indent, a space on both sides of the colon,
    // "a/b" written as "a\/b", and no newline at the end.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "{\n  \"addedAt\" : \"2025-03-01T10:20:30Z\",\n  \"count\" : 2,\n  \"name\" : \"a\\/b\"\n}");
}

TEST_F(StoreCodingTest, WriteCreatesTheMissingFolderThenTheFile) {
    auto file = folder_ / "not" / "yet" / "library.json";

    StoreCoding::write(StoreCoding::encode(nlohmann::json::array()), file);

    EXPECT_EQ(folder_.read("not/yet/library.json"), "[]");
}

TEST_F(StoreCodingTest, WriteThrowsWhenAFileStandsWhereTheFolderShouldBe) {
    // A regular file named "blocked" can't become a folder, so the write fails while creating the
    // parent.
    folder_.write("blocked", "a file");
    EXPECT_THROW(StoreCoding::write({'{', '}'}, folder_ / "blocked" / "settings.json"), platform::FileError);
}

TEST_F(StoreCodingTest, MovesAsideUnderTheStampThenNumberedNames) {
    struct Case {
        const char* existingName;  // taken before the move; empty for none
        bool existingIsFolder;
        const char* expectedName;
    };
    // The first name tried has no number and counts as the first, so the next one is "-2" and
    // there is no "-1". A folder blocks a name just as a file does.
    const Case cases[] = {
        {"", false, "settings.json.corrupt-20250301-102030"},
        {"settings.json.corrupt-20250301-102030", false, "settings.json.corrupt-20250301-102030-2"},
        {"settings.json.corrupt-20250301-102030", true, "settings.json.corrupt-20250301-102030-2"},
    };
    for (const auto& testCase : cases) {
        testing::TemporaryFolder folder;
        folder.write("settings.json", "{broken");
        // An empty string starts with its terminating zero, so the first case skips this setup.
        if (*testCase.existingName) {
            if (testCase.existingIsFolder)
                fs::create_directory(folder / testCase.existingName);
            else
                folder.write(testCase.existingName, "earlier");
        }

        auto target = StoreCoding::moveAside(folder / "settings.json", march1At102030());

        EXPECT_EQ(target, folder / testCase.expectedName);
        EXPECT_EQ(folder.read(testCase.expectedName), "{broken");
        EXPECT_FALSE(fs::exists(folder / "settings.json"));
    }
}

TEST_F(StoreCodingTest, ThreeFilesMovedAsideInOneSecondGetThreeNames) {
    std::vector<std::string> names;
    // The same time is passed each round. Round 0 gets the plain name, round 1 finds it taken and
    // gets "-2", round 2 finds both taken and gets "-3".
    for (int round = 0; round < 3; ++round) {
        folder_.write("library.json", "round " + std::to_string(round));
        names.push_back(StoreCoding::moveAside(folder_ / "library.json", march1At102030()).filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"library.json.corrupt-20250301-102030",
                                               "library.json.corrupt-20250301-102030-2",
                                               "library.json.corrupt-20250301-102030-3"}));
    // The last name holds the last content, so no earlier file was overwritten or shifted.
    EXPECT_EQ(folder_.read("library.json.corrupt-20250301-102030-3"), "round 2");
}

TEST_F(StoreCodingTest, MovingAMissingFileThrows) {
    // A missing source isn't a taken name, so the search for a free name has to stop with an error
    // instead of counting on.
    EXPECT_THROW(StoreCoding::moveAside(folder_ / "absent.json", march1At102030()), platform::FileError);
}

}  // namespace
}  // namespace vorlith
