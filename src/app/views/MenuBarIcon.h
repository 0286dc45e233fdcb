#pragma once

#include <cairo.h>

#include <filesystem>

namespace vorlith {

// The menu-bar item's icon: a screen with sparkles, with a small red dot at its top right
// while an offered update has not been seen. Drawn with cairo in the colour the panel's
// text has, so it reads on light and dark panels alike.
class MenuBarIcon {
public:
    struct Colour {
        double red = 0, green = 0, blue = 0, alpha = 1;
    };
    // The red of the update dot.
    static constexpr Colour kDotColour{0.92, 0.20, 0.17, 1};

    // Draws the icon into the rectangle at (x, y) of `side` × `side` of `cairo`.
    static void draw(cairo_t* cairo, double x, double y, double side, bool dot, Colour label);
    // The icon as a new `side` × `side` image; the caller destroys it.
    static cairo_surface_t* image(bool dot, int side, Colour label);
    // Writes the icon as a PNG; false when it could not be written.
    static bool writePng(const std::filesystem::path& file, bool dot, int side, Colour label);

private:
    static void drawSymbol(cairo_t* cairo, double x, double y, double side, Colour label);
};

}  // namespace vorlith
