/*
 * Embeds an X window in the GTK widget tree for another process to draw its frames in. The
 * widget's signals keep two values current: the X window's ID, from realize to unrealize, and its
 * size in device pixels, while it is mapped. The change callback carries no values, so its
 * receiver reads window() and pixelSize() again when called. On a display that is not X11, the
 * factory hands over to the Wayland view instead.
 */
#include "platform/windowing/ForeignFrameView.h"
#include "platform/windowing/GtkBufferFrameView.h"
#include "platform/windowing/GtkNativeView.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace vorlith::platform {
namespace {

// The window and the size change apart from one another: a hidden view can already have a window
// while its pixel size is still empty.
class GtkForeignFrameView final : public ForeignFrameView {
public:
    GtkForeignFrameView() : widget_(std::make_shared<GtkOwnedWidgetView>(gtk_drawing_area_new())) {
        GtkWidget* widget = widget_->widget();
        // Keeps GTK from painting a themed background over the other process's picture.
        gtk_widget_set_app_paintable(widget, TRUE);
        // With a back buffer, GTK would copy its own empty buffer over the picture at the end of a
        // draw.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_widget_set_double_buffered(widget, FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_signal_connect(widget, "hierarchy-changed", G_CALLBACK(&GtkForeignFrameView::hierarchyChanged), this);
        // Runs after GTK's own handler, once the widget has its GdkWindow; "unrealize" is
        // connected the plain way, to run while that window still exists.
        g_signal_connect_after(widget, "realize", G_CALLBACK(&GtkForeignFrameView::realized), this);
        g_signal_connect(widget, "unrealize", G_CALLBACK(&GtkForeignFrameView::unrealizing), this);
        // updatePixels asks whether the widget is mapped, so it must run after GTK has updated
        // that flag.
        g_signal_connect_after(widget, "map", G_CALLBACK(&GtkForeignFrameView::mappedOrUnmapped), this);
        g_signal_connect_after(widget, "unmap", G_CALLBACK(&GtkForeignFrameView::mappedOrUnmapped), this);
        g_signal_connect(widget, "size-allocate", G_CALLBACK(&GtkForeignFrameView::allocated), this);
        g_signal_connect(widget, "draw", G_CALLBACK(&GtkForeignFrameView::exposed), this);
    }
    // The handlers hold a bare `this`, while the widget may live on with whoever took
    // nativeView().
    ~GtkForeignFrameView() override { g_signal_handlers_disconnect_by_data(widget_->widget(), this); }

    std::shared_ptr<NativeView> nativeView() const override { return widget_; }
    std::uint64_t window() const override { return window_; }
    PixelSize pixelSize() const override { return pixels_; }
    double scale() const override { return gtk_widget_get_scale_factor(widget_->widget()); }
    void setOnChange(std::function<void()> callback) override { onChange_ = std::move(callback); }

private:
    void changed() {
        if (onChange_) onChange_();
    }

    // Turns GTK's size into device pixels: 960 by 540 at scale 2 gives 1920 by 1080. Unmapped or
    // empty, the size falls back to its default. Reports only a real difference, since allocations
    // often repeat the same size.
    void updatePixels() {
        GtkWidget* widget = widget_->widget();
        PixelSize pixels;
        if (gtk_widget_get_mapped(widget)) {
            GtkAllocation allocation;
            gtk_widget_get_allocation(widget, &allocation);
            const int scale = gtk_widget_get_scale_factor(widget);
            if (allocation.width > 0 && allocation.height > 0)
                pixels = {static_cast<std::uint32_t>(allocation.width * scale),
                          static_cast<std::uint32_t>(allocation.height * scale)};
        }
        if (pixels == pixels_) return;
        pixels_ = pixels;
        changed();
    }

    static void hierarchyChanged(GtkWidget* widget, GtkWidget*, gpointer) {
        // Realized with the window around it even while hidden, so the other process can
        // make its surface before the view shows.
        GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
        // A widget just taken out of its parent is its own toplevel and is left alone. A toplevel
        // not yet realized is skipped too, as a child cannot be realized before it.
        if (toplevel != widget && gtk_widget_get_realized(toplevel) && !gtk_widget_get_realized(widget))
            gtk_widget_realize(widget);
    }
    static void realized(GtkWidget* widget, gpointer data) {
        auto* self = static_cast<GtkForeignFrameView*>(data);
        GdkWindow* window = gtk_widget_get_window(widget);
        // GTK 3 child windows may exist only inside GDK, without an X window of their own; this
        // call gives them one. If it fails, window() stays 0 and no change is reported.
        if (!window || !GDK_IS_X11_WINDOW(window) || !gdk_window_ensure_native(window)) return;
        // Clicks pass through to the desktop, as they do through the window around it.
        cairo_region_t* nothing = cairo_region_create();
        // An empty region lets all input through; a null one would remove the shape and make the
        // whole window take clicks.
        gdk_window_input_shape_combine_region(window, nothing, 0, 0);
        cairo_region_destroy(nothing);
        // Seen by the other process before it makes its surface.
        XSync(GDK_WINDOW_XDISPLAY(window), False);
        self->window_ = GDK_WINDOW_XID(window);
        self->changed();
    }
    // Clears both values before the callback runs, so the owner reads 0 and can stop using the
    // window before GTK destroys it.
    static void unrealizing(GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkForeignFrameView*>(data);
        self->window_ = 0;
        self->pixels_ = {};
        self->changed();
    }
    static void mappedOrUnmapped(GtkWidget*, gpointer data) { static_cast<GtkForeignFrameView*>(data)->updatePixels(); }
    static void allocated(GtkWidget*, GdkRectangle*, gpointer data) {
        static_cast<GtkForeignFrameView*>(data)->updatePixels();
    }
    // Calls back even though window and size may be unchanged, so a receiver must not skip its
    // work when both equal what it last saw.
    static gboolean exposed(GtkWidget*, cairo_t*, gpointer data) {
        // Nothing is painted; the picture shown there may be lost.
        static_cast<GtkForeignFrameView*>(data)->changed();
        return TRUE;
    }

    std::shared_ptr<GtkOwnedWidgetView> widget_;
    std::function<void()> onChange_;
    std::uint64_t window_ = 0;
    PixelSize pixels_;
};

}  // namespace

// Null without a default display, so GTK must be initialised first; the Wayland maker may give
// none as well, so callers have to handle null.
std::shared_ptr<ForeignFrameView> makeForeignFrameView() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    if (!GDK_IS_X11_DISPLAY(display)) return makeWaylandForeignFrameView(display);
    return std::make_shared<GtkForeignFrameView>();
}

}  // namespace vorlith::platform
