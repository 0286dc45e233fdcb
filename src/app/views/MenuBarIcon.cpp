/*
 * Draws a small icon with cairo, either straight into a caller's context or into a new image that
 * can also be saved as PNG. Shapes are laid out on a 24-unit grid scaled to the requested side, so
 * one set of numbers serves every size. Both the image and the PNG paths end in draw(), which
 * alone decides about the dot and restores the caller's cairo state.
 */
#include "app/views/MenuBarIcon.h"

#include "app/views/GtkViewSupport.h"

#include <cmath>

namespace vorlith {

namespace {

void setColour(cairo_t* cairo, MenuBarIcon::Colour colour) {
    cairo_set_source_rgba(cairo, colour.red, colour.green, colour.blue, colour.alpha);
}

// A four-pointed star centred at (x, y) reaching `reach` out.
void sparkle(cairo_t* cairo, double x, double y, double reach) {
    // The control points sit close to the centre, which bends the sides inward: a reach of 4.5
    // gives a waist of 1.26.
    const double waist = reach * 0.28;
    cairo_move_to(cairo, x, y - reach);
    cairo_curve_to(cairo, x + waist * 0.3, y - waist, x + waist, y - waist * 0.3, x + reach, y);
    cairo_curve_to(cairo, x + waist, y + waist * 0.3, x + waist * 0.3, y + waist, x, y + reach);
    cairo_curve_to(cairo, x - waist * 0.3, y + waist, x - waist, y + waist * 0.3, x - reach, y);
    cairo_curve_to(cairo, x - waist, y - waist * 0.3, x - waist * 0.3, y - waist, x, y - reach);
    cairo_close_path(cairo);
}

}  // namespace

// Changes the source, line width and cap without restoring them, so draw() brackets it with a save
// and restore.
void MenuBarIcon::drawSymbol(cairo_t* cairo, double x, double y, double side, Colour label) {
    const double unit = side / 24;
    setColour(cairo, label);
    // The screen, its frame a stroke so the sparkles inside stay apart from it.
    cairo_set_line_width(cairo, 1.8 * unit);
    views::roundedRectangle(cairo, x + 2 * unit, y + 4 * unit, 20 * unit, 14 * unit, 2.5 * unit);
    cairo_stroke(cairo);
    // Its stand.
    cairo_set_line_cap(cairo, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cairo, x + 8 * unit, y + 21 * unit);
    cairo_line_to(cairo, x + 16 * unit, y + 21 * unit);
    cairo_stroke(cairo);
    sparkle(cairo, x + 10.5 * unit, y + 11.5 * unit, 4.5 * unit);
    sparkle(cairo, x + 16.5 * unit, y + 8.5 * unit, 2.2 * unit);
    sparkle(cairo, x + 16 * unit, y + 14.5 * unit, 1.6 * unit);
    // Each sparkle opened its own sub-path, so one fill paints all three.
    cairo_fill(cairo);
}

void MenuBarIcon::draw(cairo_t* cairo, double x, double y, double side, bool dot, Colour label) {
    cairo_save(cairo);
    if (!dot) {
        drawSymbol(cairo, x, y, side, label);
        cairo_restore(cairo);
        return;
    }
    const double unit = side / 24;
    const double maxX = x + side;
    // The symbol goes through a layer of its own, so that the ring cut out around the dot
    // clears only the symbol, never what lies under the icon.
    cairo_push_group(cairo);
    drawSymbol(cairo, x, y, side, label);
    // The group saved the state when pushed, so popping it also ends this operator and the paint
    // below blends normally.
    cairo_set_operator(cairo, CAIRO_OPERATOR_CLEAR);
    // At side 96 a unit is 4 pixels: this clears a radius of 14 around (86, 10), and the dot of
    // radius 10 leaves a 4-pixel gap.
    cairo_arc(cairo, maxX - 2.5 * unit, y + 2.5 * unit, 3.5 * unit, 0, 2 * M_PI);
    cairo_fill(cairo);
    cairo_pop_group_to_source(cairo);
    cairo_paint(cairo);
    setColour(cairo, kDotColour);
    cairo_arc(cairo, maxX - 2.5 * unit, y + 2.5 * unit, 2.5 * unit, 0, 2 * M_PI);
    cairo_fill(cairo);
    cairo_restore(cairo);
}

cairo_surface_t* MenuBarIcon::image(bool dot, int side, Colour label) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cairo = cairo_create(surface);
    draw(cairo, 0, 0, side, dot, label);
    cairo_destroy(cairo);
    // Callers read the pixels directly, so pending drawing must have reached them.
    cairo_surface_flush(surface);
    return surface;
}

bool MenuBarIcon::writePng(const std::filesystem::path& file, bool dot, int side, Colour label) {
    cairo_surface_t* surface = image(dot, side, label);
    // Cairo reports a surface it could not create through its status, not as null, so that failure
    // also ends up as false here.
    bool written = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

}  // namespace vorlith
