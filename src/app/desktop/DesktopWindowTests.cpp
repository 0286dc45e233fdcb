/*
 * Runs `DesktopWindow` on a fake surface and a manual loop, so a fade moves on by the time a test
 * advances and can be looked at halfway. The cases cover replacing a view at once, overlapping
 * fades, the direction of a fade where native views take part, and resizing. The last test needs
 * no window: it checks how `RendererHostView` turns and sizes a contents layer.
 */
#include "app/desktop/DesktopWindow.h"

#include "platform/windowing/FakeDesktopSurface.h"
#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

// The window owns the fake surface; `surface` is a plain pointer for looking at it, valid as long
// as the window lives. The loop is declared first, so it outlives the window that refers to it.
class DesktopWindowTest : public ::testing::Test {
protected:
    DesktopWindowTest() {
        auto fake = std::make_unique<platform::FakeDesktopSurface>(platform::ScreenRect{0, 0, 1920, 1080});
        surface = fake.get();
        window = std::make_unique<DesktopWindow>(Rect{0, 0, 1920, 1080}, std::move(fake), loop);
    }
    std::shared_ptr<RendererHostView> view() { return std::make_shared<RendererHostView>(2); }

    testing::ManualLoop loop;
    platform::FakeDesktopSurface* surface = nullptr;
    std::unique_ptr<DesktopWindow> window;
};

TEST_F(DesktopWindowTest, WithoutOldViewsOrWithoutAFadeTheViewShowsAtOnceAndTheCompletionRunsBeforeReturning) {
    // The first round asks for a fade with nothing shown before; the second replaces the first
    // round's view without one. Both must take the immediate path.
    for (bool crossFade : {true, false}) {
        bool done = false;
        auto shown = view();
        window->setRendererView(shown, crossFade && window->rendererViews().empty(), [&] { done = true; });
        EXPECT_TRUE(done);
        EXPECT_DOUBLE_EQ(shown->alpha(), 1);
        ASSERT_EQ(window->rendererViews().size(), 1U);
        EXPECT_EQ(window->rendererViews()[0], shown);
        EXPECT_DOUBLE_EQ(shown->width(), 1920);
        EXPECT_EQ(shown->window(), window.get());
    }
}

TEST_F(DesktopWindowTest, ASecondFadeDuringTheFirstKeepsEachCompletionToItsOwnEnd) {
    auto first = view(), second = view(), third = view();
    window->setRendererView(first, false, [] {});
    int firstDone = 0, secondDone = 0;
    window->setRendererView(second, true, [&] { ++firstDone; });
    loop.advance(std::chrono::milliseconds(200));
    EXPECT_GT(second->alpha(), 0);
    EXPECT_LT(second->alpha(), 1);
    EXPECT_DOUBLE_EQ(first->alpha(), 1);  // the old view never fades out
    // Starts at 200 ms and so ends at 550, while the first fade ends at 350. Its old views are
    // `first` and `second`.
    window->setRendererView(third, true, [&] { ++secondDone; });
    EXPECT_EQ(surface->root->sublayers.size(), 3U);
    loop.advance(std::chrono::milliseconds(160));
    // 360 ms in, the first fade has removed `first` and reported; the second stands at 160 of its
    // 350 ms.
    EXPECT_EQ(firstDone, 1);
    EXPECT_EQ(secondDone, 0);
    EXPECT_EQ(window->rendererViews().size(), 2U);  // first removed, second still under third
    loop.advance(std::chrono::milliseconds(200));
    // 560 ms in. `first` was on this fade's list too, but finding it already removed does no harm.
    EXPECT_EQ(secondDone, 1);
    ASSERT_EQ(window->rendererViews().size(), 1U);
    EXPECT_EQ(window->rendererViews()[0], third);
    EXPECT_EQ(first->window(), nullptr);
}

