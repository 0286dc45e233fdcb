/*
 * Checks how scene objects become layers, adjustments, silent omissions or errors. `Stepper` holds
 * scene files in memory and passes them to `WESceneBackground::step` through the same three
 * callbacks the step expects. Tests add files first and then ask for the step, its layer or its
 * error text. The last test calls the number and transform helpers directly.
 */
#include "core/still/WESceneBackground.h"

#include "core/still/WESceneTestSupport.h"
#include "core/we/WEFormatError.h"
#include "core/we/WEPuppetMesh.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorlith {
namespace {

using nlohmann::json;
using namespace testing::still;

// One scene per test: files and nodes stay across calls, so later objects can use models added
// earlier.
struct Stepper {
    SceneFiles files;
    WESceneBackground::Nodes nodes;

    std::optional<WEStillStep> step(const json& object) {
        const auto read = files.reader();
        // The callbacks capture locals by reference, which is enough because `step` is finished
        // before they go out of scope.
        const WESceneBackground::ReadJson readJson = [&](const std::string& name) {
            return WESceneBackground::json(name, read);
        };
        const WESceneBackground::ReadMesh readMesh = [&](const std::string& name) {
            // Dereferences the result of `read` unchecked, so a test that names a mesh must have
            // added its file.
            return std::make_shared<const WEPuppetMesh>(**read(name));
        };
        return WESceneBackground::step(object, nodes, read, readJson, readMesh);
    }
    // The layer of the object's step, kept alive until the next call.
    const WEStillLayer* layer(const json& object) {
        // Each call replaces `kept`, so a pointer from an earlier call must not be used
        // afterwards.
        kept = step(object);
        return kept ? kept->layer() : nullptr;
    }
    std::optional<WEStillStep> kept;

