/*
 * Picks how a widget's frames reach the screen by the type of its display. Wayland is handed on to
 * its own maker, while X11 gets a surface built on the widget's native window. Failures on the X11
 * path and on other displays return null with the reason in `problem`.
 */
#include "platform/windowing/VulkanWindowSurface.h"

#include "platform/x11/VulkanXlibSurface.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace vorlith::platform {
namespace {

// The widget's own native window, placed, clipped and shown with it by the X server.
class X11WindowSurface final : public VulkanWindowSurface {
public:
    explicit X11WindowSurface(GdkWindow* window) : window_(window) {
        // Clicks pass through to the desktop, as they do through the window around it.
        cairo_region_t* nothing = cairo_region_create();
        // An empty region takes no input at all; a null one would instead remove the shape and let
        // the window take clicks again. GDK keeps its own copy, so the region is destroyed right
        // after.
        gdk_window_input_shape_combine_region(window_, nothing, 0, 0);
        cairo_region_destroy(nothing);
    }

    std::unique_ptr<gpu::vulkan::VulkanSurface> makeSurface(std::shared_ptr<gpu::vulkan::VulkanContext> context,
                                                            std::string& problem) override {
        return x11::makeVulkanXlibSurface(std::move(context), GDK_WINDOW_XDISPLAY(window_), GDK_WINDOW_XID(window_),
                                          problem);
    }
    void follow() override {}
    bool paintingCoversFrames() const override { return true; }

private:
    // Borrowed: no reference is taken, so the window has to outlive this object's use of it.
    GdkWindow* window_;
};

}  // namespace

bool offersVulkanWindowSurfaces(GdkDisplay* display) {
    return display && (GDK_IS_X11_DISPLAY(display) || GDK_IS_WAYLAND_DISPLAY(display));
}

std::unique_ptr<VulkanWindowSurface> makeVulkanWindowSurface(GtkWidget* widget, std::string& problem) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (GDK_IS_WAYLAND_DISPLAY(display)) return makeWaylandWindowSurface(widget, problem);
    if (GDK_IS_X11_DISPLAY(display)) {
        GdkWindow* window = gtk_widget_get_window(widget);
        // A widget has no window before it is realized, and a GDK window may share its parent's X
        // window until it is made native, so this has to come before its XID is used.
        if (!window || !gdk_window_ensure_native(window)) {
            problem = "the view has no window of its own to show frames in";
            return nullptr;
        }
        return std::make_unique<X11WindowSurface>(window);
    }
    problem = "frames are shown through a swapchain on X11 and Wayland only, and this session's display is " +
              std::string(G_OBJECT_TYPE_NAME(display));
    return nullptr;
}

}  // namespace vorlith::platform
