/*
 * Checks how a language choice is stored, read back, matched to a localization and applied to the
 * texts. The matching tests run tables of cases, each row stating its input and the expected
 * result. Stored values live in a fresh FakeUserDefaults, while the system's languages come from
 * environment variables that LocaleVariables sets for one scope. The language of the texts is
 * state shared by the whole process, so the test that changes it sets it back at its end.
 */
#include "app/model/AppLanguage.h"

#include "platform/defaults/FakeUserDefaults.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vorlith {
namespace {

using platform::DefaultsValue;
using testing::FakeUserDefaults;
using testing::ScopedEnvironment;

TEST(AppLanguage, CasesAreListedInOrderAndHash) {
    EXPECT_EQ(AppLanguage::allCases.size(), 3U);
    EXPECT_EQ(AppLanguage::allCases[0], AppLanguage::system);
    EXPECT_EQ(AppLanguage::allCases[1], AppLanguage::chinese);
    EXPECT_EQ(AppLanguage::allCases[2], AppLanguage::english);
    EXPECT_EQ(AppLanguage(), AppLanguage::system);
    // Three distinct entries in the set show that the hash and the equality keep the cases apart.
    std::unordered_set<AppLanguage> set(AppLanguage::allCases.begin(), AppLanguage::allCases.end());
    EXPECT_EQ(set.size(), 3U);
    EXPECT_STREQ(AppLanguage::key, "AppleLanguages");
}

// The last three rows hold a list without entries and two values of another type; these read as
// system, whereas a real list without a match reads as english.
TEST(AppLanguage, SavedReadsTheStoredListByItsBestMatch) {
    struct Case {
        const char* name;
        std::optional<DefaultsValue> stored;
        AppLanguage expected;
    };
    const std::vector<Case> cases = {
        {"nothing stored", std::nullopt, AppLanguage::system},
        {"chinese", DefaultsValue(std::vector<std::string>{"zh-Hans"}), AppLanguage::chinese},
        {"english", DefaultsValue(std::vector<std::string>{"en"}), AppLanguage::english},
        {"no localization matches", DefaultsValue(std::vector<std::string>{"fr"}), AppLanguage::english},
        {"first match decides", DefaultsValue(std::vector<std::string>{"fr", "zh-CN", "en"}), AppLanguage::chinese},
        {"traditional chinese is not served", DefaultsValue(std::vector<std::string>{"zh-Hant", "fr"}),
         AppLanguage::english},
        {"an empty list", DefaultsValue(std::vector<std::string>{}), AppLanguage::system},
        {"a number", DefaultsValue(std::int64_t{3}), AppLanguage::system},
        {"a single text", DefaultsValue(std::string("zh-Hans")), AppLanguage::system},
    };
    for (const auto& testCase : cases) {
        FakeUserDefaults defaults;
        // A row without a value leaves the key absent, which is a different case from storing an
        // empty list.
        if (testCase.stored) defaults.set(AppLanguage::key, *testCase.stored);
        EXPECT_EQ(AppLanguage::saved(defaults), testCase.expected) << testCase.name;
    }
}

// One store is used for the whole sequence, so each save must also replace what the one before it
// left.
TEST(AppLanguage, SaveWritesTheLocalizationAndSystemRemovesTheKey) {
    FakeUserDefaults defaults;
    AppLanguage(AppLanguage::chinese).save(defaults);
    EXPECT_EQ(defaults.stringList(AppLanguage::key), std::vector<std::string>{"zh-Hans"});
    EXPECT_EQ(AppLanguage::saved(defaults), AppLanguage::chinese);
    AppLanguage(AppLanguage::english).save(defaults);
    EXPECT_EQ(defaults.stringList(AppLanguage::key), std::vector<std::string>{"en"});
    EXPECT_EQ(AppLanguage::saved(defaults), AppLanguage::english);

    // The key is still set to {"en"} here, so this shows that the value is removed and not merely
    // never written.
    AppLanguage(AppLanguage::system).save(defaults);
    EXPECT_FALSE(defaults.value(AppLanguage::key));
    EXPECT_EQ(AppLanguage::saved(defaults), AppLanguage::system);
}

// Covers both spellings of a name, with "-" and with "_", along with upper case, encodings and
// modifiers. "english" is expected to match nothing, because the whole first subtag must equal
// "en"; a prefix is not enough. In {"", "_", "fr", "zh_CN"} the first two yield no subtags and the
// third is not served, so the fourth decides.
TEST(AppLanguage, BestLocalizationServesSimplifiedChineseAndEnglish) {
    struct Case {
        std::vector<std::string> preferences;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{"zh"}, "zh-Hans"},
        {{"zh-Hans"}, "zh-Hans"},
        {{"zh-Hans-HK"}, "zh-Hans"},
        {{"zh-CN"}, "zh-Hans"},
        {{"zh_CN.UTF-8"}, "zh-Hans"},
        {{"zh_SG"}, "zh-Hans"},
        {{"ZH_cn.gb18030@stroke"}, "zh-Hans"},
        {{"zh-Hant"}, std::nullopt},
        {{"zh_TW.UTF-8"}, std::nullopt},
        {{"zh-HK"}, std::nullopt},
        {{"zh-Hant", "en_GB"}, "en"},
        {{"en"}, "en"},
        {{"en_US.UTF-8"}, "en"},
        {{"C"}, "en"},
        {{"C.UTF-8"}, "en"},
        {{"POSIX"}, "en"},
        {{"fr_FR.UTF-8", "de"}, std::nullopt},
        {{"", "_", "fr", "zh_CN"}, "zh-Hans"},
        {{"english"}, std::nullopt},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(AppLanguage::bestLocalization(testCase.preferences), testCase.expected)
            << ::testing::PrintToString(testCase.preferences);
    }
}

