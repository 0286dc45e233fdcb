/*
 * Runs the JSON-backed store against real files in temporary folders. Most tests change one store
 * and then open a second one on the same path, because only the second shows what reached the disk
 * rather than what the first still holds in memory. Failures are observed through the captured
 * log, since the store reports them there instead of throwing.
 */
#include "platform/defaults/JsonUserDefaults.h"

#include "testing/CaptureLogSink.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace vorlith::platform {
namespace {

using testing::CaptureLogSink;
using testing::TemporaryFolder;

TEST(JsonUserDefaults, KeepsEachTypeAcrossReopening) {
    TemporaryFolder folder;
    // The test does not create this subfolder itself; the first `set` has to.
    auto file = JsonUserDefaults::fileIn(folder / "Vorlith");
    {
        JsonUserDefaults defaults(file);
        EXPECT_EQ(defaults.value("ForgotDisplaysSavedEmpty"), std::nullopt);
        defaults.set("ForgotDisplaysSavedEmpty", true);
        defaults.set("WEAssetsBannerDismissed", std::string("missing"));
        defaults.set("AppleLanguages", std::vector<std::string>{"en"});
        defaults.set("Count", std::int64_t{3});
        defaults.set("Ratio", 0.5);
        defaults.set("Gone", true);
        // The removal must reach the file as well, or the reopened store would bring the key back.
        defaults.remove("Gone");
    }
    JsonUserDefaults reopened(file);
    EXPECT_EQ(reopened.boolean("ForgotDisplaysSavedEmpty"), true);
    EXPECT_EQ(reopened.string("WEAssetsBannerDismissed"), "missing");
    EXPECT_EQ(reopened.stringList("AppleLanguages"), std::vector<std::string>{"en"});
    EXPECT_EQ(reopened.value("Count"), DefaultsValue(std::int64_t{3}));
    EXPECT_EQ(reopened.value("Ratio"), DefaultsValue(0.5));
    EXPECT_EQ(reopened.value("Gone"), std::nullopt);
    // Sorted keys, so the file diffs cleanly.
    auto text = folder.read("Vorlith/defaults.json");
    // If "AppleLanguages" were absent, `find` would give `npos`, which is less than nothing, so
    // the check would fail too.
    EXPECT_LT(text.find("AppleLanguages"), text.find("WEAssetsBannerDismissed"));
}

TEST(JsonUserDefaults, AValueOfAnotherTypeReadsAsNone) {
    TemporaryFolder folder;
    // The first two entries load with the types they have in the file, while the object under
    // "Odd" is dropped during loading.
    auto file = folder.write("defaults.json", R"({"WEAssetsBannerDismissed": 3, "Flag": "yes", "Odd": {"a": 1}})");
    JsonUserDefaults defaults(file);
    EXPECT_EQ(defaults.string("WEAssetsBannerDismissed"), std::nullopt);
    // The number is still there; only the typed reader hides it.
    EXPECT_EQ(defaults.value("WEAssetsBannerDismissed"), DefaultsValue(std::int64_t{3}));
    EXPECT_EQ(defaults.boolean("Flag"), std::nullopt);
    EXPECT_EQ(defaults.value("Odd"), std::nullopt);
}

TEST(JsonUserDefaults, BadFilesReadAsEmptyAndAreReplacedByTheNextChange) {
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "{nope"},
        {"not an object", "[true]"},
        {"too big", std::string(JsonUserDefaults::kMaxFileBytes + 1, ' ')},
    };
    for (const auto& [name, contents] : cases) {
        SCOPED_TRACE(name);
        TemporaryFolder folder;
        auto file = folder.write("defaults.json", contents);
        // The sink comes before the store because the file is read, and its failure logged, inside
        // the constructor.
        CaptureLogSink log;
        JsonUserDefaults defaults(file);
        EXPECT_TRUE(log.contains("Could not read the defaults"));
        EXPECT_EQ(defaults.value("anything"), std::nullopt);
        // The failed load left the map empty, so this writes a new file holding just this key over
        // the bad contents.
        defaults.set("Key", true);
        EXPECT_EQ(JsonUserDefaults(file).boolean("Key"), true);
    }
}

TEST(JsonUserDefaults, AFailedWriteIsLoggedAndKeptForTheNextChange) {
    TemporaryFolder folder;
    auto file = folder / "defaults.json";
    bool fail = true;
    AtomicWriteHooks hooks;
    // Throws at the point where the temporary file would replace the real one. `fail` is captured
    // by reference, so clearing it later also affects the hooks the store already holds.
    hooks.beforeReplace = [&](const std::filesystem::path& temporary) {
        if (fail) throw FileError("replace", temporary, std::make_error_code(std::errc::io_error));
    };
    JsonUserDefaults defaults(file, hooks);
    CaptureLogSink log;
    defaults.set("First", true);
    EXPECT_TRUE(log.contains("Could not write the defaults"));
    EXPECT_EQ(defaults.boolean("First"), true);
    // The value is readable from memory although no file was ever put in place.
    EXPECT_FALSE(std::filesystem::exists(file));

    fail = false;
    // Each write puts out the whole map, so this one carries "First" along with "Second".
    defaults.set("Second", true);
    JsonUserDefaults reopened(file);
    EXPECT_EQ(reopened.boolean("First"), true);
    EXPECT_EQ(reopened.boolean("Second"), true);
}

TEST(JsonUserDefaults, RealsWithoutAFractionStayReal) {
    TemporaryFolder folder;
    auto file = JsonUserDefaults::fileIn(folder / "Vorlith");
    // Whole numbers, a negative, zero and both exponent signs. Written as plain 1, the first would
    // be read back as an integer.
    const std::vector<double> reals = {1.0, -2.0, 0.0, 1e21, 3e-9};
    {
        JsonUserDefaults defaults(file);
        for (std::size_t i = 0; i < reals.size(); ++i) defaults.set("Real" + std::to_string(i), reals[i]);
    }
    JsonUserDefaults reopened(file);
    for (std::size_t i = 0; i < reals.size(); ++i) {
        // Variants are equal only when they hold the same type, so an integer 1 would not match
        // the real 1.0.
        EXPECT_EQ(reopened.value("Real" + std::to_string(i)), DefaultsValue(reals[i])) << reals[i];
    }
}

TEST(JsonUserDefaults, AValueTheFileCannotHoldIsRefusedAndLaterChangesAreWritten) {
    // JSON has no form for NaN or infinity. In the list, "\xc3" starts a two-byte UTF-8 sequence
    // that never finishes, and that one element is enough to refuse the whole list.
    const std::vector<DefaultsValue> unwritable = {
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        std::string("\xff\xfe not UTF-8"), std::vector<std::string>{"fine", "\xc3"}};
    for (const auto& value : unwritable) {
        TemporaryFolder folder;
        auto file = folder / "defaults.json";
        JsonUserDefaults defaults(file);
        defaults.set("Kept", std::int64_t{7});
        CaptureLogSink log;
        // The value is test-encoded before the map is touched, so the refusal leaves the earlier 7
        // in place.
        defaults.set("Kept", value);
        EXPECT_TRUE(log.contains("Not keeping the default Kept"));
        EXPECT_EQ(defaults.value("Kept"), DefaultsValue(std::int64_t{7}));
        // This write encodes every kept value again, so it reaches the file only if the refused
        // one was never stored.
        defaults.set("Later", true);
        JsonUserDefaults reopened(file);
        EXPECT_EQ(reopened.value("Kept"), DefaultsValue(std::int64_t{7}));
        EXPECT_EQ(reopened.boolean("Later"), true);
    }
}

}  // namespace
}  // namespace vorlith::platform
