// A generated scene plays live behind the desktop on the Vulkan device with its own
// shaders and assets: it moves, draws its particles and its text, reacts to the pointer and
// a press, draws nothing while paused, and a scene that took the application down is held
// as a still at the next start.

#include "app/desktop/DesktopRendererFactory.h"
#include "app/desktop/DesktopWindow.h"
#include "app/desktop/FakeRenderer.h"
#include "app/desktop/SceneProcessRenderer.h"
#include "app/desktop/SceneRenderer.h"
#include "app/desktop/SceneRendererTestScene.h"
#include "app/desktop/SceneRendererX11TestSupport.h"
#include "app/shell/ApplicationRendererMakers.h"
#include "core/we/WEAssetsFolder.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/runtime/MainLoop.h"
#include "platform/windowing/GtkOnXvfbTestSupport.h"
#include "scene/resources/WEScenePipelineCache.h"
#include "testing/CaptureLogSink.h"
#include "testing/DevicePasses.h"
#include "testing/LavapipeDriver.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"
#include "testing/VulkanTestDevice.h"

#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorlith {
namespace {

using testing::SceneRendererTestScene;

// The tests' windows open at this size, and pixel() uses the width as the row length when it
// indexes a screenshot, so a shot must be taken at exactly this size to be read correctly.
constexpr int windowWidth = 320;
constexpr int windowHeight = 180;

// Plays the generated scene from real files. The constructor writes them, SetUp() makes the device
// and the shared state, and a test then calls make(), pumps until frames are done and reads
// colours out of screenshots.
class SceneRendererX11 : public platform::testing::GtkOnXvfbTest {
protected:
    // The member initialisers run before this body, so project and assets already point into the
    // temporary folder. Writing here, ahead of the test body, lets a test alter the files before
    // it calls make().
    SceneRendererX11() { SceneRendererTestScene::write(project, assets); }
    void SetUp() override {
        GtkOnXvfbTest::SetUp();
        // A skip or a fatal failure in the base SetUp() returns from that function alone, so it
        // has to be asked about here before a device is made.
        if (HasFatalFailure() || IsSkipped()) return;
        made = testing::makeVulkanTestDevice();
        // A machine without a Vulkan driver skips the test; a driver that yields no device fails
        // it on the next line.
        if (made.noDriver) GTEST_SKIP() << made.reason;
        ASSERT_NE(made.device, nullptr) << made.reason;
        shared =
            std::make_unique<SceneRendererShared>(made.device, std::make_shared<WEScenePipelineCache>(made.device));
    }
    void TearDown() override {
        // This also runs after a skipped or failed SetUp(), when both pointers may be null, and
        // resetting a null pointer does nothing. The shared state goes before the device it was
        // built on, and the messages are read after both resets so that what is reported during
        // them still fails the test.
        shared.reset();
        made.device.reset();
        for (const std::string& message : testing::takeValidationMessages()) ADD_FAILURE() << message;
        GtkOnXvfbTest::TearDown();
    }

    // Right and bottom are exclusive: where() stops before them.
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
        // Filled row by row from the top left, so equal indexes in two masks of one region mean
        // the same pixel. That lets the masks of two screenshots be compared directly to see
        // whether something moved.
        std::vector<bool> mask;
        for (int y = region.top; y < region.bottom; ++y)
            for (int x = region.left; x < region.right; ++x) mask.push_back(test(pixel(shot, x, y)));
        return mask;
    }
    static std::ptrdiff_t count(const std::vector<bool>& mask) { return std::count(mask.begin(), mask.end(), true); }
    // Nearly pure green. The bound on red keeps out the scripted layer's yellow, whose red is
    // above 245.
    static bool isSpark(std::array<std::uint8_t, 3> p) { return p[0] < 10 && p[1] > 245 && p[2] < 10; }
    // Bright in all three channels, which neither the backdrop's grey of 60 nor the saturated
    // layers reach.
    static bool isInk(std::array<std::uint8_t, 3> p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }

