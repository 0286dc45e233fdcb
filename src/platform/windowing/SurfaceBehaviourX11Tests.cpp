// The behaviour callers rely on from the desktop and catcher surfaces, run against the GTK
// surfaces on the private X server and against the fakes the other tests use, so that the
// fakes cannot drift from what production does.
#include "platform/windowing/CatcherSurface.h"
#include "platform/windowing/DesktopSurface.h"
#include "platform/windowing/FakeCatcherSurface.h"
#include "platform/windowing/FakeDesktopSurface.h"
#include "platform/windowing/GtkOnXvfbTestSupport.h"
#include "platform/windowing/GtkScreenSpace.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorlith::platform {
namespace {

bool isViewable(Display* display, std::uint64_t window) {
    XWindowAttributes attributes;
    return window != 0 && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

struct GtkDesktop {
    using Surface = DesktopSurface;
    static constexpr bool onX = true;
    static std::unique_ptr<DesktopSurface> make(const ScreenRect& frame) { return makeGtkDesktopSurface(frame); }
};

struct FakeDesktop {
    using Surface = DesktopSurface;
    static constexpr bool onX = false;
    static std::unique_ptr<DesktopSurface> make(const ScreenRect& frame) {
        return std::make_unique<FakeDesktopSurface>(frame);
    }
};

struct GtkCatcher {
    using Surface = CatcherSurface;
    static constexpr bool onX = true;
    static std::unique_ptr<CatcherSurface> make(const ScreenRect& frame) {
        auto surface = makeGtkCatcherSurface();
        surface->setFrame(frame);
        return surface;
    }
    // A left-button press or release with the pointer at `point`, as the user makes it.
    static void press(Display* display, CatcherSurface&, bool down, ScreenPoint point) {
        const PixelRect pixel = gtkScreenSpace().toPixels(ScreenRect{point.x, point.y, 0, 0});
        XTestFakeMotionEvent(display, -1, pixel.x, pixel.y, CurrentTime);
        XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
        XSync(display, False);
    }
};

struct FakeCatcher {
    using Surface = CatcherSurface;
    static constexpr bool onX = false;
    static std::unique_ptr<CatcherSurface> make(const ScreenRect& frame) {
        auto surface = std::make_unique<FakeCatcherSurface>();
        surface->setFrame(frame);
        return surface;
    }
    static void press(Display*, CatcherSurface& surface, bool down, ScreenPoint point) {
        static_cast<FakeCatcherSurface&>(surface).click(down, point);
    }
};

// The GTK surfaces need the private X server; the fakes need nothing.
template <typename Implementation>
class SurfaceTest : public std::conditional_t<Implementation::onX, testing::GtkOnXvfbTest, ::testing::Test> {
protected:
    // The test's own connection to the X server, for looking at windows and making input;
    // none with a fake.
    Display* xDisplay() const {
        if constexpr (Implementation::onX) {
            return this->display;
        } else {
            return nullptr;
        }
    }
    // Runs the main context until `done` holds; with a fake, everything has happened
    // already.
    bool waitFor(const std::function<bool()>& done) {
        return xDisplay() ? testing::pumpUntil(done, xDisplay()) : done();
    }
    // Until the X server shows (or hides) the surface's window.
    bool waitUntilShown(const typename Implementation::Surface& surface) {
        return waitFor([&] { return !xDisplay() || isViewable(xDisplay(), surface.nativeWindowID()); });
    }
    bool waitUntilHidden(const typename Implementation::Surface& surface) {
        return waitFor([&] { return !xDisplay() || !isViewable(xDisplay(), surface.nativeWindowID()); });
    }
};

// What both kinds of surface share: a frame, visibility and a native window until closed.
template <typename Implementation>
class SurfaceBehaviour : public SurfaceTest<Implementation> {};

using AllSurfaces = ::testing::Types<GtkDesktop, FakeDesktop, GtkCatcher, FakeCatcher>;
TYPED_TEST_SUITE(SurfaceBehaviour, AllSurfaces);

TYPED_TEST(SurfaceBehaviour, StartsHiddenAndShowsOnlyWhileAsked) {
    const ScreenRect frame{0, 0, 640, 480};
    auto surface = TypeParam::make(frame);
    EXPECT_EQ(surface->frame(), frame);
    EXPECT_FALSE(surface->isVisible());
    surface->show();
    EXPECT_TRUE(surface->isVisible());
    ASSERT_TRUE(this->waitUntilShown(*surface));
    surface->hide();
    EXPECT_FALSE(surface->isVisible());
    surface->show();
    EXPECT_TRUE(surface->isVisible());
}

TYPED_TEST(SurfaceBehaviour, KeepsTheFrameItWasLastGivenShownOrNot) {
    const ScreenRect frames[] = {
        {0, 0, 1280, 1024},
        {1280, 0, 1920, 1080},       // a display right of the primary one
        {-1280, 200, 1280, 800},     // left of it
        {10.5, 20.25, 300.5, 0.75},  // points need not be whole pixels
    };
    auto surface = TypeParam::make(ScreenRect{0, 0, 100, 100});
    for (bool shown : {false, true}) {
        if (shown) surface->show();
        for (const auto& frame : frames) {
            surface->setFrame(frame);
            EXPECT_EQ(surface->frame(), frame) << "shown " << shown;
        }
    }
}

TYPED_TEST(SurfaceBehaviour, HasItsOwnWindowUntilClosed) {
    auto surface = TypeParam::make(ScreenRect{0, 0, 100, 100});
    auto other = TypeParam::make(ScreenRect{0, 0, 100, 100});
    EXPECT_NE(surface->nativeWindowID(), 0U) << "the window exists before it is first shown";
    EXPECT_NE(surface->nativeWindowID(), other->nativeWindowID());
    surface->show();
    ASSERT_TRUE(this->waitUntilShown(*surface));

    surface->close();
    EXPECT_EQ(surface->nativeWindowID(), 0U);
    EXPECT_FALSE(surface->isVisible());
    surface->close();
    EXPECT_EQ(surface->nativeWindowID(), 0U);
    EXPECT_NE(other->nativeWindowID(), 0U) << "closing one surface leaves the others";
}

template <typename Implementation>
class DesktopSurfaceBehaviour : public SurfaceTest<Implementation> {};

using DesktopSurfaces = ::testing::Types<GtkDesktop, FakeDesktop>;
TYPED_TEST_SUITE(DesktopSurfaceBehaviour, DesktopSurfaces);

TYPED_TEST(DesktopSurfaceBehaviour, DrawsOneDevicePixelPerPointWithoutAWindowScale) {
    auto surface = TypeParam::make(ScreenRect{0, 0, 640, 480});
    EXPECT_EQ(surface->backingScale(), 1);
}

TYPED_TEST(DesktopSurfaceBehaviour, HoldsItsRootLayerUntilReplacedOrClosed) {
    auto surface = TypeParam::make(ScreenRect{0, 0, 640, 480});
    auto first = std::make_shared<Layer>();
    auto second = std::make_shared<Layer>();
    const std::weak_ptr<Layer> firstWatch = first, secondWatch = second;
    surface->setRootLayer(std::move(first));
    surface->show();
    ASSERT_TRUE(this->waitUntilShown(*surface));
    EXPECT_FALSE(firstWatch.expired());

    surface->setRootLayer(std::move(second));
    EXPECT_TRUE(firstWatch.expired()) << "a replaced layer tree is let go";
    EXPECT_FALSE(secondWatch.expired());

    surface->close();
    EXPECT_TRUE(secondWatch.expired()) << "closing lets go of the layer tree";
}

template <typename Implementation>
class CatcherSurfaceBehaviour : public SurfaceTest<Implementation> {
protected:
    using Press = std::pair<bool, ScreenPoint>;

    // A catcher where the root pixels 200…300 × 200…300 are, shown and mapped, that
    // records what it reports in `presses`.
    std::unique_ptr<CatcherSurface> shownCatcher() {
        auto surface = Implementation::make(frame);
        surface->setButtonHandler([this](bool down, ScreenPoint point) { presses.emplace_back(down, point); });
        surface->show();
        EXPECT_TRUE(this->waitUntilShown(*surface));
        return surface;
    }
    // A press and then a release at `point`.
    void click(CatcherSurface& surface, ScreenPoint point) {
        Implementation::press(this->xDisplay(), surface, true, point);
        Implementation::press(this->xDisplay(), surface, false, point);
    }
    bool waitForPresses(std::size_t count) {
        return this->waitFor([&] { return presses.size() >= count; });
    }

    const ScreenRect frame{200, 724, 100, 100};
    std::vector<Press> presses;
};

using CatcherSurfaces = ::testing::Types<GtkCatcher, FakeCatcher>;
TYPED_TEST_SUITE(CatcherSurfaceBehaviour, CatcherSurfaces);

TYPED_TEST(CatcherSurfaceBehaviour, ReportsEachPressAndReleaseAtItsGlobalPoint) {
    auto surface = this->shownCatcher();
    this->click(*surface, ScreenPoint{250, 774});
    ASSERT_TRUE(this->waitForPresses(2));
    EXPECT_EQ(this->presses, (std::vector<typename TestFixture::Press>{{true, {250, 774}}, {false, {250, 774}}}));
}

TYPED_TEST(CatcherSurfaceBehaviour, AHiddenCatcherReportsNothing) {
    auto surface = this->shownCatcher();
    surface->hide();
    ASSERT_TRUE(this->waitUntilHidden(*surface));
    this->click(*surface, ScreenPoint{210, 814});

    // Shown again, it reports the presses made from then on, and only those.
    surface->show();
    ASSERT_TRUE(this->waitUntilShown(*surface));
    this->click(*surface, ScreenPoint{290, 734});
    ASSERT_TRUE(this->waitForPresses(2));
    EXPECT_EQ(this->presses, (std::vector<typename TestFixture::Press>{{true, {290, 734}}, {false, {290, 734}}}));
}

TYPED_TEST(CatcherSurfaceBehaviour, AHandlerMayReplaceItselfWhileItRuns) {
    auto surface = this->shownCatcher();
    std::vector<std::string> calls;
    // The first handler's own state is read after it has replaced itself.
    surface->setButtonHandler([&, name = std::make_shared<std::string>("first")](bool, ScreenPoint) {
        surface->setButtonHandler([&](bool, ScreenPoint) { calls.push_back("second"); });
        calls.push_back(*name);
    });
    this->click(*surface, ScreenPoint{250, 774});
    ASSERT_TRUE(this->waitFor([&] { return calls.size() >= 2; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}

TYPED_TEST(CatcherSurfaceBehaviour, LetsGoOfAHandlerReplacedClearedOrClosedOver) {
    auto surface = this->shownCatcher();
    // Each handler owns a token; the token dies when the surface lets go of the handler.
    auto handlerWatching = [](std::weak_ptr<int>& watch) {
        auto token = std::make_shared<int>(0);
        watch = token;
        return CatcherSurface::ButtonHandler([token](bool, ScreenPoint) {});
    };
    std::weak_ptr<int> replaced, cleared, closedOver, givenAfterClose;

    surface->setButtonHandler(handlerWatching(replaced));
    EXPECT_FALSE(replaced.expired());
    surface->setButtonHandler(handlerWatching(cleared));
    EXPECT_TRUE(replaced.expired());
    surface->setButtonHandler(nullptr);
    EXPECT_TRUE(cleared.expired());

    surface->setButtonHandler(handlerWatching(closedOver));
    surface->close();
    EXPECT_TRUE(closedOver.expired());
    surface->setButtonHandler(handlerWatching(givenAfterClose));
    EXPECT_TRUE(givenAfterClose.expired()) << "a closed catcher has nothing to report to a handler";
}

}  // namespace
}  // namespace vorlith::platform
