#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>

namespace vorlith {

// The chevron before a section's title: pointing right while the section is closed, turned a
// quarter clockwise while it is open. The views are built again after every change, so the
// chevron remembers, per section key, how the last one built was turned: when the section
// opens or closes it turns from there over 0.2 s, easing in and out; any other rebuild shows
// it at rest.
class DisclosureChevron {
public:
    static constexpr double turnSeconds = 0.2;
    static constexpr int size = 16;

    // The ease-in-out timing curve (the cubic Bézier through (0.42, 0) and (0.58, 1)): the
    // share of the turn done after `share` of its time, both 0…1.
    static double easeInOut(double share);
    // The chevron's angle in radians, clockwise, `seconds` into a turn towards `open`.
    static double angle(bool open, double seconds);

    // The angle the section's chevron starts from: the one it had when built last, or at
    // rest when this is its first build. Records `open` for the next build.
    static double startingAngle(const std::string& key, bool open);

    // A drawing of the chevron in the label colour, dimmed as secondary text is.
    static GtkWidget* make(const std::string& key, bool open);

private:
    static std::map<std::string, bool>& lastOpen();
};

}  // namespace vorlith
