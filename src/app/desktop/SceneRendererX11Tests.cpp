// A generated scene plays live behind the desktop on the software device with its own
// shaders and assets: it moves, draws its particles and its text, reacts to the pointer and
// a press, draws nothing while paused, and a scene that took the application down is held
// as a still at the next start.

#include "app/desktop/DesktopRendererFactory.h"
#include "app/desktop/DesktopWindow.h"
#include "app/desktop/FakeRenderer.h"
#include "app/desktop/SceneRenderer.h"
#include "app/desktop/SceneRendererMaker.h"
#include "app/desktop/SceneRendererTestScene.h"
#include "app/desktop/SceneRendererX11TestSupport.h"
#include "app/shell/ApplicationRendererMakers.h"
#include "core/we/WEAssetsFolder.h"
#include "platform/runtime/MainLoop.h"
#include "platform/windowing/GtkOnXvfbTestSupport.h"
#include "scene/WEScenePipelineCache.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/ShaderDevice.h"
#include "testing/TemporaryFolder.h"

#include <X11/Xutil.h>

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::SceneRendererTestScene;

constexpr int windowWidth = 320;
constexpr int windowHeight = 180;

class SceneRendererX11 : public platform::testing::GtkOnXvfbTest {
protected:
    SceneRendererX11() { SceneRendererTestScene::write(project, assets); }

    struct Region {
        int left, top, right, bottom;
    };
    static constexpr Region textRegion{SceneRendererTestScene::textLeft, SceneRendererTestScene::textTop,
                                       SceneRendererTestScene::textRight, SceneRendererTestScene::textBottom};
    static constexpr Region sparksRegion{SceneRendererTestScene::sparksLeft, SceneRendererTestScene::sparksTop,
                                         SceneRendererTestScene::sparksRight, SceneRendererTestScene::sparksBottom};
    // The pixels of `region` that pass `test`, as a mask.
    std::vector<bool> where(const std::vector<std::uint8_t>& shot, Region region,
                            const std::function<bool(std::array<std::uint8_t, 3>)>& test) const {
        std::vector<bool> mask;
        for (int y = region.top; y < region.bottom; ++y)
            for (int x = region.left; x < region.right; ++x) mask.push_back(test(pixel(shot, x, y)));
        return mask;
    }
    static std::ptrdiff_t count(const std::vector<bool>& mask) { return std::count(mask.begin(), mask.end(), true); }
    static bool isSpark(std::array<std::uint8_t, 3> p) { return p[0] < 10 && p[1] > 245 && p[2] < 10; }
    static bool isInk(std::array<std::uint8_t, 3> p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }

    std::shared_ptr<SceneRenderer> make() {
        auto still = std::make_shared<testing::FakeRenderer>("still", log, loop);
        SceneRenderer::Services services{loop, workers, renderWorkers, shared};
        DisplayInfo display;
        display.frame = Rect{0, 1024 - windowHeight, windowWidth, windowHeight};
        display.backingScale = 1;
        return SceneRenderer::make(LiveScene{project, assets, 0}, still, display, nullptr, std::move(services));
    }
    bool pump(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
        return testing::pumpScene(done, limit, [this] { XSync(display, False); });
    }
    std::array<std::uint8_t, 3> pixel(const std::vector<std::uint8_t>& shot, int x, int y) const {
        const std::size_t at = (static_cast<std::size_t>(y) * windowWidth + static_cast<std::size_t>(x)) * 4;
        return {shot[at], shot[at + 1], shot[at + 2]};
    }

    platform::MainLoop loop;
    platform::WorkerPool workers{2};
    platform::WorkerPool renderWorkers{1};
    std::shared_ptr<platform::gpu::Device> device = testing::makeShaderDevice();
    SceneRendererShared shared{device, std::make_shared<WEScenePipelineCache>(device)};
    std::vector<std::string> log;
    testing::CaptureLogSink logs;
    testing::TemporaryFolder folder;
    std::filesystem::path project = folder / "item" / "scene";
    // Where the application installs the shared assets.
    std::filesystem::path assets = folder / "WallpaperEngineAssets";
};