    // Needs shared, so SetUp() must have completed. The display frame starts at y = 1024 − 180 =
    // 844, the same rectangle the tests give their DesktopWindow, and the scale of 1 makes the
    // layout 320 × 180 pixels.
    std::shared_ptr<SceneRenderer> make() {
        auto still = std::make_shared<testing::FakeRenderer>("still", log, loop);
        SceneRenderer::Services services{loop, workers, renderWorkers, *shared};
        DisplayInfo display;
        display.frame = Rect{0, 1024 - windowHeight, windowWidth, windowHeight};
        display.backingScale = 1;
        return SceneRenderer::make(LiveScene{project, assets, 0}, still, display, nullptr, std::move(services));
    }
    // XSync sends the buffered requests and waits until the server has handled them, so a
    // screenshot taken afterwards doesn't run ahead of the window's own requests. False keeps
    // events that have arrived in the queue for the main context. The result is false when the
    // limit passes first.
    bool pump(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
        return testing::pumpScene(done, limit, [this] { XSync(display, False); });
    }
    std::array<std::uint8_t, 3> pixel(const std::vector<std::uint8_t>& shot, int x, int y) const {
        // Four bytes a pixel, rows from the top: (300, 20) is at (20 × 320 + 300) × 4 = 26800. The
        // fourth byte is not returned, and x and y are not checked against the window.
        const std::size_t at = (static_cast<std::size_t>(y) * windowWidth + static_cast<std::size_t>(x)) * 4;
        return {shot[at], shot[at + 1], shot[at + 2]};
    }

    // Members are destroyed in reverse order, so the loop and the worker pools outlast the shared
    // state, the logs and the folder declared below them.
    platform::MainLoop loop;
    platform::WorkerPool workers{2};
    platform::WorkerPool renderWorkers{1};
    testing::VulkanTestDevice made;
    std::unique_ptr<SceneRendererShared> shared;
    std::vector<std::string> log;
    testing::CaptureLogSink logs;
    testing::TemporaryFolder folder;
    // Must stay below folder, as must assets, because their initialisers read it.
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
    // Waiting for failure as well ends the wait at once when the scene can't start, instead of
    // after 120 seconds; the next line then tells the two outcomes apart.
    ASSERT_TRUE(pump([&] { return renderer->isLive() || renderer->failed(); }));
    ASSERT_FALSE(renderer->failed());
    EXPECT_FALSE(renderer->showsStill());
    EXPECT_EQ(renderer->layout()->pixels, (Size{windowWidth, windowHeight}));

    // It moves: the keyframed layer and the scripted one are elsewhere a few frames later.
    const auto afterFrames = [&](std::int64_t count) {
        // The target is relative to the frames done so far. A frame already in flight may still
        // carry the state from before a change, so the tests wait for several frames after one,
        // not for a single frame.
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
            // Each comparison yields 0 or 1, so the sums count matching pixels. The ranges leave a
            // little room for rounding in blending and filtering, while the flat backdrop has to
            // match exactly.
            const auto [r, g, b] = pixel(first, x, y);
            grey += r == 60 && g == 60 && b == 60;
            yellow += r > 245 && g > 210 && g < 230 && b < 10;
            blue += r < 10 && g < 10 && b > 245;
            // With the pointer in the middle, red and green are each about half, 0.5 × 255 ≈ 128,
            // and blue is near 0. The scan keeps the first match, on the layer's topmost matching
            // row, and the shift by 8 moves the sample point in from that edge.
            if (std::abs(r - 128) < 6 && std::abs(g - 128) < 6 && b < 6 && !pointerLayer) pointerLayer = {x + 8, y + 8};
        }
    EXPECT_GT(grey, windowWidth * windowHeight / 2);
    // 32 × 32 is 1024 pixels, so the bound still passes with some 320 of them covered or blended
    // at the edges.
    EXPECT_GT(yellow, 700) << "32 × 32 pixels of the scripted layer";
    EXPECT_GT(blue, 700) << "the keyframed layer's red, turned blue by its effect";
    ASSERT_TRUE(pointerLayer) << "the pointer layer shows the pointer in the middle before any move";
    // The particles are drawn, and they move; the text is drawn with the assets' font material.
    const auto sparks = where(first, sparksRegion, isSpark);
    // 24 particles of 6 × 6 to 8 × 8 pixels would cover 864 to 1536 pixels if none overlapped; 200
    // leaves ample room for overlap and for particles that don't show fully.
    EXPECT_GT(count(sparks), 200) << "two dozen particles of 6 to 8 pixels";
    EXPECT_GT(count(where(second, sparksRegion, isSpark)), 200);
    EXPECT_NE(sparks, where(second, sparksRegion, isSpark));
    EXPECT_EQ(count(where(first, Region{0, 0, windowWidth, textRegion.top}, isSpark)), 0) << "only where emitted";
    const auto ink = count(where(first, textRegion, isInk));
    EXPECT_GT(ink, 150) << "the glyphs of \"Vorlith\" at 25 pixels an em";
    EXPECT_LT(ink, 200 * 40 / 2) << "glyphs, not a block";
    // The next test expects this same wording when a layer is dropped, so its absence here means
    // that nothing was reported as left out.
    EXPECT_FALSE(logs.contains("leaves out")) << ::testing::PrintToString(logs.messages());
    const auto [px, py] = *pointerLayer;

