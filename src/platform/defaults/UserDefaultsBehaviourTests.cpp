// The behaviour callers rely on from user defaults, run against the JSON defaults file and
// against the fake the other tests use. "Reopening" stands for the application's next run:
// a second store over what the first one kept.
#include "platform/defaults/FakeUserDefaults.h"
#include "platform/defaults/JsonUserDefaults.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorlith::platform {
namespace {

using vorlith::testing::FakeUserDefaults;
using vorlith::testing::TemporaryFolder;

struct Implementation {
    const char* name;
    // Opens the store in `folder`; `previous` is the store of the run before, if any.
    std::unique_ptr<UserDefaults> (*open)(const TemporaryFolder& folder, const UserDefaults* previous);
};

std::unique_ptr<UserDefaults> openJsonFile(const TemporaryFolder& folder, const UserDefaults*) {
    return std::make_unique<JsonUserDefaults>(JsonUserDefaults::fileIn(folder / "Vorlith"));
}

// The fake keeps nothing on disk: the next run starts from the previous one's values.
std::unique_ptr<UserDefaults> openFake(const TemporaryFolder&, const UserDefaults* previous) {
    auto fake = std::make_unique<FakeUserDefaults>();
    if (previous) fake->values = dynamic_cast<const FakeUserDefaults&>(*previous).values;
    return fake;
}

class UserDefaultsBehaviour : public ::testing::TestWithParam<Implementation> {
protected:
    // The store as it is now, then as the next run finds it.
    std::vector<const UserDefaults*> nowAndReopened() {
        reopened = GetParam().open(folder, defaults.get());
        return {defaults.get(), reopened.get()};
    }

    TemporaryFolder folder;
    std::unique_ptr<UserDefaults> defaults = GetParam().open(folder, nullptr);
    std::unique_ptr<UserDefaults> reopened;
};

TEST_P(UserDefaultsBehaviour, AKeyNeverSetReadsAsNone) {
    defaults->set("Other", true);
    for (const auto* store : nowAndReopened()) {
        EXPECT_EQ(store->value("ForgotDisplaysSavedEmpty"), std::nullopt);
        EXPECT_EQ(store->boolean("ForgotDisplaysSavedEmpty"), std::nullopt);
        EXPECT_EQ(store->string("ForgotDisplaysSavedEmpty"), std::nullopt);
        EXPECT_EQ(store->stringList("ForgotDisplaysSavedEmpty"), std::nullopt);
    }
}

TEST_P(UserDefaultsBehaviour, EachValueReadsBackWithTheTypeItWasWrittenWith) {
    // Doubles with a whole value are left out: the JSON file writes 1.0 as 1, which reads
    // back as an integer.
    const std::pair<std::string, DefaultsValue> entries[] = {
        {"ForgotDisplaysSavedEmpty", true},
        {"", false},
        {"with space", std::int64_t{0}},
        {"dotted.key", std::int64_t{-1}},
        {"Schlüssel", std::numeric_limits<std::int64_t>::max()},
        {"smallest", std::numeric_limits<std::int64_t>::min()},
        {"ratio", 0.5},
        {"tenth", 0.1},
        {"negative", -2.25},
        {"huge", 1e300},
        {"tiny", std::numeric_limits<double>::denorm_min()},
        {"WEAssetsBannerDismissed", std::string("missing")},
        {"empty text", std::string()},
        {"unicode", std::string("Größe ✓ 日本")},
        {"escapes", std::string("quote \" backslash \\ slash / newline \n tab \t")},
        {"nul", std::string("nul\0byte", 8)},
        {"AppleLanguages", std::vector<std::string>{"zh-Hans"}},
        {"no languages", std::vector<std::string>{}},
        {"with empty entry", std::vector<std::string>{"a", "", "b"}},
    };
    for (const auto& [key, value] : entries) defaults->set(key, value);
    for (const auto* store : nowAndReopened()) {
        for (const auto& [key, value] : entries) {
            EXPECT_EQ(store->value(key), value)
                << "\"" << key << "\" " << (store == defaults.get() ? "now" : "reopened");
        }
        EXPECT_EQ(store->boolean("ForgotDisplaysSavedEmpty"), true);
        EXPECT_EQ(store->string("WEAssetsBannerDismissed"), "missing");
        EXPECT_EQ(store->stringList("AppleLanguages"), std::vector<std::string>{"zh-Hans"});
        EXPECT_EQ(store->string("ForgotDisplaysSavedEmpty"), std::nullopt) << "no reading of one type as another";
    }
}

TEST_P(UserDefaultsBehaviour, ANewValueReplacesTheOldOneAndItsType) {
    defaults->set("WEAssetsBannerDismissed", std::int64_t{3});
    defaults->set("WEAssetsBannerDismissed", std::string("missing"));
    defaults->set("AppleLanguages", std::vector<std::string>{"en"});
    defaults->set("AppleLanguages", std::vector<std::string>{"zh-Hans"});
    for (const auto* store : nowAndReopened()) {
        EXPECT_EQ(store->value("WEAssetsBannerDismissed"), DefaultsValue(std::string("missing")));
        EXPECT_EQ(store->stringList("AppleLanguages"), std::vector<std::string>{"zh-Hans"});
    }
}

TEST_P(UserDefaultsBehaviour, RemovingForgetsThatKeyAlone) {
    defaults->set("WEAssetsBannerDismissed", std::string("missing"));
    defaults->set("ForgotDisplaysSavedEmpty", true);
    defaults->remove("WEAssetsBannerDismissed");
    defaults->remove("NeverSet");
    for (const auto* store : nowAndReopened()) {
        EXPECT_EQ(store->value("WEAssetsBannerDismissed"), std::nullopt);
        EXPECT_EQ(store->value("NeverSet"), std::nullopt);
        EXPECT_EQ(store->boolean("ForgotDisplaysSavedEmpty"), true);
    }
    // A removed key can be set again.
    defaults->set("WEAssetsBannerDismissed", std::string("again"));
    for (const auto* store : nowAndReopened()) EXPECT_EQ(store->string("WEAssetsBannerDismissed"), "again");
}

INSTANTIATE_TEST_SUITE_P(Stores, UserDefaultsBehaviour,
                         ::testing::Values(Implementation{"JsonFile", openJsonFile}, Implementation{"Fake", openFake}),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

}  // namespace
}  // namespace vorlith::platform
