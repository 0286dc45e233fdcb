#pragma once

// For the GTK sources of the platform layers: the surface a widget's frames are shown on, on
// whichever window system GTK runs on (X11 or Wayland).
#include "platform/gpu/vulkan/VulkanSurface.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace vorlith::platform {

// Whether widgets on `display` can have a Vulkan surface here: X11 and Wayland displays.
bool offersVulkanWindowSurfaces(GdkDisplay* display);

// Where a widget's frames are shown, kept in step with the widget; the pointer passes through
// it to the window around. On X11 it is the widget's own native window, which the X server
// places and clips with the widget. On Wayland GDK gives a child widget no surface of its own:
// it is a surface of ours made a desynchronised subsurface of the widget's toplevel, so that
// each present reaches the compositor at once rather than with GTK's next commit; it follows
// the widget's place and leaves the screen while the widget is hidden. Main thread only.
class VulkanWindowSurface {
public:
    virtual ~VulkanWindowSurface() = default;

    // The Vulkan surface to present to, one at a time; none with `problem`.
    virtual std::unique_ptr<gpu::vulkan::VulkanSurface> makeSurface(std::shared_ptr<gpu::vulkan::VulkanContext> context,
                                                                    std::string& problem) = 0;
    // To be called once the widget was mapped, unmapped, given a place or a new scale.
    virtual void follow() = 0;
    // Whether GTK painting the widget's area covers the frame shown there, so that a new one
    // must be drawn.
    virtual bool paintingCoversFrames() const = 0;
};

// For `widget`, which must be realized; none with `problem` when its window system has no
// Vulkan surfaces here.
std::unique_ptr<VulkanWindowSurface> makeVulkanWindowSurface(GtkWidget* widget, std::string& problem);

// The Wayland form, for `widget` on a Wayland display.
std::unique_ptr<VulkanWindowSurface> makeWaylandWindowSurface(GtkWidget* widget, std::string& problem);

}  // namespace vorlith::platform