// Sets all four locale variables for one case and puts the old ones back.
struct LocaleVariables {
    LocaleVariables(const char* language, const char* all, const char* messages, const char* lang)
        : language_("LANGUAGE", language),
          all_("LC_ALL", all),
          messages_("LC_MESSAGES", messages),
          lang_("LANG", lang) {}
    // Members are destroyed in reverse order when the scope ends. Setting all four in each case
    // keeps the locale of the machine running the tests from deciding a result.
    ScopedEnvironment language_, all_, messages_, lang_;
};

// The rows pin the order of the variables: "fr:de" serves nothing, so LANG is asked next, while an
// LC_ALL of zh_TW ends the search with no result although the variables after it would match. An
// empty LC_ALL counts as unset and lets LC_MESSAGES decide.
TEST(AppLanguage, SystemLocalizationFollowsTheLanguageListThenTheMessagesLocale) {
    struct Case {
        const char* language;
        const char* all;
        const char* messages;
        const char* lang;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {nullptr, nullptr, nullptr, "zh_CN.UTF-8", "zh-Hans"},
        {nullptr, nullptr, nullptr, "en_US.UTF-8", "en"},
        {nullptr, nullptr, nullptr, "C", "en"},
        {nullptr, nullptr, nullptr, "fr_FR.UTF-8", std::nullopt},
        {nullptr, nullptr, nullptr, nullptr, std::nullopt},
        {"fr:zh_CN:en", nullptr, nullptr, "en_US.UTF-8", "zh-Hans"},
        {"fr:de", nullptr, nullptr, "zh_CN.UTF-8", "zh-Hans"},
        {"", nullptr, nullptr, "en_GB.UTF-8", "en"},
        {nullptr, "zh_TW.UTF-8", "zh_CN.UTF-8", "en_US.UTF-8", std::nullopt},
        {nullptr, "", "zh_CN.UTF-8", "en_US.UTF-8", "zh-Hans"},
        {nullptr, nullptr, "en_US.UTF-8", "zh_CN.UTF-8", "en"},
    };
    for (const auto& testCase : cases) {
        // Lives for one round of the loop, so each row starts from the restored environment.
        LocaleVariables variables(testCase.language, testCase.all, testCase.messages, testCase.lang);
        EXPECT_EQ(AppLanguage(AppLanguage::system).localization(), testCase.expected)
            << (testCase.language ? testCase.language : "-") << " / " << (testCase.all ? testCase.all : "-") << " / "
            << (testCase.messages ? testCase.messages : "-") << " / " << (testCase.lang ? testCase.lang : "-");
    }
    // Nothing in this environment is served, so the two results can only come from the explicit
    // choice.
    LocaleVariables french("fr", nullptr, nullptr, "fr_FR.UTF-8");
    EXPECT_EQ(AppLanguage(AppLanguage::chinese).localization(), "zh-Hans");
    EXPECT_EQ(AppLanguage(AppLanguage::english).localization(), "en");
}

// The system is Chinese at first, so the english choice has to override it to pass.
TEST(AppLanguage, ApplyingAChoiceSetsTheLanguageOfTexts) {
    LocaleVariables chineseSystem(nullptr, nullptr, nullptr, "zh_CN.UTF-8");
    AppLanguage(AppLanguage::english).applyToTexts();
    EXPECT_EQ(Localization::current(), Language::english);
    EXPECT_EQ(tr("取消"), "Cancel");
    AppLanguage(AppLanguage::chinese).applyToTexts();
    EXPECT_EQ(Localization::current(), Language::chinese);
    // The text language is chinese before and after this call, so the next check alone would not
    // show that the choice was cleared; the block with an English system does.
    AppLanguage(AppLanguage::system).applyToTexts();
    EXPECT_EQ(Localization::current(), Language::chinese);
    {
        // No choice is applied again here: with none set, the current language follows the
        // variables as they are when it is asked for.
        LocaleVariables englishSystem(nullptr, nullptr, nullptr, "en_US.UTF-8");
        EXPECT_EQ(Localization::current(), Language::english);
    }
    // Clears the choice, so that tests run later in this process do not inherit it.
    Localization::setLanguage(std::nullopt);
}

}  // namespace
}  // namespace vorlith
