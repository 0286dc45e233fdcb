#include "core/particles/WEParticleTestSupport.h"
#include "scene/frame/WESceneFrameEncoder.h"
#include "scene/frame/WESceneFrameTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using testing::scene::FrameScene;
using testing::scene::sceneJSON;

// A scene's particle run over a simulation the test has filled.
class HeldParticles final : public WESceneParticleRun {
public:
    explicit HeldParticles(const WEParticleSimulation* held) : held_(held) {}
    void warm(const Inputs&, const std::function<bool()>&) override {}
    bool isLive() const override { return true; }
    const WEParticleSimulation* particles() const override { return held_; }

private:
    const WEParticleSimulation* held_;
};

// Three sprites of size 8 at rest, fed to the groups the builder would give them.
std::shared_ptr<const WEParticleTemplate> drawnBy(std::vector<std::int64_t> groups) {
    auto made = std::make_shared<WEParticleTemplate>(*particletest::templateFrom(
        R"({"emitter": [{"name": "sphererandom", "distancemin": 0, "distancemax": 0, "rate": 0,
            "instantaneous": 3, "speedmin": 0, "speedmax": 0}],
            "initializer": [{"name": "sizerandom", "min": 8, "max": 8}]})"));
    made->groups = std::move(groups);
    return made;
}

// The sprites drawn by one or more groups of object 0.
struct ParticleScene {
    FrameScene scene;
    particletest::ParticleRun run{drawnBy({0, 1})};
    std::shared_ptr<WESceneParticleSystem> system = std::make_shared<WESceneParticleSystem>();
    WESceneFrameEncoder* encoder = nullptr;

    explicit ParticleScene(const Json& object, std::size_t groups = 1) {
        run->emit(particletest::inputsWith(0.1f), 0.1f);
        scene.item.scene(sceneJSON({object}));
        WESceneDraw draw = scene.item.draw(0, 0);
        draw.placement.kind = WESceneDraw::Placement::Kind::particles;
        system->object = 0;
        for (std::size_t i = 0; i < groups; ++i) {
            WESceneParticleSystem::Group group(draw);
            group.layout.stride = 16;
            system->groups.push_back(group);
        }
        scene.item.fake->plan.draws = {draw};
        scene.item.fake->plan.steps = {WESceneParticlesStep{0}};
        scene.item.fake->plan.particles = {system};
        auto steps = std::make_unique<WESceneFrameEncoder>();
        encoder = steps.get();
        scene.load([](WESceneEngineCore::Record&) {}, std::move(steps));
        system->simulation = std::make_shared<HeldParticles>(run.simulation.get());
    }

    std::optional<WESceneFrameEncoder::Quads> quads(std::size_t group = 0) {
        return encoder->particleQuads(*scene.driver, *system, group, system->feeds()[group], {100, 100});
    }
};

// What one group costs of the frame's allowances: the pixel scale follows the object's
// scale unless the group is in world space; a group granted quads it then does not write
// still spends them.
TEST(WESceneFrameParticles, GroupsSpendTheFramesAllowances) {
    struct Case {
        const char* name;
        bool world;
        float alpha;
        std::int64_t left;
        std::int64_t written, leftAfter;
        float areaSpent;  // three sprites of half size 4: (pixels × 4)² each
    };
    const Case cases[] = {
        {"object space at scale 2", false, 1, 100, 3, 97, 3 * 64},
        {"world space ignores the scale", true, 1, 100, 3, 97, 3 * 16},
        {"the quad allowance caps the group", true, 1, 2, 2, 0, 2 * 16},
        {"granted but not written", true, 0, 100, 0, 97, 0},
        {"nothing left", true, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleScene s({{"id", 1}, {"scale", "2 2 1"}});
        s.system->groups[0].world = c.world;
        s.system->overrides.alpha = c.alpha;
        auto& r = s.scene.engine->record();
        r.particleQuadsLeft = c.left;
        r.particleArea = 100000;
        const auto taken = r.vertexBuffersTaken.size();
        const auto quads = s.quads();
        EXPECT_EQ(quads ? quads->count : 0, c.written);
        EXPECT_EQ(r.particleQuadsLeft, c.leftAfter);
        EXPECT_FLOAT_EQ(100000 - r.particleArea, c.areaSpent);
        if (quads) {
            EXPECT_GE(quads->vertices->length(), static_cast<std::uint64_t>(c.written * 4 * 16));
            EXPECT_GE(quads->indices->length(), static_cast<std::uint64_t>(c.written * 24));
        }
        // A buffer was borrowed for this frame whenever quads were granted.
        EXPECT_EQ(r.vertexBuffersTaken.size() - taken, c.left > 0 ? 1u : 0u);
    }
}

// Frames draw every group of a shown system with its quads, until the allowance is spent
// for the groups after it; a hidden system draws nothing.
TEST(WESceneFrameParticles, FramesDrawGroupsWithTheirQuads) {
    ParticleScene s({{"id", 1}}, 2);
    const auto draws = [&](double time) {
        std::vector<std::string> found;
        for (const auto& line : s.scene.frame(time)) {
            if (line.starts_with("drawIndexedPrimitives")) found.push_back(line.substr(0, line.find(" uint32")));
        }
        return found;
    };
    EXPECT_EQ(draws(0), (std::vector<std::string>{"drawIndexedPrimitives triangle count=18",
                                                  "drawIndexedPrimitives triangle count=18"}));
    EXPECT_EQ(s.scene.engine->record().activity.particleQuads, 6);
    s.scene.engine->record().states[0].visible = false;
    EXPECT_TRUE(draws(1).empty());
}

}  // namespace
}  // namespace vorlith
