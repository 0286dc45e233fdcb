#include "app/views/MenuBarIcon.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorlith {
namespace {

struct Pixel {
    int red, green, blue, alpha;
};

// Un-premultiplied, as the eye sees it over nothing.
Pixel pixelAt(cairo_surface_t* surface, int x, int y) {
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    std::uint32_t value = reinterpret_cast<const std::uint32_t*>(row)[x];
    int alpha = static_cast<int>(value >> 24);
    auto channel = [&](int shift) {
        int premultiplied = static_cast<int>((value >> shift) & 0xFF);
        return alpha == 0 ? 0 : (premultiplied * 255 + alpha / 2) / alpha;
    };
    return {channel(16), channel(8), channel(0), alpha};
}

TEST(MenuBarIcon, TheDotIsRedInARingCutOutOfTheSymbolWhichKeepsTheLabelColour) {
    constexpr int side = 96;  // four pixels per point, so the 1-point ring spans several
    const MenuBarIcon::Colour label{0, 0.5, 1, 1};
    cairo_surface_t* plain = MenuBarIcon::image(false, side, label);
    cairo_surface_t* dotted = MenuBarIcon::image(true, side, label);

    // The screen's frame runs along the left edge in the label colour.
    for (auto* surface : {plain, dotted}) {
        auto frame = pixelAt(surface, 8, 48);
        EXPECT_EQ(frame.alpha, 255);
        EXPECT_EQ(frame.red, 0);
        EXPECT_NEAR(frame.green, 128, 2);
        EXPECT_EQ(frame.blue, 255);
    }
    // The top right corner: nothing without the dot, red with it.
    EXPECT_EQ(pixelAt(plain, side - 5, 5).alpha, 0);
    auto dot = pixelAt(dotted, side - 5, 5);
    EXPECT_EQ(dot.alpha, 255);
    EXPECT_NEAR(dot.red, 235, 2);
    EXPECT_LT(dot.green, 60);
    // Where the frame's top edge meets the ring, the symbol is cut away: the dot stands
    // apart from it.
    // (74, 14) lies 12 pixels from the dot's centre: past the dot, inside the ring.
    const int ringX = 74, frameTop = 14;
    EXPECT_GT(pixelAt(plain, ringX, frameTop).alpha, 200);
    EXPECT_EQ(pixelAt(dotted, ringX, frameTop).alpha, 0);
    // Away from the corner the two are the same picture.
    for (int y = 30; y < side; y += 3)
        for (int x = 0; x < side; x += 3) EXPECT_EQ(pixelAt(plain, x, y).alpha, pixelAt(dotted, x, y).alpha);

    cairo_surface_destroy(plain);
    cairo_surface_destroy(dotted);
}

}  // namespace
}  // namespace vorlith