    // Returns a fixed text when nothing is thrown, so a missing error shows up as a plain
    // mismatch.
    std::string error(const json& object) {
        try {
            (void)step(object);
        } catch (const WEFormatError& failure) {
            return failure.what();
        }
        return "(no error)";
    }
};

TEST(WEStillLayerStepTests, ObjectsLeftOutSilently) {
    Stepper s;
    s.files.model("m", plainTexture(2, 2, 1, 2, 3));
    const json base = {{"image", "models/m.json"}};
    // The base object must work, or the omissions below would prove nothing.
    EXPECT_TRUE(s.step(base));
    std::vector<json> skipped;
    for (const char* key : {"text", "model", "particle", "sound", "light"}) {
        json o = base;
        o[key] = 1;
        skipped.push_back(o);
    }
    // Has a usable value of 1, so the script alone is the reason for leaving it out.
    skipped.push_back(json{{"image", "models/m.json"}, {"alpha", {{"script", "x"}, {"value", 1}}}});
    skipped.push_back(json{{"image", "models/m.json"}, {"alpha", 0}});
    skipped.push_back(json{{"image", "models/m.json"}, {"visible", false}});
    skipped.push_back(json{{"image", "models/m.json"}, {"effects", {{{"file", "effects/clipping_mask/effect.json"}}}}});
    skipped.push_back(json{{"image", ""}});
    // A full-screen layer without a blend mode has nothing to adjust.
    skipped.push_back(json{{"image", "models/util/fullscreenlayer.json"}});
    for (const auto& object : skipped) EXPECT_FALSE(s.step(object)) << object.dump();
}

TEST(WEStillLayerStepTests, BlendModesAndAdjustments) {
    Stepper s;
    s.files.model("m", plainTexture(2, 2, 1, 2, 3));
    EXPECT_EQ(s.error({{"image", "models/m.json"}, {"colorBlendMode", 2.5}}), "blend mode 2.5 isn't supported");
    // Whole numbers are refused too when they name an unsupported mode, and the message writes
    // them with a decimal.
    EXPECT_EQ(s.error({{"image", "models/m.json"}, {"colorBlendMode", 3}}), "blend mode 3.0 isn't supported");
    EXPECT_EQ(s.layer({{"image", "models/m.json"}, {"colorBlendMode", 31}})->blend, WEStillCanvas::Blend::number(31));
    // An alpha of 2 is limited to an amount of 1.
    const auto adjustment =
        s.step({{"name", "fx"}, {"image", "models/util/fullscreenlayer.json"}, {"colorBlendMode", 7}, {"alpha", 2}});
    ASSERT_TRUE(adjustment && adjustment->adjustment());
    EXPECT_EQ(adjustment->adjustment()->mode, 7);
    EXPECT_EQ(adjustment->adjustment()->amount, 1.0f);

    // The material's own blending applies because the object states no blend mode.
    s.files.model("add", plainTexture(2, 2, 1, 2, 3), json::object(), "additive");
    EXPECT_EQ(s.layer({{"image", "models/add.json"}})->blend, WEStillCanvas::Blend::additive());
}

TEST(WEStillLayerStepTests, ColourSizeAndAlignment) {
    Stepper s;
    s.files.model("m", plainTexture(8, 4, 1, 2, 3));
    // 0.5 times 4 gives 2, so colours above 1 must survive this stage.
    auto layer = s.layer({{"image", "models/m.json"}, {"color", "0.5 0.5 0.5"}, {"brightness", 4}});
    EXPECT_EQ(layer->color, (WEColor{2, 2, 2}));
    EXPECT_EQ(layer->quad, (Rect{-4, -2, 8, 4}));  // texture size, centred
    // Two numbers aren't a colour, so white times the brightness is expected.
    layer = s.layer({{"image", "models/m.json"}, {"color", "0.5 0.5"}, {"brightness", 3}});
    EXPECT_EQ(layer->color, (WEColor{3, 3, 3}));
    struct Case {
        const char* alignment;
        Rect quad;
    };
    // The mixed case shows that alignment ignores case.
    for (const Case& c :
         {Case{"TopLeft", {0, -4, 8, 4}}, Case{"bottomRIGHT", {-8, 0, 8, 4}}, Case{"center", {-4, -2, 8, 4}}}) {
        EXPECT_EQ(s.layer({{"image", "models/m.json"}, {"alignment", c.alignment}})->quad, c.quad) << c.alignment;
    }
    // The layer itself is small; its origin alone puts it out of range.
    EXPECT_EQ(s.error({{"image", "models/m.json"}, {"origin", "20000000 0"}}), "size or position out of range");
    // A solid has no texture to take a size from.
    EXPECT_EQ(s.error({{"image", "models/util/solidlayer.json"}}), "no size");
    EXPECT_EQ(s.error({{"image", "models/none.json"}}), "models/none.json not found");
    s.files.put("models/bare.json", "{}");
    EXPECT_EQ(s.error({{"image", "models/bare.json"}}), "models/bare.json has no material");
    // The puppet is looked at only after the material and texture are loaded, so this model
    // borrows the material of "m".
    s.files.put("models/p.json", R"({"material": "materials/m.json", "puppet": [1]})");
    EXPECT_EQ(s.error({{"image", "models/p.json"}}), "unusable puppet [1]");
}

TEST(WEStillLayerStepTests, Effects) {
    Stepper s;
    s.files.model("m", plainTexture(2, 2, 1, 2, 3));
    const auto tint = [](json passExtra) {
        json pass = {{"constantshadervalues", {{"color", "0 1 0"}}}};
        pass.update(passExtra);
        return json{{"file", "effects/tint/effect.json"}, {"passes", {pass}}};
    };
    json object = {{"image", "models/m.json"}, {"effects", json::array()}};
    object["effects"].push_back(tint(json::object()));
    // Mode 7 works for an adjustment above but not for a tint, so this effect is dropped.
    object["effects"].push_back(tint({{"combos", {{"BLENDMODE", 7}}}}));
    // The null keeps the first slot empty, since the mask is the second texture.
    object["effects"].push_back(tint({{"textures", {nullptr, "missing"}}}));
    object["effects"].push_back({{"file", "effects/blur/effect.json"}});
    auto layer = s.layer(object);
    // Of the four effects only the first remains: the others have an unsupported mode, a missing
    // mask and an unknown kind.
    ASSERT_EQ(layer->effects.size(), 1u);
    const auto& first = std::get<WEStillEffect::Tint>(layer->effects[0].kind);
    EXPECT_EQ(first.mode, 30);
    EXPECT_EQ(first.color, (WEColor{0, 1, 0}));

    // The same missing mask that only drops a tint is an error for an opacity.
    object["effects"] = {{{"file", "effects/opacity/effect.json"}, {"passes", {{{"textures", {nullptr, "missing"}}}}}}};
    EXPECT_EQ(s.error(object), "materials/missing.tex not found");

    object["effects"] = json::array();
    // One more than the limit of 16; the extra one is dropped without an error.
    for (int i = 0; i < 17; ++i) object["effects"].push_back(tint(json::object()));
    EXPECT_EQ(s.layer(object)->effects.size(), 16u);
}

TEST(WEStillLayerStepTests, ValuesAndTransforms) {
    // In order: a bad word among good ones, a wrapped number, no number at all, an infinity, and a
    // type that isn't accepted.
    const json numbersCase = {{"a", "1 x 2.5\t-3"}, {"b", {{"value", 4}}}, {"c", "nope"}, {"d", "1 inf"}, {"e", true}};
    EXPECT_EQ(WESceneBackground::numbers(&numbersCase["a"]), (std::vector<double>{1, 2.5, -3}));
    EXPECT_EQ(WESceneBackground::numbers(&numbersCase["b"]), (std::vector<double>{4}));
    EXPECT_EQ(WESceneBackground::numbers(&numbersCase["c"]), std::nullopt);
    EXPECT_EQ(WESceneBackground::numbers(&numbersCase["d"]), std::nullopt);
    EXPECT_EQ(WESceneBackground::numbers(&numbersCase["e"]), std::nullopt);

    // A quarter turn with a single scale for both axes. The cosine isn't exactly zero in floating
    // point, hence the tolerance.
    const auto t = WESceneBackground::localTransform(
        {{"origin", "10 20 30"}, {"scale", "2"}, {"angles", "0 0 1.5707963267948966"}});
    EXPECT_NEAR(t.a, 0, 1e-12);
    EXPECT_NEAR(t.b, 2, 1e-12);
    EXPECT_NEAR(t.c, -2, 1e-12);
    EXPECT_EQ(t.tx, 10);
    EXPECT_EQ(t.ty, 20);

    // The first of two objects with one id is the one a child follows.
    WESceneBackground::Nodes nodes;
    nodes.try_emplace(1, json{{"origin", "5 0"}});
    // `try_emplace` leaves the existing entry alone, so the parent stays at 5 and the child lands
    // at 5 + 1 = 6.
    nodes.try_emplace(1, json{{"origin", "9 0"}});
    EXPECT_EQ(WESceneBackground::transform({{"parent", 1}, {"origin", "1 1"}}, nodes)->tx, 6);
}

}  // namespace
}  // namespace vorlith
