// A scaled-frame view in a real desktop window on a Wayland compositor (headless sway): frames
// reach the compositor at their own size on a surface over the window, which the compositor
// scales to the place each gravity gives them; seen in grim's pictures of the output.

#include "platform/windowing/DesktopPointer.h"
#include "platform/windowing/DesktopSurface.h"
#include "platform/windowing/GtkSupport.h"
#include "platform/windowing/ScaledFrameView.h"
#include "platform/windowing/SwapchainViewTestTree.h"
#include "testing/HeadlessSway.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <tuple>
#include <vector>

namespace vorlith::platform {
namespace {
// Its own names: other window tests build in the same unit.
namespace scaled_frames {

constexpr int outputWidth = 320;
constexpr int outputHeight = 200;

constexpr std::uint32_t red = 0xFF0000;
constexpr std::uint32_t white = 0xFFFFFF;
constexpr std::uint32_t blue = 0x0000FF;
constexpr std::uint32_t green = 0x00FF00;
constexpr std::uint32_t yellow = 0xFFFF00;

// A picture of `width` × `height` pixels filled by `colourAt(x, y)` (0xRRGGBB), opaque.
template <typename ColourAt>
std::shared_ptr<const RgbaImage> picture(std::uint32_t width, std::uint32_t height, ColourAt colourAt) {
    auto image = RgbaImage::create(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        auto row = image->row(y);
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t colour = colourAt(x, y);
            row[x * 4] = static_cast<std::uint8_t>(colour >> 16);
            row[x * 4 + 1] = static_cast<std::uint8_t>(colour >> 8);
            row[x * 4 + 2] = static_cast<std::uint8_t>(colour);
            row[x * 4 + 3] = 255;
        }
    }
    return std::make_shared<const RgbaImage>(std::move(*image));
}

// 80 × 20 pixels in four upright bands of 20: white, blue, green, yellow.
std::shared_ptr<const RgbaImage> bands() {
    return picture(80, 20, [](std::uint32_t x, std::uint32_t) {
        constexpr std::uint32_t colours[] = {white, blue, green, yellow};
        return colours[x / 20];
    });
}

// Whether a pixel seen is `colour`, give or take the compositor's filtering when it scales.
bool near(std::optional<std::uint32_t> seen, std::uint32_t colour) {
    if (!seen) return false;
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((*seen >> shift) & 0xFF);
        const int b = static_cast<int>((colour >> shift) & 0xFF);
        if (std::abs(a - b) > 8) return false;
    }
    return true;
}

class GtkScaledFrameViewWayland : public testing::GtkOnSwaySuite<outputWidth, outputHeight> {
protected:
    void SetUp() override {
        if (auto reason = ::vorlith::testing::HeadlessSway::unavailableReason()) GTEST_SKIP() << *reason;
        ASSERT_TRUE(sway && sway->isRunning());
        ASSERT_TRUE(ensureGtk(GtkBackend::wayland));
        ASSERT_TRUE(gtkOnWayland());
        view = makeScaledFrameView();
        ASSERT_NE(view, nullptr) << "sway scales surfaces for its clients";

        // A red still over the output; the view's layer 80 × 60 points from (20, 20), hidden.
        testing::buildStillBelowView(*root, viewLayer, outputWidth, outputHeight, view->nativeView());
        surface = makeGtkDesktopSurface(ScreenRect{0, 0, outputWidth, outputHeight});
        surface->setRootLayer(root);
        surface->show();
        // The pointer in a corner, out of the pictures' way.
        sway->moveTo(outputWidth - 2, outputHeight - 2);
        ASSERT_TRUE(shows(10, 10, red)) << "the desktop window shows its still";
    }

    void TearDown() override {
        if (surface) surface->close();
        surface.reset();
        view.reset();
        pump();
    }

