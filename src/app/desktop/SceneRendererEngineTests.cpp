// The scene engine as the scene renderer drives it, on lavapipe: frames drawn with the run of
// layers that stopped changing copied in from its texture are, byte for byte, the frames
// drawn layer by layer, through inputs, user properties, a new size and released caches.

#include "app/desktop/SceneRendererTestScene.h"

#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/TextureDescriptor.h"
#include "scene/WESceneEngine.h"
#include "scene/engine/WESceneEngineCore.h"
#include "scene/frame/WESceneFrameDriver.h"
#include "scene/resources/WEScenePipelineCache.h"
#include "testing/TemporaryFolder.h"
#include "testing/VulkanTestDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vorlith {
namespace {

namespace fs = std::filesystem;
namespace gpu = platform::gpu;
using Scene = testing::SceneRendererTestScene;

// What happens before a frame is drawn, by frame number.
using Input = std::function<void(WESceneEngine&, WESceneFrameDriver&, int frame)>;

struct Played {
    std::vector<std::vector<std::uint8_t>> frames;
    std::int64_t stillSteps = 0;  // steps copied in over all frames
};

// Plays the item at 30 frames a second for `count` frames into drawables of `size`
// (`resized` from frame 14 on), reading each frame back.
Played play(const std::shared_ptr<gpu::Device>& device, const fs::path& project, const fs::path& assets,
            bool cachesStillRuns, const Input& input, int count = 24) {
    WESceneEngine::Arguments arguments;
    arguments.device = device;
    arguments.project = project;
    arguments.assets = assets;
    arguments.cache = std::make_shared<WEScenePipelineCache>(device);
    // Scripts are stopped by their processor time, which a loaded machine would make differ
    // between the two plays; the keyframed layer and the particles still move.
    arguments.scripts.enabled = false;
    const auto engine = WESceneEngine::load(std::move(arguments));
    WESceneFrameDriver driver(engine);
    driver.record().cachesStillRuns = cachesStillRuns;
    const auto queue = device->makeCommandQueue();
    Played played;
    for (int frame = 0; frame < count; ++frame) {
        input(*engine, driver, frame);
        const std::uint32_t width = frame < 14 ? 160 : 200, height = frame < 14 ? 90 : 120;
        auto descriptor = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, width, height, false);
        descriptor.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        const auto drawable = device->makeTexture(descriptor);
        const auto commands = queue->makeCommandBuffer();
        driver.render(frame / 30.0, drawable, *commands);
        commands->commit();
        commands->waitUntilCompleted();
        EXPECT_EQ(commands->error(), nullptr) << "frame " << frame;
        played.stillSteps += driver.record().activity.stillSteps;
        played.frames.push_back(drawable->inspectLevel(0));
    }
    return played;
}

class SceneEngineStillRun : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& message : testing::takeValidationMessages()) ADD_FAILURE() << message;
    }
};

TEST_F(SceneEngineStillRun, FramesFromTheStillRunEqualFramesDrawnLayerByLayer) {
    VORLITH_VULKAN_TEST_DEVICE(device);
    const Input none = [](WESceneEngine&, WESceneFrameDriver&, int) {};
    struct Case {
        std::string name;
        std::function<void(const fs::path&, const fs::path&)> write;
        Input input;
        bool copies;  // the run is copied in on some frames
        bool moves = true;
    };
    const Case cases[] = {
        {"the live scene, pointer moving and pressed", [](const fs::path& p, const fs::path& a) { Scene::write(p, a); },
         [](WESceneEngine& engine, WESceneFrameDriver&, int frame) {
             engine.setPointer(std::array<double, 2>{frame * 6.0, 40.0});
             engine.setPointerDown(frame % 8 < 4);
         },
         false},
        {"the button scene", [](const fs::path& p, const fs::path& a) { Scene::writeButton(p, a); }, none, false,
         false},
        {"many layers", [](const fs::path& p, const fs::path& a) { Scene::writeManyLayers(p, a); }, none, true},
        {"many layers, one hidden and shown again by a user property",
         [](const fs::path& p, const fs::path& a) { Scene::writeManyLayers(p, a); },
         [](WESceneEngine& engine, WESceneFrameDriver&, int frame) {
             if (frame == 6) engine.setUserProperties({{"sheet", WEValue::boolean(false)}});
             if (frame == 10) engine.setUserProperties({{"sheet", WEValue::boolean(true)}});
         },
         true},
        {"many layers, caches released under memory pressure",
         [](const fs::path& p, const fs::path& a) { Scene::writeManyLayers(p, a); },
         [](WESceneEngine&, WESceneFrameDriver& driver, int frame) {
             if (frame == 5 || frame == 18) driver.releaseCaches();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryFolder folder;
        c.write(folder.path() / "scene", folder.path() / "assets");
        const Played drawn = play(device, folder.path() / "scene", folder.path() / "assets", false, c.input);
        const Played copied = play(device, folder.path() / "scene", folder.path() / "assets", true, c.input);
        EXPECT_EQ(drawn.stillSteps, 0);
        if (c.copies) EXPECT_GT(copied.stillSteps, 0);
        ASSERT_EQ(drawn.frames.size(), copied.frames.size());
        for (std::size_t frame = 0; frame < drawn.frames.size(); ++frame)
            EXPECT_TRUE(drawn.frames[frame] == copied.frames[frame]) << "frame " << frame << " differs";
        // The frames are not all alike: the live layers move above the run.
        if (c.moves) EXPECT_NE(copied.frames[3], copied.frames[9]);
    }
}

}  // namespace
}  // namespace vorlith