TEST_F(SceneRendererX11, AGeneratedScenePlaysBehindTheDesktopAndAnswersThePointerAndAPress) {
    ASSERT_TRUE(WEAssetsFolder::isValid(assets)) << "the scene plays with an assets folder the application accepts";
    const auto renderer = make();
    const auto window = DesktopWindow::make(Rect{0, 1024 - windowHeight, windowWidth, windowHeight}, loop);
    window->setRendererView(renderer->view(), false, [] {});
    window->orderFront();
    const Window xid = window->surface().nativeWindowID();
    renderer->setPaused(false);
    ASSERT_TRUE(pump([&] { return renderer->isLive() || renderer->failed(); }));
    ASSERT_FALSE(renderer->failed());
    EXPECT_FALSE(renderer->showsStill());
    EXPECT_EQ(renderer->layout()->pixels, (Size{windowWidth, windowHeight}));

    // It moves: the keyframed layer and the scripted one are elsewhere a few frames later.
    const auto afterFrames = [&](std::int64_t count) {
        const std::int64_t target = renderer->framesDone() + count;
        return pump([&] { return renderer->framesDone() >= target; });
    };
    ASSERT_TRUE(afterFrames(3));
    const auto first = screenshot(xid, windowWidth, windowHeight, "VorlithSceneRendererFirst.png");
    ASSERT_TRUE(afterFrames(8));
    const auto second = screenshot(xid, windowWidth, windowHeight, "VorlithSceneRendererSecond.png");
    EXPECT_NE(first, second);
    // The backdrop's grey and the scripted layer's yellow.
    int grey = 0, yellow = 0, blue = 0;
    std::optional<std::pair<int, int>> pointerLayer;
    for (int y = 0; y < windowHeight; ++y)
        for (int x = 0; x < windowWidth; ++x) {
            const auto [r, g, b] = pixel(first, x, y);
            grey += r == 60 && g == 60 && b == 60;
            yellow += r > 245 && g > 210 && g < 230 && b < 10;
            blue += r < 10 && g < 10 && b > 245;
            if (std::abs(r - 128) < 6 && std::abs(g - 128) < 6 && b < 6 && !pointerLayer) pointerLayer = {x + 8, y + 8};
        }
    EXPECT_GT(grey, windowWidth * windowHeight / 2);
    EXPECT_GT(yellow, 700) << "32 × 32 pixels of the scripted layer";
    EXPECT_GT(blue, 700) << "the keyframed layer's red, turned blue by its effect";
    ASSERT_TRUE(pointerLayer) << "the pointer layer shows the pointer in the middle before any move";
    // The particles are drawn, and they move; the text is drawn with the assets' font material.
    const auto sparks = where(first, sparksRegion, isSpark);
    EXPECT_GT(count(sparks), 200) << "two dozen particles of 6 to 8 pixels";
    EXPECT_GT(count(where(second, sparksRegion, isSpark)), 200);
    EXPECT_NE(sparks, where(second, sparksRegion, isSpark));
    EXPECT_EQ(count(where(first, Region{0, 0, windowWidth, textRegion.top}, isSpark)), 0) << "only where emitted";
    const auto ink = count(where(first, textRegion, isInk));
    EXPECT_GT(ink, 150) << "the glyphs of \"Vorlith\" at 25 pixels an em";
    EXPECT_LT(ink, 200 * 40 / 2) << "glyphs, not a block";
    EXPECT_FALSE(logs.contains("leaves out")) << ::testing::PrintToString(logs.messages());
    const auto [px, py] = *pointerLayer;

    // A pointer move reaches the scene's shaders; so does a press.
    renderer->mouseMoved(Point{300, 20});
    ASSERT_TRUE(afterFrames(3));
    const auto moved = screenshot(xid, windowWidth, windowHeight, "VorlithSceneRendererPointer.png");
    EXPECT_NE(pixel(moved, px, py), pixel(first, px, py));
    EXPECT_LT(pixel(moved, px, py)[2], 6) << "not pressed yet";
    EXPECT_TRUE(renderer->mouseButton(true, Point{300, 20}));
    ASSERT_TRUE(afterFrames(3));
    const auto pressed = screenshot(xid, windowWidth, windowHeight, "VorlithSceneRendererPressed.png");
    EXPECT_GT(pixel(pressed, px, py)[2], 245) << "the press shows in the pointer layer's blue";
    EXPECT_TRUE(renderer->mouseButton(false, Point{300, 20}));

    // Paused, it draws nothing: no frame completes and nothing new is presented.
    renderer->setPaused(true);
    ASSERT_TRUE(pump([&] { return renderer->framesInFlight() == 0; }));
    pump([] { return false; }, std::chrono::seconds(0));
    const std::int64_t framesWhenPaused = renderer->framesDone();
    const auto* contents = renderer->sceneLayer()->contents.get();
    int presents = 0;
    pump(
        [&] {
            if (renderer->sceneLayer()->contents.get() != contents) {
                ++presents;
                contents = renderer->sceneLayer()->contents.get();
            }
            return false;
        },
        std::chrono::seconds(1));
    EXPECT_EQ(presents, 0);
    EXPECT_EQ(renderer->framesDone(), framesWhenPaused);
    const auto paused = screenshot(xid, windowWidth, windowHeight, "VorlithSceneRendererPaused.png");
    renderer->tearDown();
    window->close();
}

