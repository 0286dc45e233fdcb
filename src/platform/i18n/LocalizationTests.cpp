/*
 * Exercises text substitution, the reading of the system's language from the environment, lookup
 * with plural forms, and the order of the translation table. Substitution and the system language
 * run over tables of cases whose names are printed on failure. Tests that touch the environment or
 * the chosen language share a fixture, because both are state of the whole process: it saves the
 * locale variables before a test and puts them back afterwards.
 */
#include "platform/i18n/Localization.h"

#include "platform/i18n/TranslationTable.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace vorlith {
namespace {

struct SubstitutionCase {
    const char* name;
    std::string_view format;
    std::vector<TrArgument> arguments;
    std::string expected;
};

TEST(SubstituteArguments, FillsKnownMarksAndLeavesTheRestAsWritten) {
    // A mark that cannot be read copies only its '%' and takes no turn; "%0$@" is one because
    // positions count from one, the long run of nines because it overflows std::size_t. In "%lld
    // %@" with "a" and "b", the first mark takes index 0, finds text and stays as written, while
    // the second takes index 1 and gives "b".
    const SubstitutionCase cases[] = {
        {"no marks", "没有参数", {}, "没有参数"},
        {"text and integer in turn", "「%@」已导入 %lld 个壁纸", {"Nature", 12}, "「Nature」已导入 12 个壁纸"},
        {"numbered, out of order", "%2$@ 和 %1$@", {"a", "b"}, "b 和 a"},
        {"numbered integers", "%1$lld/%2$lld", {3, -4}, "3/-4"},
        {"numbered used twice", "%1$@%1$@", {"ab"}, "abab"},
        {"in turn after numbered starts at the first", "%2$@ %@ %@", {"a", "b"}, "b a b"},
        {"in turn counts on past numbered", "%@ %1$@ %@", {"a", "b"}, "a a b"},
        {"escaped percent", "100%%", {}, "100%"},
        {"escaped percent before @ is no mark", "%%@", {"x"}, "%@"},
        {"missing argument", "%@ 和 %@", {"a"}, "a 和 %@"},
        {"missing numbered argument", "%3$@ %1$lld", {1}, "%3$@ 1"},
        {"integer mark given text", "%lld 个", {"many"}, "%lld 个"},
        {"text mark given an integer", "「%@」", {5}, "「%@」"},
        {"a wrong kind still takes its turn", "%lld %@", {"a", "b"}, "%lld b"},
        {"argument holding a mark is not expanded", "%@ %@", {"%@ %lld %%", "x"}, "%@ %lld %% x"},
        {"unknown marks", "%d %s %ld 50% and %", {"unused", 1}, "%d %s %ld 50% and %"},
        {"position zero", "%0$@", {"a"}, "%0$@"},
        {"position past any size", "%99999999999999999999999$@", {"a"}, "%99999999999999999999999$@"},
        {"digits without a dollar", "%1@", {"a"}, "%1@"},
        {"smallest integer", "%lld", {LLONG_MIN}, "-9223372036854775808"},
        {"other integer types", "%lld %lld", {static_cast<unsigned short>(7), -3L}, "7 -3"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(substituteArguments(testCase.format, testCase.arguments), testCase.expected) << testCase.name;
    }
}

// Sets the locale variables for one test and puts back what was there.
class LanguageEnvironment : public ::testing::Test {
protected:
    // The indexes of this array are shared with saved_ and with the values in setAll, so the three
    // must keep one order.
    static constexpr const char* variables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

    LanguageEnvironment() {
        for (std::size_t index = 0; index < std::size(variables); ++index) {
            // Copied into a string at once, because a later setenv may invalidate the pointer
            // getenv returned.
            if (const char* value = std::getenv(variables[index])) saved_[index] = value;
        }
    }
    // Runs after a failed assertion too, so neither the variables nor a chosen language leak into
    // the next test.
    ~LanguageEnvironment() override {
        for (std::size_t index = 0; index < std::size(variables); ++index) set(variables[index], saved_[index]);
        Localization::setLanguage(std::nullopt);
    }

    static void set(const char* variable, const std::optional<std::string>& value) {
        if (value) {
            // An empty string is set as an empty value, which is not the same as an unset
            // variable; the 1 lets setenv replace what is there.
            setenv(variable, value->c_str(), 1);
        } else {
            unsetenv(variable);
        }
    }

    // Null leaves the variable unset.
    static void setAll(const char* language, const char* all, const char* messages, const char* lang) {
        const char* values[] = {language, all, messages, lang};
        for (std::size_t index = 0; index < std::size(variables); ++index) {
            set(variables[index], values[index] ? std::optional<std::string>(values[index]) : std::nullopt);
        }
    }

private:
    std::optional<std::string> saved_[std::size(variables)];
};

struct EnvironmentCase {
    const char* name;
    const char* language;
    const char* all;
    const char* messages;
    const char* lang;
    Language expected;
};

TEST_F(LanguageEnvironment, SystemLanguageFollowsTheLocaleVariables) {
    // In "fr:zh_CN:en" the entry "fr" is passed over and "zh_CN", cut to "zh", decides. "zhx"
    // matches nothing because the whole language part is compared, so LANG gives English.
    // "C.UTF-8" in LC_ALL is not empty and so ends the search with English, whatever the variables
    // after it say.
    const EnvironmentCase cases[] = {
        {"nothing set", nullptr, nullptr, nullptr, nullptr, Language::english},
        {"Chinese LANG", nullptr, nullptr, nullptr, "zh_CN.UTF-8", Language::chinese},
        {"Traditional Chinese LANG", nullptr, nullptr, nullptr, "zh_TW.UTF-8", Language::chinese},
        {"English LANG", nullptr, nullptr, nullptr, "en_US.UTF-8", Language::english},
        {"other language", nullptr, nullptr, nullptr, "de_DE.UTF-8", Language::english},
        {"C locale", nullptr, nullptr, nullptr, "C", Language::english},
        {"POSIX locale", nullptr, nullptr, nullptr, "POSIX", Language::english},
        {"LC_ALL before LANG", nullptr, "zh_CN.UTF-8", nullptr, "en_US.UTF-8", Language::chinese},
        {"LC_ALL C before LANG", nullptr, "C.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", Language::english},
        {"LC_MESSAGES before LANG", nullptr, nullptr, "zh_CN.UTF-8", "en_US.UTF-8", Language::chinese},
        {"empty LC_ALL counts as unset", nullptr, "", "zh_CN.UTF-8", nullptr, Language::chinese},
        {"LANGUAGE before the locale", "en_US:zh_CN", nullptr, nullptr, "zh_CN.UTF-8", Language::english},
        {"first LANGUAGE entry we speak", "fr:zh_CN:en", nullptr, nullptr, "en_US.UTF-8", Language::chinese},
        {"LANGUAGE with a script", "zh-Hans", nullptr, nullptr, nullptr, Language::chinese},
        {"LANGUAGE without a language we speak", "fr:de", nullptr, nullptr, "zh_CN.UTF-8", Language::chinese},
        {"empty LANGUAGE is ignored", "", nullptr, nullptr, "zh_CN.UTF-8", Language::chinese},
        {"empty LANGUAGE entries are skipped", "::zh", nullptr, nullptr, "en_US.UTF-8", Language::chinese},
        {"a name merely starting with zh", "zhx", nullptr, nullptr, "en_US.UTF-8", Language::english},
    };
    for (const auto& testCase : cases) {
        setAll(testCase.language, testCase.all, testCase.messages, testCase.lang);
        EXPECT_EQ(Localization::systemLanguage(), testCase.expected) << testCase.name;
    }
}

TEST_F(LanguageEnvironment, ChosenLanguageOverridesTheSystemUntilCleared) {
    setAll(nullptr, nullptr, nullptr, "zh_CN.UTF-8");
    EXPECT_EQ(Localization::current(), Language::chinese);
    Localization::setLanguage(Language::english);
    EXPECT_EQ(Localization::current(), Language::english);
    // The system turns English while Chinese is chosen; clearing the choice must then give
    // English, which shows that the environment is read again and the earlier Chinese is not kept.
    setAll(nullptr, nullptr, nullptr, "en_US.UTF-8");
    Localization::setLanguage(Language::chinese);
    EXPECT_EQ(Localization::current(), Language::chinese);
    Localization::setLanguage(std::nullopt);
    EXPECT_EQ(Localization::current(), Language::english);
}

TEST_F(LanguageEnvironment, TrLooksUpEnglishAndShowsChineseAsWritten) {
    Localization::setLanguage(Language::english);
    EXPECT_EQ(tr("取消"), "Cancel");
    EXPECT_EQ(tr("好"), "OK");
    EXPECT_EQ(tr("没有这个词条"), "没有这个词条");
    EXPECT_EQ(tr(""), "");
    // A format the table lacks still has its marks filled, because substitution runs on whatever
    // the lookup returns.
    EXPECT_EQ(tr("未知的「%@」共 %lld 个", "名字", 3), "未知的「名字」共 3 个");

    Localization::setLanguage(Language::chinese);
    EXPECT_EQ(tr("取消"), "取消");
    EXPECT_EQ(tr("好"), "好");
    EXPECT_EQ(tr("没有这个词条"), "没有这个词条");
}

TEST_F(LanguageEnvironment, CountedTextsTakeTheFormTheLanguagesPluralRulesChoose) {
    Localization::setLanguage(Language::english);
    // The count goes in twice: once for the plural rule and once as the argument for "%lld".
    const auto summary = [](long long count) { return trCount("「%@」已导入 %lld 个壁纸", count, {"Sea", count}); };
    EXPECT_EQ(summary(1), "Imported 1 wallpaper from “Sea”");
    EXPECT_EQ(summary(0), "Imported 0 wallpapers from “Sea”");
    EXPECT_EQ(summary(2), "Imported 2 wallpapers from “Sea”");
    // English keeps the keyword "one" for 1 alone, so 21 is plural although it ends in 1.
    EXPECT_EQ(summary(21), "Imported 21 wallpapers from “Sea”");
    // A text with one form only keeps it for every count.
    EXPECT_EQ(trCount("等 %lld 个", 1, {1}), tr("等 %lld 个", 1));
    Localization::setLanguage(Language::chinese);
    EXPECT_EQ(summary(1), "「Sea」已导入 1 个壁纸");
    EXPECT_EQ(summary(3), "「Sea」已导入 3 个壁纸");
}

TEST(TranslationTable, IsSortedByKeyWithoutDuplicates) {
    auto table = platform::builtInTranslations();
    // tr finds entries by binary search, which can miss keys in a table out of byte order. strcmp
    // compares bytes as unsigned, as string_view does, and the strict less-than also refuses equal
    // keys, of which the search would reach only the first. Starting at 1 keeps index - 1 in range
    // and lets an empty table pass.
    for (std::size_t index = 1; index < table.size(); ++index) {
        EXPECT_LT(std::strcmp(table[index - 1].chinese, table[index].chinese), 0)
            << table[index - 1].chinese << " / " << table[index].chinese;
    }
}

}  // namespace
}  // namespace vorlith
