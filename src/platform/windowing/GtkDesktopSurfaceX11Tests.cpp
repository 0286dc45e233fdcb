/*
 * Checks the desktop surface from the X server's side: the tests show a surface through GTK, then
 * read window properties, input shape and screen pixels back over an X connection of their own.
 * Mapping and drawing reach the server some time after the call that asks for them, so a check on
 * a new state first waits through pumpUntil. The last test feeds layers with coloured widgets in
 * place of pages and reads GTK's double-buffer flag as well, because pixels cannot show which way
 * a page was drawn. VORLITH_REQUIRE_XVFB and ensureGtk have to come before anything else in a
 * test.
 */
#include "platform/windowing/DesktopSurface.h"
#include "platform/windowing/GtkNativeView.h"
#include "platform/windowing/GtkSupport.h"
#include "platform/x11/XvfbTestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

namespace vorlith::platform {
namespace {

// Reads at most 64 items. A missing property, one of another type or a failed request gives an
// empty vector, so callers check the size before they index.
std::vector<unsigned long> longsProperty(Display* display, Window window, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, type, &actual, &format,
                           &count, &remaining, &data) == Success &&
        data && format == 32) {
        // Xlib hands out format-32 data as an array of C longs, which are 8 bytes on 64-bit Linux;
        // reading it as 32-bit integers would yield every value followed by its upper half.
        auto* longs = reinterpret_cast<unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    // Freed outside the branch, since Xlib may allocate a buffer even when there is nothing usable
    // in it.
    if (data) XFree(data);
    return values;
}

// Atom numbers differ from one server run to the next, so the tests compare names. A set makes the
// order of the property irrelevant.
std::set<std::string> atomNames(Display* display, const std::vector<unsigned long>& atoms) {
    std::set<std::string> names;
    for (unsigned long atom : atoms) {
        char* name = XGetAtomName(display, atom);
        if (name) names.insert(name);
        if (name) XFree(name);
    }
    return names;
}

TEST(GtkDesktopSurfaceX11, IsAStickyBelowDesktopWindowThatNeverTakesFocusOrClicks) {
    VORLITH_REQUIRE_XVFB();
    ASSERT_TRUE(ensureGtk());
    auto surface = makeGtkDesktopSurface(ScreenRect{0, 0, 640, 480});
    surface->show();
    // A second connection sees what the server really holds, not what GTK remembers on its own
    // side. Window IDs are valid across connections.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window window = surface->nativeWindowID();
    ASSERT_NE(window, 0U);
    ASSERT_TRUE(testing::pumpUntil(
        [&] {
            // The structure is filled only on success, so the result is tested before map_state is
            // read. IsViewable also requires the window's ancestors to be mapped.
            XWindowAttributes attributes;
            return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
        },
        display));
    EXPECT_TRUE(surface->isVisible());

    // The type must be exactly this one, while the states below are looked up one by one, so
    // further states do not fail the test.
    EXPECT_EQ(atomNames(display, longsProperty(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM)),
              (std::set<std::string>{"_NET_WM_WINDOW_TYPE_DESKTOP"}));
    auto states = atomNames(display, longsProperty(display, window, "_NET_WM_STATE", XA_ATOM));
    for (const char* state :
         {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_EQ(states.count(state), 1U) << state;
    auto desktop = longsProperty(display, window, "_NET_WM_DESKTOP", XA_CARDINAL);
    ASSERT_EQ(desktop.size(), 1U);
    // Xlib may sign-extend the 32-bit value into a 64-bit long, so 0xFFFFFFFF can arrive with its
    // upper half set too; the cast keeps the low 32 bits for the comparison.
    EXPECT_EQ(static_cast<std::uint32_t>(desktop[0]), 0xFFFFFFFFU) << "on every workspace";
    XWMHints* hints = XGetWMHints(display, window);
    ASSERT_NE(hints, nullptr);
    // The input field has a meaning only when its flag is set; without this check, a window that
    // says nothing about focus could pass.
    EXPECT_TRUE(hints->flags & InputHint);
    EXPECT_FALSE(hints->input);
    XFree(hints);

    // Starts at -1, which no reply can give, so a call that leaves it untouched is not taken for
    // an empty shape. A window with no input shape set would report one rectangle, its own bounds.
    int count = -1, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
    EXPECT_EQ(count, 0) << "the input shape must be empty so that clicks reach the desktop";
    if (rectangles) XFree(rectangles);

    surface->hide();
    EXPECT_FALSE(surface->isVisible());
    surface->close();
    XCloseDisplay(display);
}

// A picture of `colours` side by side, each `side` pixels wide and `side` high (straight alpha).
std::shared_ptr<const RgbaImage> stripes(const std::vector<std::array<std::uint8_t, 4>>& colours, int side) {
    // With three colours and a side of 16 the picture is 48 by 16. Pixel x = 20 falls in stripe 20
    // / 16 = 1, the second colour, and its four bytes start at offset 80 of the row.
    auto image = RgbaImage::create(static_cast<std::int64_t>(colours.size()) * side, side);
    for (std::int64_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < colours.size() * side; ++x)
            std::copy_n(colours[x / side].data(), 4, image->row(y).data() + x * 4);
    return std::make_shared<const RgbaImage>(std::move(*image));
}

// Takes the pixel as 0xRRGGBB and ignores the bits above: 0x008000 gives {0, 128, 0}. A null image
// reads as black.
std::array<int, 3> screenPixel(Display* display, Window window, int x, int y) {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long pixel = image ? XGetPixel(image, 0, 0) : 0;
    if (image) XDestroyImage(image);
    return {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
            static_cast<int>(pixel & 0xFF)};
}

// Follows one layer through its picture's life: painted from its pixels, replaced, painted after
// the pixels are gone, and finally with nothing left to paint.
TEST(GtkDesktopSurfaceX11, PicturesAreHeldByTheServerAndALayerMayLetGoOfItsOwnPixels) {
    VORLITH_REQUIRE_XVFB();
    ASSERT_TRUE(ensureGtk());
    constexpr int side = 16;
    auto surface = makeGtkDesktopSurface(ScreenRect{0, 0, 3 * side, side});
    auto layer = std::make_shared<Layer>();
    layer->boundsWidth = 3 * side;
    layer->boundsHeight = side;
    // A layer's position is its centre: 24 - 48 / 2 = 0 puts the left edge at the window's left
    // edge.
    layer->positionX = 1.5 * side;
    layer->positionY = side / 2.0;
    // Opaque, half-covering and clear: the server's copy must keep what cairo's own painting
    // makes of straight alpha over the window's black.
    layer->contents = stripes({{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}}, side);
    surface->setRootLayer(layer);
    surface->show();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window window = surface->nativeWindowID();
    // Blending rounds, so a channel may be off by up to 2.
    auto near = [](std::array<int, 3> seen, std::array<int, 3> wanted) {
        for (int channel = 0; channel < 3; ++channel)
            if (std::abs(seen[channel] - wanted[channel]) > 2) return false;
        return true;
    };
    auto shows = [&](int x, std::array<int, 3> colour) {
        return testing::pumpUntil([&] { return near(screenPixel(display, window, x, side / 2), colour); }, display);
    };
    // Waits for the first stripe only; the other two belong to the same layer picture, so they are
    // read at once. Green with alpha 128 over black gives 255 * 128 / 255 = 128, and the clear
    // stripe leaves the black.
    ASSERT_TRUE(shows(side / 2, {255, 0, 0}));
    EXPECT_TRUE(near(screenPixel(display, window, side + side / 2, side / 2), {0, 128, 0}));
    EXPECT_TRUE(near(screenPixel(display, window, 2 * side + side / 2, side / 2), {0, 0, 0}));
    EXPECT_NE(layer->paintedContents, nullptr) << "the server holds the picture";
    EXPECT_NE(layer->contents, nullptr) << "a layer keeps its pixels unless asked not to";

    // New contents replace the held picture; a layer asked to let go of its pixels does so
    // once the server holds them, and repaints (here after a move) keep showing the picture.
    layer->contentsOnScreenOnly = true;
    layer->contents = stripes({{0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}}, side);
    surface->setNeedsDisplay();
    // setNeedsDisplay only queues a draw, and the layers are painted in on_draw, so the pixels are
    // still there when the call returns.
    ASSERT_TRUE(testing::pumpUntil([&] { return layer->contents == nullptr; }, display));
    // The left edge moves from 0 to 16: the first third of the window turns black and the rest
    // stays blue. With contents already null, that blue can only come from the held picture.
    layer->positionX += side;
    surface->setNeedsDisplay();
    ASSERT_TRUE(shows(side / 2, {0, 0, 0}));
    EXPECT_TRUE(near(screenPixel(display, window, side + side / 2, side / 2), {0, 0, 255}));
    EXPECT_TRUE(near(screenPixel(display, window, 2 * side + side / 2, side / 2), {0, 0, 255}));

    // Without contents or a held picture the layer shows nothing.
    layer->paintedContents.reset();
    surface->setNeedsDisplay();
    // This spot was blue just before, so black here shows that the picture is gone and not merely
    // that the window has yet to be painted.
    EXPECT_TRUE(shows(side + side / 2, {0, 0, 0}));
    surface->close();
    XCloseDisplay(display);
}

// A widget of one colour standing in for a page.
class ColourView final : public GtkOwnedWidgetView {
public:
    ColourView(double red, double green, double blue, bool opaqueFrames)
        : GtkOwnedWidgetView(gtk_drawing_area_new()), opaqueFrames_(opaqueFrames) {
        colour_ = {red, green, blue};
        // The handler keeps a bare pointer to colour_, so the view must live as long as its widget
        // can draw. The desktop window holds the views in adopted_ while their widgets are its
        // children.
        g_signal_connect(widget(), "draw", G_CALLBACK(&ColourView::draw), &colour_);
    }
    // The widget always fills itself with an opaque colour; this answer is set apart from that, so
    // a test can vary what placeNativeViews is told.
    bool drawsOpaqueFrames() const override { return opaqueFrames_; }

private:
    static gboolean draw(GtkWidget*, cairo_t* cairo, gpointer data) {
        const auto& colour = *static_cast<std::array<double, 3>*>(data);
        cairo_set_source_rgb(cairo, colour[0], colour[1], colour[2]);
        cairo_paint(cairo);
        return TRUE;
    }

    std::array<double, 3> colour_{};
    bool opaqueFrames_;
};

// Goes from the X window to its GdkWindow and from there to the widget, which GTK stores as the
// window's user data. False also when that lookup finds nothing.
bool drawsThroughBackBuffer(const DesktopSurface& surface) {
    GdkWindow* window = gdk_x11_window_lookup_for_display(gdk_display_get_default(), surface.nativeWindowID());
    gpointer widget = nullptr;
    if (window) gdk_window_get_user_data(window, &widget);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return widget && gtk_widget_get_double_buffered(GTK_WIDGET(widget));
#pragma GCC diagnostic pop
}

// Runs the rule in updateCover through a table: the back buffer goes only when a shown, opaque
// page at full opacity reaches all four edges and no shown page is translucent.
TEST(GtkDesktopSurfaceX11, APageCoveringTheWholeWindowAtFullOpacityIsDrawnStraightToTheScreen) {
    VORLITH_REQUIRE_XVFB();
    ASSERT_TRUE(ensureGtk());
    constexpr int width = 64, height = 48;
    struct Case {
        const char* name;
        bool opaqueFrames;
        double opacity;
        bool hidden;
        double left, top, right, bottom;  // the page's frame
        double secondOpacity;             // a second page over the first, 0 for none
        bool straight;
    };
    // A page 63 wide fails because 0 + 63 < 64, and one starting at y = 1 fails because 1 > 0. The
    // larger page passes: it starts at -4 and ends at -4 + 72 = 68.
    const Case cases[] = {
        {"a covering opaque page", true, 1, false, 0, 0, width, height, 0, true},
        {"a page that may draw translucent pixels", false, 1, false, 0, 0, width, height, 0, false},
        {"a page fading in", true, 0.5, false, 0, 0, width, height, 0, false},
        {"a hidden page", true, 1, true, 0, 0, width, height, 0, false},
        {"a page short of the right edge", true, 1, false, 0, 0, width - 1, height, 0, false},
        {"a page below the top edge", true, 1, false, 0, 1, width, height, 0, false},
        {"a page larger than the window", true, 1, false, -4, -4, width + 4, height + 4, 0, true},
        {"a page fading in over a covering one", true, 1, false, 0, 0, width, height, 0.5, false},
    };
    auto surface = makeGtkDesktopSurface(ScreenRect{0, 0, width, height});
    auto root = std::make_shared<Layer>();
    root->boundsWidth = width;
    root->boundsHeight = height;
    root->positionX = width / 2.0;
    root->positionY = height / 2.0;
    // The picture is 64 by 64 in a layer of 64 by 48; with a single colour, its fit to the layer
    // makes no difference.
    root->contents = stripes({{255, 0, 0, 255}}, width);
    surface->setRootLayer(root);
    surface->show();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window window = surface->nativeWindowID();
    auto shows = [&](std::array<int, 3> colour) {
        return testing::pumpUntil(
            [&] {
                const auto seen = screenPixel(display, window, width / 2, height / 2);
                for (int channel = 0; channel < 3; ++channel)
                    if (std::abs(seen[channel] - colour[channel]) > 2) return false;
                return true;
            },
            display);
    };
    ASSERT_TRUE(shows({255, 0, 0}));
    EXPECT_TRUE(drawsThroughBackBuffer(*surface)) << "with no page";
    for (const Case& test : cases) {
        auto page = std::make_shared<Layer>();
        page->boundsWidth = test.right - test.left;
        page->boundsHeight = test.bottom - test.top;
        // Turns edges into centre and size: -4 and 68 give position 32 and width 72, from which
        // collectNativeViews gets back 32 - 36 = -4.
        page->positionX = (test.left + test.right) / 2;
        page->positionY = (test.top + test.bottom) / 2;
        page->opacity = test.opacity;
        page->hidden = test.hidden;
        page->nativeView = std::make_shared<ColourView>(0, 1, 0, test.opaqueFrames);
        root->sublayers = {page};
        if (test.secondOpacity > 0) {
            // The copy takes over the frame but would share the first page's view as well. It
            // needs its own, since a widget can have only one parent.
            auto second = std::make_shared<Layer>(*page);
            second->opacity = test.secondOpacity;
            second->nativeView = std::make_shared<ColourView>(0, 0, 1, true);
            root->sublayers.push_back(second);
        }
        // Places the widgets and runs updateCover before it returns, so the buffer flag below
        // needs no wait; only the pixels do.
        surface->setNeedsDisplay();
        // Green is expected only where the first page shows unblended; the hidden and fading cases
        // are judged by the flag alone.
        if (!test.hidden && test.opacity == 1 && test.secondOpacity == 0) EXPECT_TRUE(shows({0, 255, 0})) << test.name;
        EXPECT_EQ(!drawsThroughBackBuffer(*surface), test.straight) << test.name;
        // Back to the layers alone: the window draws them through its buffer again.
        root->sublayers.clear();
        // With no page in the tree, placeNativeViews takes the widgets out of the window and finds
        // nothing covering it, which brings the buffer back before the next case.
        surface->setNeedsDisplay();
        EXPECT_TRUE(shows({255, 0, 0})) << test.name;
        EXPECT_TRUE(drawsThroughBackBuffer(*surface)) << test.name;
    }
    surface->close();
    XCloseDisplay(display);
}

}  // namespace
}  // namespace vorlith::platform
