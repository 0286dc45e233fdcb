// The engine with its standard services runs a scene's scripts in the JavaScriptCore host:
// what the scripts do at start reaches the engine's live values, order and notes.

#include "scene/WESceneEngineTestSupport.h"
#include "scene/script/WESceneScriptHostSeam.h"
#include "testing/CaptureLogSink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::scene::SceneItem;
using testing::scene::sceneJSON;
using ::testing::Contains;
using ::testing::HasSubstr;

// The vector classes the prelude needs of the assets' base classes.
const char* const engineBaseClasses = R"(
globalThis.Vec2 = class Vec2 { constructor(x = 0, y = 0) { this.x = x; this.y = y; } };
globalThis.Vec3 = class Vec3 { constructor(x = 0, y = 0, z = 0) { this.x = x; this.y = y; this.z = z; } };
)";

nlohmann::json scripted(const std::string& source, const nlohmann::json& value) {
    return {{"script", source}, {"value", value}};
}

struct EngineWithScripts {
    SceneItem item;
    testing::CaptureLogSink log;  // the host's notes go to the log too

    explicit EngineWithScripts(const std::vector<nlohmann::json>& objects) {
        item.adjust = [](WESceneEngine::Arguments& a) {
            a.services = WESceneEngine::Services::standard();
            a.scripts.randomSeed = 7;
        };
        item.asset("scripts/jsclasses/baseclasses.js", engineBaseClasses);
        item.scene(sceneJSON(objects));
    }
};

TEST(WESceneScriptEngine, TheEngineStartsARealScriptAndTakesWhatItChanged) {
    EngineWithScripts scene({
        {{"id", 1},
         {"name", "first"},
         {"alpha",
          scripted("export function init(value) { thisScene.sortLayer(thisLayer, 2); return value / 4; }", 1)}},
        {{"id", 2}, {"name", "second"}},
        {{"id", 3},
         {"name", "broken"},
         {"origin", scripted("export function init() { throw new Error('nope'); }", "1 2 3")}},
    });
    const auto engine = scene.item.load();
    const auto& r = engine->record();

    ASSERT_TRUE(r.scripts);
    EXPECT_NE(dynamic_cast<WESceneScriptHostSeam*>(r.scripts.get()), nullptr);
    EXPECT_FALSE(r.scripts->released);
    // Slot 8 × 0 + 3 is the first object's alpha: its base 1, then what init returned.
    EXPECT_EQ(r.live.bases[3][0], 1);
    EXPECT_EQ(r.live.numbers[3][0], 0.25);
    EXPECT_EQ(r.own[0].alpha, 0.25);
    // The third object's origin binding failed; its value stays the scene's.
    EXPECT_EQ(r.live.numbers[16], (std::array<double, 4>{1, 2, 3, 0}));
    EXPECT_THAT(r.diagnostics, Contains(HasSubstr("script binding 1: ")));
    EXPECT_THAT(r.diagnostics, Contains(HasSubstr("nope")));
    // The engine reads and writes the shared slot values through the seam, only as doubles.
    const auto values = r.scripts->pointer("vals", 4 * r.scripts->slotCount);
    ASSERT_TRUE(values);
    EXPECT_EQ((*values)[4 * 3], 0.25);
    EXPECT_FALSE(r.scripts->pointer("kinds", r.scripts->slotCount)) << "bytes are not doubles";
    EXPECT_FALSE(r.scripts->isOff);
    // The first object went to the end of the drawing order.
    EXPECT_EQ(r.interaction.rank, (std::vector<std::int64_t>{2, 0, 1}));
}

TEST(WESceneScriptEngine, BaseClassesWithoutTheVectorsLeaveTheSceneWithoutScripts) {
    const nlohmann::json object = {{"id", 1}, {"alpha", scripted("export function init() { return 0; }", 1)}};
    EngineWithScripts scene(std::vector<nlohmann::json>{object});
    scene.item.asset("scripts/jsclasses/baseclasses.js", "class Base {}");
    const auto engine = scene.item.load();
    EXPECT_FALSE(engine->record().scripts);
    EXPECT_THAT(engine->diagnostics(), Contains("scripts unavailable: baseclasses.js doesn't define Vec2 and Vec3"));
    EXPECT_EQ(engine->record().live.numbers.size(), 0u) << "without a host the layout stays empty";
}

}  // namespace
}  // namespace vorlith
