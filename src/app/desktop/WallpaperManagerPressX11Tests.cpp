// Presses on a live scene's press regions reach its scripts through the wallpaper manager's
// real catcher windows, while a press anywhere else goes to whatever covers the wallpaper
// (a file manager's desktop icons, here a plain X window standing in for them) and never
// reaches the scene.

#include "app/desktop/FakeRenderer.h"
#include "app/desktop/PressCatcherWindow.h"
#include "app/desktop/RendererFactory.h"
#include "app/desktop/SceneRenderer.h"
#include "app/desktop/SceneRendererTestScene.h"
#include "app/desktop/WallpaperManager.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Workers.h"
#include "scene/resources/WEScenePipelineCache.h"
#include "testing/TemporaryFolder.h"
#include "testing/VulkanTestDevice.h"

#include <gtest/gtest.h>

// After the device and test headers: Xlib defines names they use.
#include "app/desktop/SceneRendererX11TestSupport.h"
#include "platform/windowing/GtkOnXvfbTestSupport.h"
#include "platform/windowing/GtkScreenSpace.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cmath>

namespace vorlith {
namespace {

using testing::SceneRendererTestScene;

constexpr int sceneWidth = 320;
constexpr int sceneHeight = 180;
constexpr int screenHeight = 1024;

// Live scenes played by the scene renderer on the Vulkan device, the still a fake.
class LiveSceneFactory final : public RendererFactory {
public:
    LiveSceneFactory(platform::MainLoop& loop, std::vector<std::string>& log) : loop_(loop), log_(log) {}

    std::shared_ptr<WallpaperRenderer> makeRenderer(const DisplayPlayback& playback) override {
        auto still = std::make_shared<testing::FakeRenderer>("still", log_, loop_);
        made = SceneRenderer::make(*playback.liveScene, still, playback.display, nullptr,
                                   SceneRenderer::Services{loop_, workers_, renderWorkers_, shared_});
        return made;
    }

    std::shared_ptr<SceneRenderer> made;

private:
    platform::MainLoop& loop_;
    std::vector<std::string>& log_;
    platform::WorkerPool workers_{2};
    platform::WorkerPool renderWorkers_{1};
    std::shared_ptr<platform::gpu::Device> device_ = testing::makeVulkanTestDevice().device;
    SceneRendererShared shared_{device_, std::make_shared<WEScenePipelineCache>(device_)};
};

class WallpaperManagerPressX11 : public platform::testing::GtkOnXvfbTest {
protected:
    WallpaperManagerPressX11() {
        SceneRendererTestScene::writeButton(project, assets);
        manager.makeCatcher = [this] {
            auto catcher = PressCatcherWindow::make();
            catchers.push_back(catcher.get());
            return catcher;
        };
    }
    void TearDown() override {
        manager.tearDownAll();
        if (desktop && display) XDestroyWindow(display, desktop);
        for (const std::string& message : testing::takeValidationMessages()) ADD_FAILURE() << message;
        GtkOnXvfbTest::TearDown();
    }