    // A pointer move reaches the scene's shaders; so does a press.
    renderer->mouseMoved(Point{300, 20});
    ASSERT_TRUE(afterFrames(3));
    const auto moved = screenshot(xid, windowWidth, windowHeight, "VorlithSceneRendererPointer.png");
    EXPECT_NE(pixel(moved, px, py), pixel(first, px, py));
    // Blue has to be near 0 before the press, or the check for more than 245 after it would prove
    // nothing about the button.
    EXPECT_LT(pixel(moved, px, py)[2], 6) << "not pressed yet";
    EXPECT_TRUE(renderer->mouseButton(true, Point{300, 20}));
    ASSERT_TRUE(afterFrames(3));
    const auto pressed = screenshot(xid, windowWidth, windowHeight, "VorlithSceneRendererPressed.png");
    EXPECT_GT(pixel(pressed, px, py)[2], 245) << "the press shows in the pointer layer's blue";
    EXPECT_TRUE(renderer->mouseButton(false, Point{300, 20}));

    // Paused, it draws nothing: no frame completes and the picture on screen stays.
    renderer->setPaused(true);
    // Frames begun before the pause may still complete, so the count is taken once none is in
    // flight; otherwise a late one would look like drawing while paused.
    ASSERT_TRUE(pump([&] { return renderer->framesInFlight() == 0; }));
    pump([] { return false; }, std::chrono::seconds(0));
    const std::int64_t framesWhenPaused = renderer->framesDone();
    const auto paused = screenshot(xid, windowWidth, windowHeight, "VorlithSceneRendererPaused.png");
    // The condition never holds, so this runs the main loop for a full second and returns false,
    // which is expected and ignored. It gives a scene that wrongly kept drawing the time to show
    // it.
    pump([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(renderer->framesDone(), framesWhenPaused);
    EXPECT_EQ(screenshot(xid, windowWidth, windowHeight, "VorlithSceneRendererStillPaused.png"), paused);
    // Shown through the window's swapchain: no frame was read back into main memory.
    EXPECT_TRUE(renderer->presentsThroughSwapchain());
    EXPECT_EQ(renderer->sceneLayer()->contents, nullptr);
    // The renderer lets go of its swapchain surface here, so this comes before the window it
    // presents into is closed.
    renderer->tearDown();
    window->close();
}

// An assets copy without the font materials: the scene plays all the same, its text left
// out with a note naming the missing file.
TEST_F(SceneRendererX11, WithoutTheFontMaterialTheTextIsLeftOutWithANote) {
    // This has to happen before make(), while the files are still unread. GoogleTest builds a new
    // fixture for each test, so the other tests keep their fonts.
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
    // The same region and test of colour count more than 150 pixels when the font material is
    // there, so zero means the text is gone. The sparks on the next line show that the rest of the
    // scene still plays.
    EXPECT_EQ(count(where(shot, textRegion, isInk)), 0);
    EXPECT_GT(count(where(shot, sparksRegion, isSpark)), 200);
    renderer->tearDown();
    window->close();
}

// Lavapipe is installed with the tests' dependencies, and offered alone here: the factory's
// scene device is one the engine draws on, so the scene plays live, not as its still.
TEST_F(SceneRendererX11, TheApplicationsFactoryPlaysALiveSceneInASceneRenderer) {
    const auto lavapipe = testing::lavapipeManifests();
    ASSERT_FALSE(lavapipe.empty()) << "lavapipe is not installed (scripts/install-deps installs it)";
    // Declared before the factory and the renderer, so it is destroyed after both and is in place
    // when the factory chooses its device.
    testing::OnlyLavapipe onlyLavapipe(lavapipe);
    // The playback describes an image item that also carries a live scene, so the factory could
    // answer with a plain still. The test looks at the type of renderer it gets and waits for no
    // frame.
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
    // In its own scene host process where that program is beside this one, else in process.
    const bool live = dynamic_cast<SceneRenderer*>(renderer.get()) != nullptr ||
                      dynamic_cast<SceneProcessRenderer*>(renderer.get()) != nullptr;
    EXPECT_TRUE(live) << "the still stood in for the live scene";
    renderer->tearDown();
}

// Draws each frame itself on the device: orange, with the upper half (clip-space y up)
// green, so a picture on screen shows which way up and at what size it came out.
class PaintingSceneEngine final : public SceneRendererEngine {
public:
    explicit PaintingSceneEngine(std::shared_ptr<platform::gpu::Device> device) : upperHalf_(std::move(device)) {}

    // Atomic because the test's thread polls both while render() may be running on a worker.
    std::atomic<std::int64_t> frames{0};
    std::atomic<std::uint32_t> lastWidth{0};

    Facts facts() const override {
        Facts facts;
        facts.drawCount = 1;
        // The canvas has the window's size, so the picture fills the window and the corner samples
        // of expectPicture() fall inside it.
        facts.canvasSize = {windowWidth, windowHeight};
        return facts;
    }
    void render(double, const std::shared_ptr<platform::gpu::Texture>& target,
                platform::gpu::CommandBuffer& buffer) override {
        using namespace platform::gpu;
        RenderPassDescriptor pass;
        pass.colorAttachment.texture = target;
        // The clear paints the whole target orange, and the draw below covers the upper half with
        // green. A green of 0.5 is stored as 128 in eight bits, the value expectPicture() looks
        // for.
        pass.colorAttachment.loadAction = LoadAction::clear;
        pass.colorAttachment.clearColor = {1, 0.5, 0, 1};
        auto encoder = buffer.makeRenderCommandEncoder(pass);
        upperHalf_.encode(*encoder, target->pixelFormat());
        encoder->endEncoding();
        // Stored before the count goes up, so a test that has seen a frame counted also sees a
        // width at least as recent. The count rises when a frame is recorded into the caller's
        // buffer, which is before it is on screen.
        lastWidth = target->width();
        ++frames;
    }
    // From here on the engine reports no scripts, sounds, press regions or use of the pointer,
    // which leaves drawing as the one thing under test.
    bool isSettled() const override { return false; }
    bool scriptsTick() const override { return false; }
    std::vector<Rect> pressRegions() override { return {}; }
    bool tickScripts(double) override { return false; }
    void releaseSpareBuffers() override {}
    void releaseScripts() override {}
    void reloadScripts(const std::function<bool()>&) override {}
    std::int64_t scriptMemory() const override { return 0; }
    std::vector<WESceneSound::State> soundStates() const override { return {}; }
    bool dependsOnPointer() const override { return false; }
    void setPointer(const std::optional<Point>&) override {}
    void pointerButton(bool, const std::optional<Point>&) override {}
    void setUserProperties(const std::map<std::string, WEValue>&) override {}
    void setAudioSpectrum(const std::vector<float>&) override {}
    bool setMedia(const std::optional<WESceneMedia>&) override { return false; }

private:
    testing::UpperHalfGreen upperHalf_;
};

// A scene renderer on the Vulkan device in a real desktop window: its frames go into the
// swapchain of a view of their own, the still showing until the first is on screen.
class SceneRendererSwapchainX11 : public platform::testing::GtkOnXvfbTest {
protected:
    void SetUp() override {
        GtkOnXvfbTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        made = testing::makeVulkanTestDevice();
        if (made.noDriver) GTEST_SKIP() << made.reason;
        ASSERT_NE(made.device, nullptr) << made.reason;
        // No pipeline cache is passed: the engine comes from the test's own build function and
        // brings its own drawing.
        shared = std::make_unique<SceneRendererShared>(made.device, nullptr);
    }
    void TearDown() override {
        // The window is null when the test was skipped before make(). The engine holds the device
        // too, so it is released ahead of the device and the reading of validation messages.
        if (window) window->close();
        window.reset();
        engine.reset();
        shared.reset();
        made.device.reset();
        for (const std::string& message : testing::takeValidationMessages()) ADD_FAILURE() << message;
        GtkOnXvfbTest::TearDown();
    }

    // Set engine before calling this, because the build function hands out whatever that member
    // holds when it runs. The window is kept in the fixture and closed in TearDown().
    std::shared_ptr<SceneRenderer> make(bool withSwapchain = true) {
        auto still = std::make_shared<testing::FakeRenderer>("still", log, loop);
        // The still: red.
        auto red = platform::RgbaImage::create(4, 4);
        // Steps by whole pixels of four bytes and sets red and alpha; 4 × 4 pixels make 64 bytes,
        // so 16 steps.
        for (std::size_t i = 0; i < red->pixels().size(); i += 4) {
            red->pixels()[i] = 255;
            red->pixels()[i + 3] = 255;
        }
        still->view()->layer()->contents = std::make_shared<const platform::RgbaImage>(std::move(*red));
        SceneRenderer::Services services{loop, workers, renderWorkers, *shared};
        // Stands in for building a scene from files and ignores its argument, so the scene and
        // assets paths below need not exist. While buildMayFinish is false it holds the build
        // back, which keeps the still on screen for as long as a test wants to look at it.
        services.build = [this](const SceneEngineBuild&) -> std::shared_ptr<SceneRendererEngine> {
            while (!buildMayFinish) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return engine;
        };
        // Without a way to make a swapchain view, the renderer has to put its frames into the
        // layer's contents.
        if (!withSwapchain) services.makeSwapchainView = nullptr;
        DisplayInfo display;
        display.frame = Rect{0, 1024 - windowHeight, windowWidth, windowHeight};
        display.backingScale = 1;
        auto renderer = SceneRenderer::make(LiveScene{folder / "scene", folder / "assets", 0}, still, display, nullptr,
                                            std::move(services));
        window = DesktopWindow::make(Rect{0, 1024 - windowHeight, windowWidth, windowHeight}, loop);
        window->setRendererView(renderer->view(), false, [] {});
        window->orderFront();
        return renderer;
    }
    bool pump(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        return testing::pumpScene(done, limit, [this] { XSync(display, False); });
    }
    bool afterFrames(std::int64_t count) {
        // Counts frames the engine has recorded, unlike the other fixture, which asks the renderer
        // for frames done.
        const std::int64_t target = engine->frames + count;
        return pump([&] { return engine->frames >= target; });
    }
    std::array<std::uint8_t, 3> pixel(const std::vector<std::uint8_t>& shot, int x, int y) const {
        const std::size_t at = (static_cast<std::size_t>(y) * windowWidth + static_cast<std::size_t>(x)) * 4;
        return {shot[at], shot[at + 1], shot[at + 2]};
    }
    std::vector<std::uint8_t> shot(const std::string& name) {
        return screenshot(window->surface().nativeWindowID(), windowWidth, windowHeight, name);
    }
    // The painting engine's picture: green above the middle, orange below.
    void expectPicture(const std::vector<std::uint8_t>& picture) {
        using Colour = std::array<std::uint8_t, 3>;
        // The colours meet between rows 89 and 90, and neither row is sampled. When a half-size
        // frame is enlarged with linear filtering, those two would blend green and orange, while
        // 88 and 91 still take their colour from one side.
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {319, 88}, {160, 45}})
            EXPECT_EQ(pixel(picture, x, y), (Colour{0, 255, 0})) << x << ", " << y;
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 91}, {319, 179}, {160, 135}})
            EXPECT_EQ(pixel(picture, x, y), (Colour{255, 128, 0})) << x << ", " << y;
    }

    platform::MainLoop loop;
    platform::WorkerPool workers{2};
    platform::WorkerPool renderWorkers{1};
    testing::VulkanTestDevice made;
    std::unique_ptr<SceneRendererShared> shared;
    std::shared_ptr<PaintingSceneEngine> engine;
    // True from the start, so a test that doesn't care about the still gets its engine without
    // delay.
    std::atomic<bool> buildMayFinish{true};
    std::unique_ptr<DesktopWindow> window;
    std::vector<std::string> log;
    testing::CaptureLogSink logs;
    testing::TemporaryFolder folder;
};

