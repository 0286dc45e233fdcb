#include "app/views/ThumbnailView.h"

#include "app/views/GtkViewSupport.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

namespace vorlith {

namespace {

constexpr double kCornerRadius = 6;

// The picture (or a faint fill without one) clipped to the rounded frame.
gboolean drawThumbnail(GtkWidget* widget, cairo_t* cairo, gpointer data) {
    auto* picture = static_cast<GdkPixbuf*>(data);
    const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
    views::roundedRectangle(cairo, 0, 0, width, height, kCornerRadius);
    cairo_clip(cairo);
    if (picture) {
        gdk_cairo_set_source_pixbuf(cairo, picture, (width - gdk_pixbuf_get_width(picture)) / 2.0,
                                    (height - gdk_pixbuf_get_height(picture)) / 2.0);
        cairo_paint(cairo);
        return FALSE;
    }
    GdkRGBA colour{0.5, 0.5, 0.5, 1};
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), GTK_STATE_FLAG_NORMAL, &colour);
    cairo_set_source_rgba(cairo, colour.red, colour.green, colour.blue, 0.08);
    cairo_paint(cairo);
    return FALSE;
}

}  // namespace

GtkWidget* makeThumbnailView(AppModel& model, const std::optional<WallpaperItem>& item, int width) {
    const int height = width * 9 / 16;
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, width, height);
    GdkPixbuf* scaled = nullptr;
    if (item) {
        if (GdkPixbuf* loaded = gdk_pixbuf_new_from_file(model.paths().thumbnailURL(item->id).c_str(), nullptr)) {
            const double scale = std::max(static_cast<double>(width) / gdk_pixbuf_get_width(loaded),
                                          static_cast<double>(height) / gdk_pixbuf_get_height(loaded));
            scaled = gdk_pixbuf_scale_simple(loaded, std::max(width, int(gdk_pixbuf_get_width(loaded) * scale + 0.5)),
                                             std::max(height, int(gdk_pixbuf_get_height(loaded) * scale + 0.5)),
                                             GDK_INTERP_BILINEAR);
            g_object_unref(loaded);
        }
    }
    g_signal_connect_data(
        area, "draw", G_CALLBACK(drawThumbnail), scaled,
        [](gpointer data, GClosure*) {
            if (data) g_object_unref(data);
        },
        GConnectFlags(0));
    return area;
}

GtkWidget* makeTileName(const WallpaperItem& item) {
    GtkWidget* name = views::makeLabel(item.name);
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
    // As wide as the tile, never wider.
    gtk_label_set_max_width_chars(GTK_LABEL(name), 1);
    views::applyCss(name, "* { font-size: smaller; }");
    return name;
}

}  // namespace vorlith