    bool pump(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
        return testing::pumpScene(done, limit, [this] {
            XSync(display, False);
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.xany.window != desktop) continue;
                if (event.type == ButtonPress) desktopPresses.push_back(true);
                if (event.type == ButtonRelease) desktopPresses.push_back(false);
            }
        });
    }
    // A left click as the user makes it, at a point of the display (from its top-left).
    void click(Point local) {
        const platform::PixelRect pixel =
            platform::gtkScreenSpace().toPixels(platform::ScreenRect{local.x, screenHeight - local.y, 0, 0});
        XTestFakeMotionEvent(display, -1, pixel.x, pixel.y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
    }
    // The desktop's icon layer: a window over the whole wallpaper that takes the presses
    // that land on it, as a file manager's desktop does.
    void coverWithDesktop() {
        desktop = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, sceneWidth, sceneHeight, 0, 0, 0);
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        XChangeWindowAttributes(display, desktop, CWOverrideRedirect, &attributes);
        XSelectInput(display, desktop, ButtonPressMask | ButtonReleaseMask);
        XMapRaised(display, desktop);
        XSync(display, False);
    }
    // Whether `upper` is stacked above `lower` among the root's children.
    bool stackedAbove(Window upper, Window lower) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return false;
        int upperAt = -1, lowerAt = -1;
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == upper) upperAt = static_cast<int>(i);
            if (children[i] == lower) lowerAt = static_cast<int>(i);
        }
        if (children) XFree(children);
        return upperAt > lowerAt && lowerAt >= 0;
    }
    // The first catcher shows over `frame`, give or take the pixel the region's edges round to.
    bool catcherAt(const Rect& frame) const {
        if (catchers.empty() || !catchers[0]->isVisible()) return false;
        const Rect shown = catchers[0]->frame();
        return std::abs(shown.minX() - frame.minX()) <= 1.5 && std::abs(shown.minY() - frame.minY()) <= 1.5 &&
               std::abs(shown.maxX() - frame.maxX()) <= 1.5 && std::abs(shown.maxY() - frame.maxY()) <= 1.5;
    }

    platform::MainLoop loop;
    std::vector<std::string> log;
    std::shared_ptr<LiveSceneFactory> factory = std::make_shared<LiveSceneFactory>(loop, log);
    WallpaperManager manager{loop, factory};
    std::vector<PressCatcherWindow*> catchers;
    Window desktop = 0;
    std::vector<bool> desktopPresses;
    testing::TemporaryFolder folder;
    std::filesystem::path project = folder / "item" / "scene";
    std::filesystem::path assets = folder / "WallpaperEngineAssets";
};

TEST_F(WallpaperManagerPressX11, APressOnARegionReachesTheScriptAndAPressElsewhereTheDesktop) {
    DisplayPlayback playback;
    playback.display.id = "DISPLAY-1";
    playback.display.displayID = 1;
    playback.display.frame = Rect{0, screenHeight - sceneHeight, sceneWidth, sceneHeight};
    playback.display.backingScale = 1;
    playback.item = WallpaperItem();
    playback.item->kind = WallpaperKind::image;
    playback.item->staticScene = true;
    playback.entryURL = project / "scene.pkg";
    playback.liveScene = LiveScene{project, assets, 0};
    manager.apply({playback});
    ASSERT_TRUE(factory->made);
    coverWithDesktop();

    // The button's region, 60…100 × 70…110 from the display's top-left, gets a catcher
    // above the desktop's icons.
    const Rect before{60, screenHeight - 110, 40, 40};
    ASSERT_TRUE(pump([&] { return catcherAt(before) || factory->made->failed(); }));
    ASSERT_FALSE(factory->made->failed());
    EXPECT_EQ(catchers.size(), 1u);
    const Window catcher = catchers[0]->surface().nativeWindowID();
    ASSERT_TRUE(pump([&] { return stackedAbove(catcher, desktop); }));

    // A click on it reaches the button's script, which moves the button and so its region.
    int reports = 0;
    catchers[0]->onButton = [&reports, forward = catchers[0]->onButton](bool down, Point point) {
        ++reports;
        forward(down, point);
    };
    click(Point{80, 90});
    const Rect after{220, screenHeight - 110, 40, 40};
    EXPECT_TRUE(pump([&] { return catcherAt(after); }, std::chrono::seconds(30)))
        << "the script saw the press and moved the button";
    EXPECT_EQ(reports, 2) << "the press and the release";
    EXPECT_TRUE(desktopPresses.empty()) << "the desktop got none of it";

    // A click elsewhere lands on the desktop; the scene never hears of it.
    click(Point{160, 150});
    ASSERT_TRUE(pump([&] { return desktopPresses.size() >= 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(desktopPresses, (std::vector<bool>{true, false}));
    // Whatever the scene would make of a press shows within a few of its frames.
    pump([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(reports, 2);
    EXPECT_TRUE(catcherAt(after)) << "the button stayed where the first press put it";
}

}  // namespace
}  // namespace vorlith