TEST_F(SceneRendererSwapchainX11, FramesShowThroughTheWindowsSwapchainWithoutPassingThroughMainMemory) {
    engine = std::make_shared<PaintingSceneEngine>(made.device);
    // Cleared before make(), since the build may begin as soon as the renderer exists.
    buildMayFinish = false;
    const auto renderer = make();
    ASSERT_TRUE(renderer->presentsThroughSwapchain());
    const auto stillShown = [&] {
        // Visibility is checked first, so no screenshot is taken of a window that isn't shown yet.
        // The still is red all over, so its middle pixel is enough.
        return window->isVisible() &&
               pixel(shot("VorlithSceneSwapchainStill.png"), 160, 90) == std::array<std::uint8_t, 3>{255, 0, 0};
    };
    // An EXPECT, not an ASSERT: the test has to go on to release the build on the next line even
    // if the still never appeared.
    EXPECT_TRUE(pump(stillShown, std::chrono::seconds(20))) << "the still, until a frame shows";
    buildMayFinish = true;

    renderer->setPaused(false);
    ASSERT_TRUE(pump([&] { return renderer->isLive() || renderer->failed(); }));
    ASSERT_FALSE(renderer->failed());
    ASSERT_TRUE(afterFrames(2));
    EXPECT_TRUE(renderer->presentsThroughSwapchain());
    EXPECT_FALSE(renderer->showsStill());
    EXPECT_EQ(renderer->sceneLayer()->contents, nullptr) << "no frame was read back into the layer";
    EXPECT_EQ(engine->lastWidth, std::uint32_t{windowWidth});
    expectPicture(shot("VorlithSceneSwapchainLive.png"));
    EXPECT_FALSE(logs.contains("through main memory")) << ::testing::PrintToString(logs.messages());

    // At half the resolution the frame is drawn at half the size and fitted to the window.
    Performance half;
    half.renderScale = 0.5;
    renderer->setPerformance(half);
    // 320 / 2 = 160. The change reaches the engine with a later frame, so its target width is
    // polled; two more frames then give the smaller picture time to replace the old one on screen.
    ASSERT_TRUE(pump([&] { return engine->lastWidth == windowWidth / 2; }));
    ASSERT_TRUE(afterFrames(2));
    expectPicture(shot("VorlithSceneSwapchainHalfScale.png"));

    // Paused, nothing is drawn or presented; the last frame stays on screen.
    renderer->setPaused(true);
    ASSERT_TRUE(pump([&] { return renderer->framesInFlight() == 0; }));
    const std::int64_t framesWhenPaused = engine->frames;
    pump([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(engine->frames, framesWhenPaused);
    expectPicture(shot("VorlithSceneSwapchainPaused.png"));

    // A paused scene whose window changes size draws once more, at the new size.
    window->setFrame(Rect{0, 1024 - windowHeight, windowWidth, windowHeight / 2});
    // The layout may be empty, so it is tested before its height is read; the new height is 180 /
    // 2 = 90.
    ASSERT_TRUE(pump([&] { return renderer->layout() && renderer->layout()->view.height == windowHeight / 2; }));
    ASSERT_TRUE(afterFrames(1));

    renderer->tearDown();
    EXPECT_FALSE(renderer->presentsThroughSwapchain()) << "its surface goes with the renderer, before the window";
}

TEST_F(SceneRendererSwapchainX11, WithoutASwapchainTheFramesGoThroughTheLayerAndTheLogSaysSoOnce) {
    engine = std::make_shared<PaintingSceneEngine>(made.device);
    const auto renderer = make(false);
    EXPECT_FALSE(renderer->presentsThroughSwapchain());
    renderer->setPaused(false);
    ASSERT_TRUE(pump([&] { return renderer->isLive() || renderer->failed(); }));
    ASSERT_FALSE(renderer->failed());
    ASSERT_TRUE(afterFrames(3));
    // The opposite of the swapchain test, where the contents stay null: here they hold the frame
    // read back from the device.
    EXPECT_NE(renderer->sceneLayer()->contents, nullptr);
    expectPicture(shot("VorlithSceneLayerLive.png"));
    const auto messages = logs.messages();
    // At least three frames have gone through the layer by now, so a count of exactly one shows
    // that the message isn't repeated with each frame.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("through main memory") != std::string::npos; }),
              1)
        << ::testing::PrintToString(messages);
    // No frame may still be on its way to the layer, whose main loop goes with the test.
    renderer->setPaused(true);
    ASSERT_TRUE(pump([&] { return renderer->framesInFlight() == 0; }));
    renderer->tearDown();
}

}  // namespace
}  // namespace vorlith