    static void pump() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // Pictures the output with grim until every listed pixel has its colour (for at most 20
    // seconds); the last picture is kept in the test's temporary folder as `<test>-<label>.png`.
    bool shows(const std::vector<std::tuple<int, int, std::uint32_t>>& pixels, const std::string& label = "last") {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::filesystem::path file =
            std::filesystem::path(::testing::TempDir()) /
            ("ScaledFrameViewWayland-" + std::string(test->name()) + "-" + label + ".png");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pump();
            if (sway->screenshot(file, ::vorlith::testing::HeadlessSway::outputName(0))) {
                bool all = true;
                for (const auto& [x, y, colour] : pixels)
                    all = all && near(::vorlith::testing::pngPixel(file, x, y), colour);
                if (all) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (const auto& [x, y, colour] : pixels) {
            const auto seen = ::vorlith::testing::pngPixel(file, x, y);
            if (!near(seen, colour))
                ADD_FAILURE() << label << ": at " << x << "," << y << " " << std::hex << (seen ? *seen : 0xDEADBEEF)
                              << " instead of " << colour;
        }
        return false;
    }
    bool shows(int x, int y, std::uint32_t colour, const std::string& label = "last") {
        return shows({{x, y, colour}}, label);
    }

    // Puts the view's layer at (x, y) with a size, in points, shown.
    void placeView(double x, double y, double width, double height, bool shown = true) {
        viewLayer->positionX = x + width / 2;
        viewLayer->positionY = y + height / 2;
        viewLayer->boundsWidth = width;
        viewLayer->boundsHeight = height;
        viewLayer->hidden = !shown;
        surface->setNeedsDisplay();
    }

    std::shared_ptr<ScaledFrameView> view;
    std::shared_ptr<Layer> root = std::make_shared<Layer>();
    std::shared_ptr<Layer> viewLayer = std::make_shared<Layer>();
    std::unique_ptr<DesktopSurface> surface;
};

struct GravityCase {
    const char* name;
    ContentsGravity gravity;
    double contentsScale;
    // Pixels of the output and their colours: the bands where the gravity puts them, and the
    // still around them.
    std::vector<std::tuple<int, int, std::uint32_t>> pixels;
};

TEST_F(GtkScaledFrameViewWayland, ShowsFramesWhereEachGravityPutsThem) {
    // The view is 160 × 100 points from (40, 50); the picture 80 × 20 pixels.
    const std::vector<GravityCase> cases{
        // Stretched over the whole view: each band 40 points wide.
        {"stretch",
         ContentsGravity::resize,
         1,
         {{60, 55, white},
          {100, 145, blue},
          {140, 100, green},
          {180, 100, yellow},
          {35, 100, red},
          {205, 100, red},
          {100, 45, red},
          {100, 155, red}}},
        // Twice its size (160 × 40), in the middle: the still shows above and below.
        {"fit",
         ContentsGravity::resizeAspect,
         1,
         {{60, 100, white}, {100, 85, blue}, {140, 115, green}, {180, 100, yellow}, {100, 75, red}, {100, 125, red}}},
        // Five times its size (400 × 100), cropped to the view: the middle two bands, 80
        // points each.
        {"fill",
         ContentsGravity::resizeAspectFill,
         1,
         {{45, 55, blue}, {115, 145, blue}, {125, 100, green}, {195, 145, green}, {35, 100, red}, {205, 100, red}}},
        // At its own size in the middle, one pixel a point.
        {"centre",
         ContentsGravity::center,
         1,
         {{90, 100, white},
          {110, 100, blue},
          {130, 100, green},
          {150, 100, yellow},
          {75, 100, red},
          {165, 100, red},
          {120, 85, red},
          {120, 115, red}}},
        // Two pixels a point: half that size.
        {"centre at two pixels a point",
         ContentsGravity::center,
         2,
         {{103, 100, white},
          {113, 100, blue},
          {127, 100, green},
          {137, 100, yellow},
          {97, 100, red},
          {143, 100, red},
          {120, 92, red},
          {120, 108, red}}},
    };
    view->show(bands());
    placeView(40, 50, 160, 100);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        view->setGravity(row.gravity, row.contentsScale);
        EXPECT_TRUE(shows(row.pixels, row.name));
    }
}

TEST_F(GtkScaledFrameViewWayland, ShowsEachNewFrameAndWhatChangedInIt) {
    const auto allBlue = picture(80, 50, [](std::uint32_t, std::uint32_t) { return blue; });
    const auto greenMiddle = picture(
        80, 50, [](std::uint32_t x, std::uint32_t y) { return x >= 30 && x < 50 && y >= 15 && y < 35 ? green : blue; });
    view->setGravity(ContentsGravity::resize, 1);
    placeView(40, 50, 160, 100);
    view->show(allBlue);
    ASSERT_TRUE(shows({{120, 100, blue}, {45, 55, blue}, {35, 100, red}}, "first"));

    // The same 80 × 50 pixels, doubled: the green square 40 × 40 points in the middle.
    view->show(greenMiddle);
    EXPECT_TRUE(
        shows({{120, 100, green}, {105, 85, green}, {135, 115, green}, {95, 100, blue}, {45, 55, blue}}, "second"));

    // More frames than the compositor holds buffers for, each seen in turn.
    for (int round = 0; round < 3; ++round) {
        view->show(allBlue);
        EXPECT_TRUE(shows(120, 100, blue, "again-" + std::to_string(round)));
        view->show(greenMiddle);
        EXPECT_TRUE(shows(120, 100, green, "again-" + std::to_string(round)));
    }
}

TEST_F(GtkScaledFrameViewWayland, LeavesTheScreenWhileHiddenAndShowsTheLatestFrameWhenShownAgain) {
    view->setGravity(ContentsGravity::resize, 1);
    placeView(20, 20, 80, 60);
    view->show(picture(8, 6, [](std::uint32_t, std::uint32_t) { return blue; }));
    ASSERT_TRUE(shows(60, 50, blue, "shown"));

    placeView(20, 20, 80, 60, false);
    EXPECT_TRUE(shows(60, 50, red, "hidden")) << "the still shows where the frame was";
    // A frame given while hidden is the one seen once shown, at the layer's new place.
    view->show(picture(8, 6, [](std::uint32_t, std::uint32_t) { return green; }));
    placeView(140, 80, 120, 80);
    EXPECT_TRUE(
        shows({{200, 120, green}, {145, 85, green}, {255, 155, green}, {60, 50, red}, {135, 120, red}}, "moved"));

    // Its layer's opacity: none lets the still through.
    viewLayer->opacity = 0;
    surface->setNeedsDisplay();
    EXPECT_TRUE(shows(200, 120, red, "transparent"));
    viewLayer->opacity = 1;
    surface->setNeedsDisplay();
    EXPECT_TRUE(shows(200, 120, green, "opaque"));
}

TEST_F(GtkScaledFrameViewWayland, ThePointerOverTheFramePassesToTheDesktopWindow) {
    view->setGravity(ContentsGravity::resize, 1);
    placeView(20, 20, 80, 60);
    view->show(picture(8, 6, [](std::uint32_t, std::uint32_t) { return blue; }));
    ASSERT_TRUE(shows(60, 50, blue));

    int moves = 0;
    int presses = 0;
    const int listening = DesktopPointer::listen({[&](ScreenPoint) { ++moves; },
                                                  [&](bool down, ScreenPoint) {
                                                      if (down) ++presses;
                                                  }});
    ASSERT_TRUE(sway->moveTo(60, 50));
    ASSERT_TRUE(sway->click(60, 50));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (presses == 0 && std::chrono::steady_clock::now() < deadline) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    DesktopPointer::stopListening(listening);
    EXPECT_GT(moves, 0);
    EXPECT_EQ(presses, 1) << "the click over the frame reached the desktop window";
}

TEST_F(GtkScaledFrameViewWayland, GoesBeforeItsWindowAndComesBackInANewOne) {
    view->setGravity(ContentsGravity::resize, 1);
    placeView(20, 20, 80, 60);
    view->show(picture(8, 6, [](std::uint32_t, std::uint32_t) { return blue; }));
    ASSERT_TRUE(shows(60, 50, blue));

    // Closing the window takes our surface down first: the connection lives on (GDK would
    // end the process on a protocol error), and a new window with the same layers shows the
    // frame again.
    surface->close();
    pump();
    surface = makeGtkDesktopSurface(ScreenRect{0, 0, outputWidth, outputHeight});
    surface->setRootLayer(root);
    surface->show();
    EXPECT_TRUE(shows({{10, 10, red}, {60, 50, blue}}, "again"));
}

}  // namespace scaled_frames
}  // namespace
}  // namespace vorlith::platform
