#include "platform/windowing/WaylandSubsurface.h"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include "viewporter-client.h"

#include <cstring>

namespace vorlith::platform {

const WaylandGlobals& waylandGlobalsOf(GdkDisplay* display) {
    static constexpr const char* key = "vorlith-wl-globals";
    if (auto* bound = static_cast<const WaylandGlobals*>(g_object_get_data(G_OBJECT(display), key))) return *bound;

    wl_display* connection = gdk_wayland_display_get_wl_display(display);
    // Read on a queue of our own, so that GDK's dispatching never sees the registry's events.
    wl_event_queue* queue = wl_display_create_queue(connection);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(connection));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    auto* found = new WaylandGlobals;
    static const wl_registry_listener listener{
        [](void* data, wl_registry* announcing, std::uint32_t name, const char* interface, std::uint32_t) {
            auto* found = static_cast<WaylandGlobals*>(data);
            if (!found->subcompositor && std::strcmp(interface, wl_subcompositor_interface.name) == 0)
                found->subcompositor =
                    static_cast<wl_subcompositor*>(wl_registry_bind(announcing, name, &wl_subcompositor_interface, 1));
            else if (!found->viewporter && std::strcmp(interface, wp_viewporter_interface.name) == 0)
                found->viewporter =
                    static_cast<wp_viewporter*>(wl_registry_bind(announcing, name, &wp_viewporter_interface, 1));
            else if (!found->shm && std::strcmp(interface, wl_shm_interface.name) == 0)
                found->shm = static_cast<wl_shm*>(wl_registry_bind(announcing, name, &wl_shm_interface, 1));
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registry, &listener, found);
    wl_display_roundtrip_queue(connection, queue);
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    // Back on the default queue, so that ours can go and what is made from them (buffers and
    // their releases) is dispatched with GDK's events; the shared-memory formats announced
    // meanwhile are let go: the two every compositor has are all we use.
    for (void* proxy : {static_cast<void*>(found->subcompositor), static_cast<void*>(found->viewporter),
                        static_cast<void*>(found->shm)})
        if (proxy) wl_proxy_set_queue(static_cast<wl_proxy*>(proxy), nullptr);
    wl_event_queue_destroy(queue);
    g_object_set_data_full(G_OBJECT(display), key, found,
                           [](gpointer data) { delete static_cast<WaylandGlobals*>(data); });
    return *found;
}

std::shared_ptr<WidgetSubsurface> WidgetSubsurface::make(GtkWidget* widget, std::string& problem) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    wl_compositor* compositor =
        GDK_IS_WAYLAND_DISPLAY(display) ? gdk_wayland_display_get_wl_compositor(display) : nullptr;
    wl_subcompositor* subcompositor = compositor ? waylandGlobalsOf(display).subcompositor : nullptr;
    if (!subcompositor) {
        problem = "the compositor offers no subsurfaces to show frames in";
        return nullptr;
    }
    return std::make_shared<WidgetSubsurface>(compositor, subcompositor);
}

WidgetSubsurface::WidgetSubsurface(wl_compositor* compositor, wl_subcompositor* subcompositor)
    : subcompositor_(subcompositor), surface_(wl_compositor_create_surface(compositor)) {
    // The pointer goes to the surface below, the desktop window's.
    wl_region* nothing = wl_compositor_create_region(compositor);
    wl_surface_set_input_region(surface_, nothing);
    wl_region_destroy(nothing);
}

WidgetSubsurface::~WidgetSubsurface() {
    remove();
    wl_surface_destroy(surface_);
}

void WidgetSubsurface::follow(GtkWidget* widget, int x, int y) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    GdkWindow* window = toplevel != widget ? gtk_widget_get_window(toplevel) : nullptr;
    // GDK makes the toplevel's surface anew each time it is shown: looked up each time.
    wl_surface* parent = window && gtk_widget_get_mapped(widget) && GDK_IS_WAYLAND_WINDOW(window)
                             ? gdk_wayland_window_get_wl_surface(window)
                             : nullptr;
    if (!parent) {
        remove();
        return;
    }
    int left = 0, top = 0;
    gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &left, &top);
    // A new place applies with the toplevel's next commit, which a redraw brings.
    if (place(parent, left + x, top + y)) gtk_widget_queue_draw(toplevel);
}

bool WidgetSubsurface::place(wl_surface* parent, int x, int y) {
    bool changed = false;
    if (parent != parent_) {
        remove();
        subsurface_ = wl_subcompositor_get_subsurface(subcompositor_, surface_, parent);
        // Each commit is shown when it comes, not with the parent's next commit.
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

void WidgetSubsurface::remove() {
    if (subsurface_) wl_subsurface_destroy(subsurface_);
    subsurface_ = nullptr;
    parent_ = nullptr;
}

void WidgetSubsurface::setBufferScale(int scale) {
    if (scale == scale_) return;
    wl_surface_set_buffer_scale(surface_, scale);
    scale_ = scale;
}

}  // namespace vorlith::platform
