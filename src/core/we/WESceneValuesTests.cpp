/*
 * Checks scene value reading with tables of inputs and expected results: binding resolution, one
 * literal read as numbers, Boolean and text, vector shaping, and independence from the process
 * locale. Two tests share the user values built by sceneValuesForTests; the other two use an empty
 * set because their literals refer to no property. A failed row reports its input and the loop
 * goes on, since the checks are EXPECT and not ASSERT.
 */
#include "core/we/WESceneValues.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Numbers = std::optional<std::vector<double>>;

// Numbers, a Boolean and strings are all present because conditions compare a property's text: the
// number 1 must match both the condition 1 and "1", and true must match "true".
WESceneValues sceneValuesForTests() {
    return WESceneValues{{{"size", WEValue::string("0.25 0.5")},
                          {"one", WEValue::number(1)},
                          {"half", WEValue::number(0.5)},
                          {"on", WEValue::boolean(true)},
                          {"word", WEValue::string("red")}}};
}

TEST(WESceneValuesTest, ResolvesBindingsAgainstTheUserValues) {
    struct Case {
        const char* raw;
        std::optional<Json> resolved;
    };
    // The rows cover literals, plain keys and conditions. A missing property takes "value" if
    // there is one; a found property with an absent or unreadable condition gives false instead,
    // as the array [1] has no text to compare.
    const std::vector<Case> cases = {
        {"2", Json(2)},
        {R"("text")", Json("text")},
        {R"([1, 2])", Json::array({1, 2})},
        {R"({"value": 3})", Json(3)},
        {R"({"other": 3})", std::nullopt},
        {R"({"user": "size", "value": 3})", Json("0.25 0.5")},
        {R"({"user": "missing", "value": 3})", Json(3)},
        {R"({"user": "missing"})", std::nullopt},
        {R"({"user": 7, "value": 3})", Json(3)},
        {R"({"user": "on"})", Json(true)},
        {R"({"user": {"name": "one", "condition": 1}})", Json(true)},
        {R"({"user": {"name": "one", "condition": "1"}})", Json(true)},
        {R"({"user": {"name": "one", "condition": "1.0"}})", Json(false)},
        {R"({"user": {"name": "half", "condition": 0.5}})", Json(true)},
        {R"({"user": {"name": "on", "condition": "true"}})", Json(true)},
        {R"({"user": {"name": "on", "condition": true}})", Json(true)},
        {R"({"user": {"name": "word", "condition": "red"}})", Json(true)},
        {R"({"user": {"name": "one"}})", Json(false)},
        {R"({"user": {"name": "one", "condition": [1]}})", Json(false)},
        {R"({"user": {"name": "gone", "condition": 1}, "value": 9})", Json(9)},
        {R"({"user": {"name": "gone", "condition": 1}})", std::nullopt},
        {R"({"user": {"name": 4, "condition": 1}, "value": 9})", Json(9)},
        // The fall-back is not resolved a second time.
        {R"({"user": "missing", "value": {"user": "one"}})", Json::parse(R"({"user": "one"})")},
    };
    const WESceneValues values = sceneValuesForTests();
    for (const Case& c : cases) {
        const Json raw = Json::parse(c.raw);
        EXPECT_EQ(values.resolve(&raw), c.resolved) << c.raw;
    }
    // Json::parse turns the text null into a value and cannot yield a null pointer, so that case
    // is checked outside the table.
    EXPECT_EQ(values.resolve(nullptr), std::nullopt);
}