// An assets copy without the font materials: the scene plays all the same, its text left
// out with a note naming the missing file.
TEST_F(SceneRendererX11, WithoutTheFontMaterialTheTextIsLeftOutWithANote) {
    std::filesystem::remove_all(assets / "materials" / "fonts");
    const auto renderer = make();
    const auto window = DesktopWindow::make(Rect{0, 1024 - windowHeight, windowWidth, windowHeight}, loop);
    window->setRendererView(renderer->view(), false, [] {});
    window->orderFront();
    renderer->setPaused(false);
    ASSERT_TRUE(pump([&] { return renderer->framesDone() >= 2 || renderer->failed(); }));
    EXPECT_FALSE(renderer->failed());
    EXPECT_TRUE(logs.contains("leaves out 1 things: label (id 5): materials/fonts/basefont.json not found"))
        << ::testing::PrintToString(logs.messages());
    const auto shot = screenshot(window->surface().nativeWindowID(), windowWidth, windowHeight,
                                 "VorlithSceneRendererNoFontMaterial.png");
    EXPECT_EQ(count(where(shot, textRegion, isInk)), 0);
    EXPECT_GT(count(where(shot, sparksRegion, isSpark)), 200);
    renderer->tearDown();
    window->close();
}

TEST_F(SceneRendererX11, TheApplicationsFactoryPlaysALiveSceneInASceneRenderer) {
    DisplayPlayback playback;
    playback.display.id = "display-1";
    playback.display.displayID = 1;
    playback.display.frame = Rect{0, 0, windowWidth, windowHeight};
    playback.item = WallpaperItem();
    playback.item->name = "Live";
    playback.item->kind = WallpaperKind::image;
    playback.entryURL = folder / "preview.jpg";
    playback.liveScene = LiveScene{project, assets, 0};
    testing::ManualWorkers manualWorkers;
    DesktopRendererFactory factory(loop, manualWorkers, applicationRendererMakers(loop, manualWorkers), nullptr);
    const auto renderer = factory.makeRenderer(playback);
    ASSERT_NE(renderer, nullptr);
    // Only on a device the engine draws on; elsewhere the scene's still stands in.
    EXPECT_EQ(dynamic_cast<SceneRenderer*>(renderer.get()) != nullptr, systemSceneDevice().device != nullptr)
        << systemSceneDevice().reason;
    renderer->tearDown();
}

}  // namespace
}  // namespace vorlith
