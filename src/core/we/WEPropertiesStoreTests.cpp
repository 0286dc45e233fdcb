#include "core/we/WEPropertiesStore.h"

#include "core/models/StoreCoding.h"
#include "platform/files/AtomicFile.h"
#include "testing/CaptureLogSink.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const Uuid itemA = *Uuid::fromString("11111111-2222-3333-4444-555555555555");
const Uuid itemB = *Uuid::fromString("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");

// The stamp of a moved file is local time; pin the zone so names are known.
class WEPropertiesStoreTest : public ::testing::Test {
protected:
    WEPropertiesStore::Hooks hooks() {
        WEPropertiesStore::Hooks result;
        result.now = [] { return Date(sys_days(year(2025) / 3 / 1) + hours(10) + minutes(20) + seconds(30)); };
        return result;
    }
    WEPropertiesStore makeStore() { return WEPropertiesStore(AppPaths(folder_.path()), hooks()); }
    fs::path file() const { return folder_ / "we-properties.json"; }
    nlohmann::json stored() const { return nlohmann::json::parse(folder_.read("we-properties.json")); }

    testing::ScopedTimeZone zone_{"UTC"};
    testing::TemporaryFolder folder_;
    testing::CaptureLogSink log_;
};

TEST_F(WEPropertiesStoreTest, StartsEmptyWithoutAFileAndWritesOnTheFirstChange) {
    auto store = makeStore();
    store.load();
    EXPECT_TRUE(store.values(itemA).empty());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(log_.messages().empty());

    store.setValue(std::nullopt, "absent", itemA);  // nothing to remove: no write
    EXPECT_FALSE(fs::exists(file()));

    store.setValue(WEValue::string("https://x/y"), "url", itemA);
    store.setValue(WEValue::number(0.5), "speed", itemA);
    EXPECT_EQ(stored(), nlohmann::json::parse(
                            R"({"11111111-2222-3333-4444-555555555555": {"speed": 0.5, "url": "https://x/y"}})"));
    EXPECT_NE(folder_.read("we-properties.json").find("https:\\/\\/x\\/y"), std::string::npos);  // the store encoder

    auto reloaded = makeStore();
    reloaded.load();
    EXPECT_EQ(reloaded.values(itemA),
              (WEPropertiesStore::Values{{"speed", WEValue::number(0.5)}, {"url", WEValue::string("https://x/y")}}));

    // Removing the last key removes the item from the file.
    store.setValue(std::nullopt, "url", itemA);
    store.setValue(std::nullopt, "speed", itemA);
    EXPECT_EQ(stored(), nlohmann::json::object());
}

TEST_F(WEPropertiesStoreTest, LoadsLenientlyBelowTheTopLevel) {
    folder_.write("we-properties.json", R"({
        "not-a-uuid": {"a": 1},
        "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee": {"flag": true, "none": null, "list": [1]},
        "22222222-2222-2222-2222-222222222222": "a string",
        "33333333-3333-3333-3333-333333333333": {"only": null}
    })");
    auto store = makeStore();
    store.load();
    EXPECT_EQ(store.values(itemB), (WEPropertiesStore::Values{{"flag", WEValue::boolean(true)}}));
    EXPECT_TRUE(log_.messages().empty());

    // The next save writes every item under its upper-case UUID and drops what was skipped.
    store.setValue(WEValue::number(1), "n", itemA);
    EXPECT_EQ(stored(), nlohmann::json::parse(R"({
        "11111111-2222-3333-4444-555555555555": {"n": 1},
        "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE": {"flag": true}})"));
}

TEST_F(WEPropertiesStoreTest, MovesCorruptFilesAsideWithNumberedNames) {
    for (const char* contents : {"[1, 2]", "{broken"}) {
        folder_.write("we-properties.json", contents);
        auto store = makeStore();
        store.load();
        EXPECT_TRUE(store.values(itemA).empty());
        EXPECT_FALSE(fs::exists(file()));
    }
    EXPECT_EQ(folder_.read("we-properties.json.corrupt-20250301-102030"), "[1, 2]");
    EXPECT_EQ(folder_.read("we-properties.json.corrupt-20250301-102030-2"), "{broken");
    const auto errors = log_.messages(platform::LogLevel::error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("we-properties.json is corrupt ("), std::string::npos);
    EXPECT_NE(errors[0].find("); moved to we-properties.json.corrupt-20250301-102030, starting empty"),
              std::string::npos);

    // An unreadable file (here a folder at the path) is moved aside as well.
    fs::create_directory(file());
    auto store = makeStore();
    store.load();
    EXPECT_TRUE(fs::is_directory(folder_ / "we-properties.json.corrupt-20250301-102030-3"));
}

TEST_F(WEPropertiesStoreTest, NeverOverwritesACorruptFileThatCouldNotBeMoved) {
    folder_.write("we-properties.json", "{broken");
    int failuresLeft = 2;
    auto storeHooks = hooks();
    storeHooks.moveAside = [&](const fs::path& path, Date now) {
        if (failuresLeft > 0) {
            --failuresLeft;
            throw platform::FileError("move", path, std::make_error_code(std::errc::io_error));
        }
        return StoreCoding::moveAside(path, now);
    };
    WEPropertiesStore store(AppPaths(folder_.path()), storeHooks);
    store.load();
    EXPECT_TRUE(log_.contains("and can't be moved aside ("));

    // The move fails again at the save: the save fails and the file stays as it was.
    EXPECT_THROW(store.setValue(WEValue::boolean(true), "k", itemA), platform::FileError);
    EXPECT_EQ(folder_.read("we-properties.json"), "{broken");

    // Once the move succeeds, the pending value is written and the old file is kept aside.
    store.setValue(WEValue::boolean(true), "k", itemA);
    EXPECT_EQ(folder_.read("we-properties.json.corrupt-20250301-102030"), "{broken");
    EXPECT_EQ(stored(), nlohmann::json::parse(R"({"11111111-2222-3333-4444-555555555555": {"k": true}})"));
}

TEST_F(WEPropertiesStoreTest, RetriesAFailedSaveOnTheNextCall) {
    auto store = makeStore();
    store.setValue(WEValue::number(1), "n", itemA);

    // Unchanged values and removing an item without values write nothing.
    fs::remove(file());
    store.setValue(WEValue::number(1), "n", itemA);
    store.removeAll(itemB);
    EXPECT_FALSE(fs::exists(file()));

    // A folder at the file's path makes the save fail; the change stays in memory.
    fs::create_directory(file());
    EXPECT_THROW(store.setValue(WEValue::number(2), "n", itemA), platform::FileError);
    EXPECT_EQ(store.values(itemA).at("n"), WEValue::number(2));
    fs::remove(file());

    // The same value again now writes, because a save is pending.
    store.setValue(WEValue::number(2), "n", itemA);
    EXPECT_EQ(stored(), nlohmann::json::parse(R"({"11111111-2222-3333-4444-555555555555": {"n": 2}})"));

    fs::remove(file());
    fs::create_directory(file());
    EXPECT_THROW(store.removeAll(itemA), platform::FileError);
    fs::remove(file());
    store.removeAll(itemB);  // pending: writes
    EXPECT_EQ(stored(), nlohmann::json::object());
}

TEST_F(WEPropertiesStoreTest, MergesStoredValuesWithDeclaredDefaults) {
    WEProject project;
    project.properties = {
        WEProperty{"title", "", 0, WEProperty::Label{}, WEValue::string("")},
        WEProperty{"speed", "", 1, WEProperty::Slider{0, 10, 1}, WEValue::number(5)},
        WEProperty{"folder", "", 2, WEProperty::Unsupported{"directory"}, WEValue::string("d")},
    };
    auto store = makeStore();
    store.setValue(WEValue::string("7"), "speed", itemA);
    store.setValue(WEValue::number(1), "undeclared", itemA);
    store.setValue(WEValue::string("x"), "title", itemA);
    EXPECT_EQ(store.effectiveValues(itemA, project),
              (WEPropertiesStore::Values{{"speed", WEValue::string("7")}, {"folder", WEValue::string("d")}}));
    EXPECT_EQ(store.values(itemA).size(), 3u);
}

}  // namespace
}  // namespace vorlith