// A native view (a page, a scene's or an animated picture's own surface) shows above every
// painted layer: a painted view fading in under one would show only when the fade ends.
TEST_F(DesktopWindowTest, APaintedViewReplacingANativeOneShowsWholeUnderItWhileTheOldOneFadesOut) {
    struct Native final : platform::NativeView {};
    const auto withNative = [this] {
        auto shown = view();
        auto frame = std::make_shared<platform::Layer>();
        frame->nativeView = std::make_shared<Native>();
        shown->layer()->sublayers.push_back(frame);
        return shown;
    };
    struct Case {
        bool oldNative, newNative, oldFadesOut;
    };
    // Just one of the four pairs turns the fade round: a native view giving way to a painted one.
    // A new native view fades in itself, whatever was there.
    for (const Case& c :
         {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}, Case{false, true, false}}) {
        SCOPED_TRACE(::testing::Message() << "old native " << c.oldNative << ", new native " << c.newNative);
        // Drops the last round's view, so each round starts with an empty window.
        window->removeRendererViews();
        auto old = c.oldNative ? withNative() : view();
        window->setRendererView(old, false, [] {});
        auto shown = c.newNative ? withNative() : view();
        bool done = false;
        window->setRendererView(shown, true, [&] { done = true; });
        loop.advance(std::chrono::milliseconds(200));
        if (c.oldFadesOut) {
            EXPECT_DOUBLE_EQ(shown->alpha(), 1);
            EXPECT_GT(old->alpha(), 0);
            EXPECT_LT(old->alpha(), 1);
        } else {
            EXPECT_DOUBLE_EQ(old->alpha(), 1);
            EXPECT_GT(shown->alpha(), 0);
            EXPECT_LT(shown->alpha(), 1);
        }
        // 400 ms in all, past the 350 of the fade.
        loop.advance(std::chrono::milliseconds(200));
        EXPECT_TRUE(done);
        EXPECT_DOUBLE_EQ(shown->alpha(), 1);
        ASSERT_EQ(window->rendererViews().size(), 1U);
        EXPECT_EQ(window->rendererViews()[0], shown);
    }
}

TEST_F(DesktopWindowTest, ResizingRelaysEveryViewOut) {
    auto shown = view();
    int layouts = 0;
    shown->onLayout = [&] { ++layouts; };
    window->setRendererView(shown, false, [] {});
    window->setFrame(Rect{0, 0, 2560, 1440});
    // One layout when the view came in at 1920 by 1080 and one for the resize.
    EXPECT_EQ(layouts, 2);
    EXPECT_DOUBLE_EQ(shown->height(), 1440);
    EXPECT_EQ(surface->frame(), (platform::ScreenRect{0, 0, 2560, 1440}));
}

TEST(RendererHostView, LaysAContentsLayerOutForOrientationAndScaleMode) {
    RendererHostView host(2);
    host.setFrameSize(1920, 1080);
    platform::Layer contents;
    host.layoutContentsLayer(contents, ScaleMode::fit, 6);
    // A quarter turn swaps the sides: laid out 1080 by 1920, the layer covers 1920 by 1080 once
    // turned about its centre.
    EXPECT_DOUBLE_EQ(contents.boundsWidth, 1080);
    EXPECT_DOUBLE_EQ(contents.boundsHeight, 1920);
    EXPECT_DOUBLE_EQ(contents.positionX, 960);
    EXPECT_DOUBLE_EQ(contents.positionY, 540);
    EXPECT_EQ(contents.transform, (platform::LayerTransform{0, -1, 1, 0}));
    EXPECT_EQ(contents.contentsGravity, platform::ContentsGravity::resizeAspect);
    EXPECT_DOUBLE_EQ(contents.contentsScale, 2);  // no window: the display's scale

    struct Case {
        int orientation;
        platform::LayerTransform transform;
        bool swapped;
    };
    for (const Case& test :
         {Case{1, {1, 0, 0, 1}, false}, Case{2, {-1, 0, 0, 1}, false}, Case{3, {-1, 0, 0, -1}, false},
          Case{4, {1, 0, 0, -1}, false}, Case{5, {0, -1, -1, 0}, true}, Case{7, {0, 1, 1, 0}, true},
          Case{8, {0, 1, -1, 0}, true}, Case{0, {1, 0, 0, 1}, false}}) {
        // The same layer serves every case, so a call must overwrite the transform and size left
        // by the one before. Orientation 0 comes out upright, like 1; 5, 7 and 8 swap the sides.
        host.layoutContentsLayer(contents, ScaleMode::fill, test.orientation);
        EXPECT_EQ(contents.transform, test.transform) << test.orientation;
        EXPECT_DOUBLE_EQ(contents.boundsWidth, test.swapped ? 1080 : 1920) << test.orientation;
    }
    const std::pair<ScaleMode, platform::ContentsGravity> gravities[] = {
        {ScaleMode::fill, platform::ContentsGravity::resizeAspectFill},
        {ScaleMode::stretch, platform::ContentsGravity::resize},
        {ScaleMode::center, platform::ContentsGravity::center}};
    for (const auto& [mode, gravity] : gravities) {
        host.layoutContentsLayer(contents, mode, 1);
        EXPECT_EQ(contents.contentsGravity, gravity);
    }
}

}  // namespace
}  // namespace vorlith
