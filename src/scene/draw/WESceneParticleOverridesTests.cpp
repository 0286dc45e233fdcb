/*
 * Checks how particle overrides are read from a JSON member, with user values and live values laid
 * over it. Each test sends its members through overridesOf, which passes the member by pointer
 * together with the values and the live lookup, and compares the resulting fields with what is
 * left after clamping, squaring or falling back. The tests share no state.
 */
#include "scene/draw/WESceneDrawBuilder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Color = particles::Float3;

WEParticleOverrides overridesOf(const Json& member, const WESceneDrawBuilder::LiveOverride& live = {},
                                const WESceneValues& values = {}) {
    return WESceneDrawBuilder::particleOverrides(&member, values, live);
}

TEST(WESceneParticleOverrides, FactorsAreClampedAndDefaultToOne) {
    EXPECT_EQ(WESceneDrawBuilder::particleOverrides(nullptr, {}, {}), WEParticleOverrides());
    EXPECT_EQ(overridesOf(Json::array({1, 2})), WEParticleOverrides());
    // A rate of 5000 ends at 1000 and -2 at 0, while text without a number gives the default 1.
    // Lifetime is capped at 1, so 3 reads as 1 and 0.5 stays.
    const struct {
        Json member;
        double rate, lifetime;
    } cases[] = {
        {{{"rate", 5000}}, 1000, 1},  {{{"rate", -2}}, 0, 1},    {{{"rate", "none"}}, 1, 1},
        {{{"rate", "2 3"}}, 2, 1},    {{{"lifetime", 3}}, 1, 1}, {{{"lifetime", 0.5}}, 1, 0.5},
        {{{"rate", 1e300}}, 1000, 1},
    };
    for (const auto& c : cases) {
        const auto read = overridesOf(c.member);
        EXPECT_EQ(read.rate, c.rate) << c.member.dump();
        EXPECT_EQ(read.lifetime, c.lifetime) << c.member.dump();
    }
    WESceneValues values;
    // The user value 3 wins over the inline 1 of the bound size.
    values.user.insert_or_assign("big", WEValue::number(3));
    const auto bound = overridesOf({{"size", {{"user", "big"}, {"value", 1}}}, {"alpha", 0.5}}, {}, values);
    EXPECT_EQ(bound.size, 3);
    EXPECT_EQ(bound.alpha, 0.5);
}

TEST(WESceneParticleOverrides, ColoursAreSquaredAndBrightened) {
    // Squaring comes before brightness: "0.5 1 0" becomes 0.25, 1, 0 and then doubles to 0.5, 2,
    // 0. A short or negative colorn is rejected.
    const struct {
        Json member;
        std::optional<Color> color;
    } cases[] = {
        {{{"colorn", "1 0.5 0"}}, Color{1, 0.25, 0}}, {{{"color", "255 0 0"}}, Color{1, 0, 0}},
        {{{"colorn", "1 0.5"}}, std::nullopt},        {{{"colorn", "1 -0.5 0"}, {"color", "0 255 0"}}, Color{0, 1, 0}},
        {{{"brightness", 2}}, std::nullopt},          {{{"colorn", "0.5 1 0"}, {"brightness", 2}}, Color{0.5, 2, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(overridesOf(c.member).color, c.color) << c.member.dump();
}

TEST(WESceneParticleOverrides, ControlPointsAndLiveValues) {
    // Missing z reads as 0; index 8 and the plain number leave no entry.
    const auto points = overridesOf(
        {{"controlpoint3", "10 20"}, {"controlpoint0", "1 2 3"}, {"controlpoint8", "1 1"}, {"controlpoint1", 4}});
    EXPECT_EQ(points.controlPoints, (std::map<std::int64_t, Color>{{0, {1, 2, 3}}, {3, {10, 20, 0}}}));
    // An empty optional keeps the JSON value, as speed shows.
    const WESceneDrawBuilder::LiveOverride live = [](const std::string& key) {
        if (key == "size") return std::optional<std::variant<double, std::string>>(4.0);
        if (key == "colorn") return std::optional<std::variant<double, std::string>>(std::string("0 0 1"));
        return std::optional<std::variant<double, std::string>>();
    };
    const auto read = overridesOf({{"size", 2}, {"speed", 3}}, live);
    EXPECT_EQ(read.size, 4);
    EXPECT_EQ(read.speed, 3);
    EXPECT_EQ(read.color, (Color{0, 0, 1}));
    EXPECT_EQ(overridesOf(Json::object(), live).size, 4);  // a live value on an empty member counts
}

}  // namespace
}  // namespace vorlith
