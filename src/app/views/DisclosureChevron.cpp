/*
 * Draws a chevron with cairo and turns it with a GTK tick callback. make asks startingAngle how
 * the section was last built, which also records the new state, and starts a turn when the two
 * differ. tick moves the angle along the ease-in-out curve frame by frame, and draw paints the
 * latest one. Both work on one Turn, which belongs to the drawing area.
 */
#include "app/views/DisclosureChevron.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorlith {

namespace {

constexpr double quarterTurn = std::numbers::pi / 2;

// One coordinate of the timing curve's Bézier at parameter t, for control values a and b.
double bezier(double t, double a, double b) {
    const double u = 1 - t;
    // The ends are fixed at 0 and 1, so the u³ term falls away and t³ stands alone. bezier(0.5,
    // 0.42, 0.58) = 0.1575 + 0.2175 + 0.125 = 0.5.
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

struct Turn {
    double from = 0;
    bool open = false;
    gint64 startMicroseconds = -1;
    double current = 0;
};

gboolean draw(GtkWidget* widget, cairo_t* cairo, gpointer data) {
    const auto& turn = *static_cast<Turn*>(data);
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    GdkRGBA colour;
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    // With the origin in the middle the turn is about the centre; y points down in cairo, so a
    // positive angle is clockwise.
    cairo_translate(cairo, width / 2, height / 2);
    cairo_rotate(cairo, turn.current);
    // A ">" of two strokes, semibold, in the secondary text's dimmer colour.
    cairo_set_source_rgba(cairo, colour.red, colour.green, colour.blue, colour.alpha * 0.55);
    cairo_set_line_width(cairo, 2);
    cairo_set_line_cap(cairo, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cairo, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cairo, -2, -4.5);
    cairo_line_to(cairo, 2.5, 0);
    cairo_line_to(cairo, -2, 4.5);
    cairo_stroke(cairo);
    return FALSE;
}

gboolean tick(GtkWidget* widget, GdkFrameClock* clock, gpointer data) {
    auto& turn = *static_cast<Turn*>(data);
    const gint64 now = gdk_frame_clock_get_frame_time(clock);
    // -1 marks a turn not yet begun: time counts from the first frame, not from make, so a delay
    // before showing skips nothing.
    if (turn.startMicroseconds < 0) turn.startMicroseconds = now;
    const double seconds = static_cast<double>(now - turn.startMicroseconds) / 1e6;
    const double target = DisclosureChevron::angle(turn.open, DisclosureChevron::turnSeconds);
    const double share = DisclosureChevron::easeInOut(seconds / DisclosureChevron::turnSeconds);
    turn.current = turn.from + (target - turn.from) * share;
    gtk_widget_queue_draw(widget);
    return seconds < DisclosureChevron::turnSeconds ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

double DisclosureChevron::easeInOut(double share) {
    share = std::clamp(share, 0.0, 1.0);
    // The curve's x grows with t: find t for x = share by bisection, then read y.
    double low = 0;
    double high = 1;
    // 40 halvings leave an interval of 2^-40, about 1e-12.
    for (int step = 0; step < 40; ++step) {
        const double middle = (low + high) / 2;
        (bezier(middle, 0.42, 0.58) < share ? low : high) = middle;
    }
    return bezier((low + high) / 2, 0, 1);
}

double DisclosureChevron::angle(bool open, double seconds) {
    const double share = easeInOut(seconds / turnSeconds);
    return open ? quarterTurn * share : quarterTurn * (1 - share);
}

std::map<std::string, bool>& DisclosureChevron::lastOpen() {
    static std::map<std::string, bool> states;
    return states;
}

double DisclosureChevron::startingAngle(const std::string& key, bool open) {
    auto& states = lastOpen();
    const auto found = states.find(key);
    // Read before the entry is overwritten below; an unknown key counts as already being in the
    // new state, so it starts at rest.
    const bool wasOpen = found == states.end() ? open : found->second;
    states[key] = open;
    return wasOpen ? quarterTurn : 0;
}

GtkWidget* DisclosureChevron::make(const std::string& key, bool open) {
    auto* turn = new Turn;
    turn->open = open;
    turn->from = startingAngle(key, open);
    turn->current = turn->from;
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, size, size);
    gtk_widget_set_valign(area, GTK_ALIGN_CENTER);
    // The widget frees the Turn with itself, so draw and tick may hold the bare pointer.
    g_object_set_data_full(G_OBJECT(area), "disclosure-turn", turn,
                           [](gpointer data) { delete static_cast<Turn*>(data); });
    g_signal_connect(area, "draw", G_CALLBACK(draw), turn);
    if (turn->from != angle(open, turnSeconds)) gtk_widget_add_tick_callback(area, tick, turn, nullptr);
    return area;
}

}  // namespace vorlith