TEST(WESceneValuesTest, ReadsLiteralsAsNumbersBooleansAndTexts) {
    struct Case {
        Json value;
        Numbers numbers;
        std::optional<bool> boolean;
        std::optional<std::string> text;
    };
    // Numbers and Booleans follow separate rules and can disagree: " 1" holds the number 1 but is
    // no Boolean, and " TRUE " is a Boolean but holds no number. "true\n" is neither, because a
    // line break is not trimmed.
    const std::vector<Case> cases = {
        {2, std::vector<double>{2}, true, "2"},
        {0.5, std::vector<double>{0.5}, true, "0.5"},
        {0, std::vector<double>{0}, false, "0"},
        {true, std::vector<double>{1}, true, "true"},
        {false, std::vector<double>{0}, false, "false"},
        {"1, 2,, 3", std::vector<double>{1, 2, 3}, std::nullopt, "1, 2,, 3"},
        {"1 x 2", std::vector<double>{1, 2}, std::nullopt, "1 x 2"},
        {"1\n2\u20093", std::vector<double>{1, 2, 3}, std::nullopt, "1\n2\u20093"},
        {"0x10 -1e1", std::vector<double>{16, -10}, std::nullopt, "0x10 -1e1"},
        {"abc", std::nullopt, std::nullopt, "abc"},
        {"1 nan", std::nullopt, std::nullopt, "1 nan"},
        {"inf", std::nullopt, true, "inf"},  // not a finite number, yet one number and not 0
        {"", std::nullopt, std::nullopt, ""},
        {" TRUE ", std::nullopt, true, " TRUE "},
        {"\u00a0false\t", std::nullopt, false, "\u00a0false\t"},
        {"true\n", std::nullopt, std::nullopt, "true\n"},
        {" 1", std::vector<double>{1}, std::nullopt, " 1"},
        {"0", std::vector<double>{0}, false, "0"},
        {"2.5", std::vector<double>{2.5}, true, "2.5"},
        {"yes", std::nullopt, std::nullopt, "yes"},
        {Json::array({1, 2, 3}), std::nullopt, std::nullopt, std::nullopt},
        {Json(nullptr), std::nullopt, std::nullopt, std::nullopt},
        {Json::object(), std::nullopt, std::nullopt, std::nullopt},
    };
    const WESceneValues values;
    for (const Case& c : cases) {
        EXPECT_EQ(values.numbers(&c.value), c.numbers) << c.value.dump();
        EXPECT_EQ(values.number(&c.value), c.numbers ? std::optional<double>(c.numbers->front()) : std::nullopt)
            << c.value.dump();
        EXPECT_EQ(values.boolean(&c.value), c.boolean) << c.value.dump();
        EXPECT_EQ(WESceneValues::text(c.value), c.text) << c.value.dump();
    }
    EXPECT_EQ(values.numbers(nullptr), std::nullopt);
    EXPECT_EQ(values.boolean(nullptr), std::nullopt);
}

TEST(WESceneValuesTest, ShapesVectors) {
    struct Case {
        const char* raw;
        std::size_t count;
        double fallback;
        std::vector<double> vector;
    };
    // The array row gets the default throughout because an array is no number list. In the bound
    // row "size" supplies 0.25 and 0.5 in place of "1 1", and the third place takes the default 1.
    const std::vector<Case> cases = {
        {R"("0.5")", 3, 0, {0.5, 0.5, 0.5}},
        {R"("1 2")", 3, 9, {1, 2, 9}},
        {R"("1 2 3 4")", 2, 0, {1, 2}},
        {R"("words")", 2, 7, {7, 7}},
        {R"([1, 2])", 2, 7, {7, 7}},
        {R"({"user": "size", "value": "1 1"})", 3, 1, {0.25, 0.5, 1}},
        {R"("1 2")", 0, 0, {}},
    };
    const WESceneValues values = sceneValuesForTests();
    for (const Case& c : cases) {
        const Json raw = Json::parse(c.raw);
        EXPECT_EQ(values.vector(&raw, c.count, c.fallback), c.vector) << c.raw;
    }
    EXPECT_EQ(values.vector(nullptr, 2, 4), (std::vector<double>{4, 4}));
}

TEST(WESceneValuesTest, NumberTextsIgnoreTheProcessLocale) {
    // GTK sets the user's locale; a decimal comma there must not change how scenes read.
    const char* chosen = nullptr;
    // setlocale returns null for a locale that is not installed, so the first available name wins.
    // If there is none, the checks run under the locale already set.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
        if ((chosen = std::setlocale(LC_ALL, name)) != nullptr) break;
    }
    const WESceneValues values;
    // The comma separates, so "0,5" must give 0 and 5. A reader that followed a German or French
    // locale would take it as 0.5.
    const Json raw("0,5 1.5");
    EXPECT_EQ(values.numbers(&raw), (std::vector<double>{0, 5, 1.5}));
    EXPECT_EQ(WESceneValues::text(Json(1.5)), "1.5");
    // The locale belongs to the whole process, so it is set to "C" for tests that run later; a
    // failed EXPECT does not skip this line.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace vorlith
