// The Wayland form of a widget's Vulkan surface: a surface of ours, a desynchronised
// subsurface of the widget's toplevel.
#include "platform/wayland/VulkanWaylandSurface.h"
#include "platform/windowing/VulkanWindowSurface.h"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <cstring>

namespace vorlith::platform {
namespace {

// The compositor's subsurface maker, bound once per display and kept with it for the
// process (GDK closes no display before it ends). GDK binds its own but does not hand it out.
wl_subcompositor* subcompositorOf(GdkDisplay* display) {
    static constexpr const char* key = "vorlith-wl-subcompositor";
    if (auto* bound = static_cast<wl_subcompositor*>(g_object_get_data(G_OBJECT(display), key))) return bound;

    wl_display* connection = gdk_wayland_display_get_wl_display(display);
    // Read on a queue of our own, so that GDK's dispatching never sees the registry's events.
    wl_event_queue* queue = wl_display_create_queue(connection);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(connection));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    struct Found {
        wl_registry* registry;
        wl_subcompositor* subcompositor = nullptr;
    } found{registry};
    static const wl_registry_listener listener{
        [](void* data, wl_registry* announcing, std::uint32_t name, const char* interface, std::uint32_t) {
            auto* found = static_cast<Found*>(data);
            if (!found->subcompositor && std::strcmp(interface, wl_subcompositor_interface.name) == 0)
                found->subcompositor =
                    static_cast<wl_subcompositor*>(wl_registry_bind(announcing, name, &wl_subcompositor_interface, 1));
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registry, &listener, &found);
    wl_display_roundtrip_queue(connection, queue);
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    // It sends no events; back on the default queue so that ours can go.
    if (found.subcompositor) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(found.subcompositor), nullptr);
    wl_event_queue_destroy(queue);
    if (found.subcompositor) g_object_set_data(G_OBJECT(display), key, found.subcompositor);
    return found.subcompositor;
}

// Our surface and its place under a parent surface. Shared with the Vulkan surface made on it,
// which must go first. Its requests are the compositor connection's, safe from any thread.
class Subsurface {
public:
    Subsurface(wl_compositor* compositor, wl_subcompositor* subcompositor)
        : subcompositor_(subcompositor), surface_(wl_compositor_create_surface(compositor)) {
        // The pointer goes to the surface below, the desktop window's.
        wl_region* nothing = wl_compositor_create_region(compositor);
        wl_surface_set_input_region(surface_, nothing);
        wl_region_destroy(nothing);
    }
    ~Subsurface() {
        remove();
        wl_surface_destroy(surface_);
    }
    Subsurface(const Subsurface&) = delete;
    Subsurface& operator=(const Subsurface&) = delete;

    wl_surface* surface() const { return surface_; }

    // Shows the surface at (x, y) of `parent`, above it; true when that is new and waits for
    // the parent's next commit.
    bool place(wl_surface* parent, int x, int y) {
        bool changed = false;
        if (parent != parent_) {
            remove();
            subsurface_ = wl_subcompositor_get_subsurface(subcompositor_, surface_, parent);
            // Each present is shown when it comes, not with the parent's next commit.
            wl_subsurface_set_desync(subsurface_);
            parent_ = parent;
            changed = true;
        }
        if (changed || x != x_ || y != y_) {
            wl_subsurface_set_position(subsurface_, x, y);
            x_ = x;
            y_ = y;
            changed = true;
        }
        return changed;
    }
    // Off the screen at once, whatever was presented; `place` shows it again.
    void remove() {
        if (subsurface_) wl_subsurface_destroy(subsurface_);
        subsurface_ = nullptr;
        parent_ = nullptr;
    }
    // Buffers are `scale` pixels a point; applied with the next present.
    void setScale(int scale) {
        if (scale == scale_) return;
        wl_surface_set_buffer_scale(surface_, scale);
        scale_ = scale;
    }

private:
    wl_subcompositor* subcompositor_;
    wl_surface* surface_;
    wl_subsurface* subsurface_ = nullptr;
    wl_surface* parent_ = nullptr;
    int x_ = 0;
    int y_ = 0;
    int scale_ = 1;
};

class WaylandWindowSurface final : public VulkanWindowSurface {
public:
    WaylandWindowSurface(GtkWidget* widget, std::shared_ptr<Subsurface> subsurface)
        : widget_(widget), subsurface_(std::move(subsurface)) {}
    // A Vulkan surface that outlives this (its frames did not finish) keeps ours, off the screen.
    ~WaylandWindowSurface() override { subsurface_->remove(); }

    std::unique_ptr<gpu::vulkan::VulkanSurface> makeSurface(std::shared_ptr<gpu::vulkan::VulkanContext> context,
                                                            std::string& problem) override {
        return makeVulkanWaylandSurface(std::move(context),
                                        gdk_wayland_display_get_wl_display(gtk_widget_get_display(widget_)),
                                        subsurface_->surface(), subsurface_, problem);
    }

    void follow() override {
        GtkWidget* toplevel = gtk_widget_get_toplevel(widget_);
        GdkWindow* window = toplevel != widget_ ? gtk_widget_get_window(toplevel) : nullptr;
        // GDK makes the toplevel's surface anew each time it is shown: looked up each time.
        wl_surface* parent = window && gtk_widget_get_mapped(widget_) && GDK_IS_WAYLAND_WINDOW(window)
                                 ? gdk_wayland_window_get_wl_surface(window)
                                 : nullptr;
        if (!parent) {
            subsurface_->remove();
            return;
        }
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(widget_, toplevel, 0, 0, &x, &y);
        subsurface_->setScale(gtk_widget_get_scale_factor(widget_));
        // A new place applies with the toplevel's next commit, which a redraw brings.
        if (subsurface_->place(parent, x, y)) gtk_widget_queue_draw(toplevel);
    }

    // GTK paints the toplevel's surface, below ours.
    bool paintingCoversFrames() const override { return false; }

private:
    GtkWidget* widget_;
    std::shared_ptr<Subsurface> subsurface_;
};

}  // namespace

std::unique_ptr<VulkanWindowSurface> makeWaylandWindowSurface(GtkWidget* widget, std::string& problem) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    wl_compositor* compositor = gdk_wayland_display_get_wl_compositor(display);
    wl_subcompositor* subcompositor = compositor ? subcompositorOf(display) : nullptr;
    if (!subcompositor) {
        problem = "the compositor offers no subsurfaces to show frames in";
        return nullptr;
    }
    return std::make_unique<WaylandWindowSurface>(widget, std::make_shared<Subsurface>(compositor, subcompositor));
}

}  // namespace vorlith::platform
