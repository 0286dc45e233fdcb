/*
 * Pins down how JSON settings are read as numbers and Booleans, first as plain literals with no
 * user properties, then through bindings to three known ones. The tables pair an input with the
 * exact result, where nullopt means the value has no such reading.
 */
#include "core/particles/WEParticleValues.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Numbers = std::optional<std::vector<double>>;

TEST(WEParticleValuesTest, LiteralsReadAsNumbers) {
    struct Case {
        Json value;
        Numbers numbers;
    };
    // Bad pieces are skipped, so "1 x 2" still gives two numbers, but a nan or inf voids the list.
    // In the signed case 1.5e1 is 15 and -0x10 is -16. The escaped characters are a no-break space
    // and an em space, both separators.
    const std::vector<Case> cases = {
        {2, std::vector<double>{2}},
        {true, std::vector<double>{1}},
        {false, std::vector<double>{0}},
        {"1, 2,, 3", std::vector<double>{1, 2, 3}},
        {"1 x 2", std::vector<double>{1, 2}},
        {"+1.5e1\t-0x10", std::vector<double>{15, -16}},
        {"1\u00a02\u20033", std::vector<double>{1, 2, 3}},
        {"abc", std::nullopt},
        {"1 nan", std::nullopt},
        {"inf", std::nullopt},
        {"", std::nullopt},
        {"++1", std::nullopt},
        {Json::array({1, 2, 3}), std::nullopt},
        {Json(nullptr), std::nullopt},
        {Json::object(), std::nullopt},
    };
    const WEParticlePropertyValues values;
    for (const Case& c : cases) EXPECT_EQ(values.numbers(&c.value), c.numbers) << c.value.dump();
    EXPECT_EQ(values.numbers(nullptr), std::nullopt);
}

TEST(WEParticleValuesTest, LiteralsReadAsBooleans) {
    struct Case {
        Json value;
        std::optional<bool> boolean;
    };
    // Words are trimmed and compared in any case, whereas a number must fill the text exactly: "0"
    // is false, but " 1" has no reading.
    const std::vector<Case> cases = {
        {true, true}, {0, false},           {0.5, true},           {" TRUE ", true}, {"False", false},
        {"0", false}, {" 1", std::nullopt}, {"yes", std::nullopt}, {"2", true},      {Json::array(), std::nullopt},
    };
    const WEParticlePropertyValues values;
    for (const Case& c : cases) EXPECT_EQ(values.boolean(&c.value), c.boolean) << c.value.dump();
}

TEST(WEParticleValuesTest, BindingsResolveToUserValuesOrTheirFallback) {
    const WEParticlePropertyValues values(
        {{"size", WEValue::string("0.25 0.5")}, {"one", WEValue::number(1)}, {"on", WEValue::boolean(true)}});
    const auto numbers = [&](const char* json) {
        const Json value = Json::parse(json);
        return values.numbers(&value);
    };
    EXPECT_EQ(numbers(R"({"user": "size", "value": 3})"), (std::vector<double>{0.25, 0.5}));
    EXPECT_EQ(numbers(R"({"user": "missing", "value": 3})"), std::vector<double>{3});
    EXPECT_EQ(numbers(R"({"value": 4})"), std::vector<double>{4});
    EXPECT_EQ(numbers(R"({"other": 4})"), std::nullopt);
    // A "user" that is neither a text nor an object names no property, so the fallback 6 is used.
    EXPECT_EQ(numbers(R"({"user": 5, "value": 6})"), std::vector<double>{6});
    // Conditions resolve to a Boolean, which reads as 1 or 0 here. The property's text "1" equals
    // the condition 1 and "1", but not "1.0"; with no condition at all the result is 0.
    EXPECT_EQ(numbers(R"({"user": {"name": "one", "condition": 1}})"), std::vector<double>{1});
    EXPECT_EQ(numbers(R"({"user": {"name": "one", "condition": "1"}})"), std::vector<double>{1});
    EXPECT_EQ(numbers(R"({"user": {"name": "one", "condition": "1.0"}})"), std::vector<double>{0});
    EXPECT_EQ(numbers(R"({"user": {"name": "one"}})"), std::vector<double>{0});
    EXPECT_EQ(numbers(R"({"user": {"name": "on", "condition": "true"}})"), std::vector<double>{1});
    // An unknown property gives the fallback 9, not the 0 of a failed condition.
    EXPECT_EQ(numbers(R"({"user": {"name": "gone", "condition": 1}, "value": 9})"), std::vector<double>{9});
    // A fall-back that is itself a binding is not resolved again.
    EXPECT_EQ(numbers(R"({"user": "missing", "value": {"value": 2}})"), std::nullopt);
}

}  // namespace
}  // namespace vorlith
