#pragma once

// For the GTK sources of the platform layers on Wayland: a surface of ours over a widget.
#include <gtk/gtk.h>

#include <memory>
#include <string>

struct wl_compositor;
struct wl_shm;
struct wl_subcompositor;
struct wl_subsurface;
struct wl_surface;
struct wp_viewporter;

namespace vorlith::platform {

// The compositor's globals that GDK binds for itself but does not hand out, bound once per
// display and kept with it for the process (GDK closes no display before it ends). Each is
// none where the compositor does not offer it.
struct WaylandGlobals {
    wl_subcompositor* subcompositor = nullptr;
    wp_viewporter* viewporter = nullptr;
    wl_shm* shm = nullptr;
};
const WaylandGlobals& waylandGlobalsOf(GdkDisplay* display);

// A surface of ours shown over a widget as a desynchronised subsurface of the widget's
// toplevel: what is committed to it reaches the compositor at once rather than with GTK's
// next commit. It takes no input (the pointer goes to the window below), follows the widget's
// place and leaves the screen while the widget is not mapped. Main thread only; the surface
// itself may be presented to from another thread (a Vulkan swapchain's).
class WidgetSubsurface {
public:
    // For a widget on a Wayland display; none with `problem` where the compositor offers no
    // subsurfaces.
    static std::shared_ptr<WidgetSubsurface> make(GtkWidget* widget, std::string& problem);

    WidgetSubsurface(wl_compositor* compositor, wl_subcompositor* subcompositor);
    ~WidgetSubsurface();
    WidgetSubsurface(const WidgetSubsurface&) = delete;
    WidgetSubsurface& operator=(const WidgetSubsurface&) = delete;

    wl_surface* surface() const { return surface_; }
    // Whether it is on the screen (placed over a mapped widget).
    bool isPlaced() const { return subsurface_ != nullptr; }

    // Places the surface at (x, y) points of `widget` while the widget is mapped, else takes it
    // off the screen. A new place waits for the toplevel's next commit, which this asks for.
    // Call whenever the widget was mapped, unmapped or given a place.
    void follow(GtkWidget* widget, int x = 0, int y = 0);
    // Off the screen at once, whatever was committed; `follow` shows it again.
    void remove();
    // Buffers are `scale` pixels a point; applied with the surface's next commit.
    void setBufferScale(int scale);

private:
    bool place(wl_surface* parent, int x, int y);

    wl_subcompositor* subcompositor_;
    wl_surface* surface_;
    wl_subsurface* subsurface_ = nullptr;
    wl_surface* parent_ = nullptr;
    int x_ = 0;
    int y_ = 0;
    int scale_ = 1;
};

}  // namespace vorlith::platform
