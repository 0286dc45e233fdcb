/*
 * Shows a wallpaper's picture in a drawing area, with a themed symbol until the picture is there.
 * The widget's state hangs on the GObject under the key "thumbnail"; draw reads it, show replaces
 * its pixbuf, and it dies with the widget. make takes a cached image at once or starts load, which
 * reads and decodes on a worker thread and finishes in a callback on the main loop. Cancelling
 * from the state's destructor is what keeps that callback from touching a widget that is gone.
 */
#include "app/views/ThumbnailView.h"

#include "app/views/GtkViewSupport.h"
#include "app/views/WallpaperTags.h"
#include "platform/image/JpegDecoder.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace vorlith {

namespace {

// Thumbnails are written a few hundred kilobytes large; a file far beyond that is not one.
constexpr std::uintmax_t kMaximumThumbnailFileSize = 16 << 20;
// A picture wider or taller than this is no thumbnail of ours.
constexpr std::int64_t kMaximumDecodedSide = 8192;

// Owned by the widget through its object data. It holds one reference each on pixbuf and cancel;
// symbol is borrowed and must stay valid as long as the widget.
struct ViewState {
    GdkPixbuf* pixbuf = nullptr;
    const char* symbol = nullptr;
    GCancellable* cancel = nullptr;
    ~ViewState() {
        if (cancel) {
            // Cancelling comes before the release: the running task has its own reference to the
            // cancellable and checks it before calling done, which holds a bare pointer to this
            // widget.
            g_cancellable_cancel(cancel);
            g_object_unref(cancel);
        }
        if (pixbuf) g_object_unref(pixbuf);
    }
};

// What the worker hands to the main thread. A null image means the read or decode failed, and then
// cost stays 0.
struct LoadResult {
    ThumbnailCache::Image image;
    std::size_t cost = 0;
};

ViewState* stateOf(GtkWidget* view) { return static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), "thumbnail")); }

// Copies row by row because a pixbuf's stride may be padded beyond width * 4 bytes; one copy of
// the whole image would slant the picture. Returns null when the pixbuf cannot be allocated.
GdkPixbuf* pixbufOf(const platform::RgbaImage& image) {
    const auto width = static_cast<int>(image.width());
    const auto height = static_cast<int>(image.height());
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    if (!pixbuf) return nullptr;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
        const auto row = image.row(y);
        std::copy(row.begin(), row.end(), pixels + static_cast<std::ptrdiff_t>(y) * stride);
    }
    return pixbuf;
}

// Paints a faint tint of the text colour first, so the box is visible behind a symbol or a
// transparent picture. Then it draws the pixbuf if there is one, else the symbol.
gboolean draw(GtkWidget* view, cairo_t* cairo, gpointer) {
    const auto* state = stateOf(view);
    const double width = gtk_widget_get_allocated_width(view);
    const double height = gtk_widget_get_allocated_height(view);
    GdkRGBA foreground{0.5, 0.5, 0.5, 1};
    gtk_style_context_get_color(gtk_widget_get_style_context(view), GTK_STATE_FLAG_NORMAL, &foreground);
    cairo_set_source_rgba(cairo, foreground.red, foreground.green, foreground.blue, 0.08);
    cairo_paint(cairo);
    if (state && state->pixbuf) {
        const double imageWidth = gdk_pixbuf_get_width(state->pixbuf);
        const double imageHeight = gdk_pixbuf_get_height(state->pixbuf);
        // The larger ratio fills the box and crops the overflow. A 200x200 image in a 160x90 box
        // gives max(0.8, 0.45) = 0.8, so it becomes 160x160 and is shifted up by (90 - 160) / 2 =
        // -35; the clip cuts 35 pixels from top and bottom.
        const double scale = std::max(width / imageWidth, height / imageHeight);
        cairo_save(cairo);
        cairo_rectangle(cairo, 0, 0, width, height);
        cairo_clip(cairo);
        cairo_translate(cairo, (width - imageWidth * scale) / 2, (height - imageHeight * scale) / 2);
        cairo_scale(cairo, scale, scale);
        gdk_cairo_set_source_pixbuf(cairo, state->pixbuf, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cairo), CAIRO_FILTER_GOOD);
        cairo_paint(cairo);
        cairo_restore(cairo);
    } else if (state && state->symbol) {
        // Looked up on each draw, so a changed icon theme or text colour shows at the next redraw.
        // An icon missing from the theme leaves just the tint.
        GtkIconInfo* info =
            gtk_icon_theme_lookup_icon(gtk_icon_theme_get_default(), state->symbol, 28, GTK_ICON_LOOKUP_FORCE_SIZE);
        if (info) {
            GdkPixbuf* icon =
                gtk_icon_info_load_symbolic_for_context(info, gtk_widget_get_style_context(view), nullptr, nullptr);
            if (icon) {
                cairo_set_source_rgba(cairo, 0, 0, 0, 0);
                gdk_cairo_set_source_pixbuf(cairo, icon, (width - gdk_pixbuf_get_width(icon)) / 2,
                                            (height - gdk_pixbuf_get_height(icon)) / 2);
                cairo_paint_with_alpha(cairo, 0.6);
                g_object_unref(icon);
            }
            g_object_unref(info);
        }
    }
    return FALSE;
}

// Leaves the symbol in place for a null image. The pixbuf is a copy, so the widget does not depend
// on the image staying in the cache.
void show(GtkWidget* view, const ThumbnailCache::Image& image) {
    auto* state = stateOf(view);
    if (!state || !image) return;
    if (state->pixbuf) g_object_unref(state->pixbuf);
    state->pixbuf = pixbufOf(*image);
    gtk_widget_queue_draw(view);
}

}  // namespace

// A cached image makes done run before load returns, so callers must have their state ready first.
// Otherwise done runs later, from the main context that was current when load was called. The
// cache is held by reference and must outlive the task.
void ThumbnailView::load(ThumbnailCache& cache, const Uuid& id, const std::filesystem::path& file, GCancellable* cancel,
                         std::function<void(ThumbnailCache::Image)> done) {
    if (auto cached = cache.image(id)) {
        done(std::move(cached));
        return;
    }
    struct Request {
        ThumbnailCache& cache;
        Uuid id;
        std::filesystem::path file;
        std::function<void(ThumbnailCache::Image)> done;
    };
    GTask* task = g_task_new(
        nullptr, cancel,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* request = static_cast<Request*>(data);
            // The task was given no destructor for its result, so this callback owns it and
            // deletes it on both paths, cancelled or not.
            auto* loaded = static_cast<LoadResult*>(g_task_propagate_pointer(G_TASK(result), nullptr));
            GCancellable* cancelled = g_task_get_cancellable(G_TASK(result));
            // Cancellation is tested here, on the thread that also destroys widgets, so a widget
            // cannot vanish between the test and the call to done.
            if (loaded && !(cancelled && g_cancellable_is_cancelled(cancelled))) {
                // Nothing failed is cached: the next view of the item tries the file again.
                if (loaded->image) request->cache.insert(request->id, loaded->image, loaded->cost);
                request->done(loaded->image);
            }
            delete loaded;
            delete request;
        },
        new Request{cache, id, file, std::move(done)});
    // With the default check, a cancelled task would propagate an error instead of the pointer,
    // and the LoadResult would leak. Turned off, the result still arrives and is freed.
    g_task_set_check_cancellable(task, FALSE);
    // The worker gets its own copy of the path, freed with the task, and so shares nothing with
    // the request that the main thread deletes.
    g_task_set_task_data(task, new std::filesystem::path(file),
                         [](gpointer path) { delete static_cast<std::filesystem::path*>(path); });
    g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer data, GCancellable*) {
        const auto& path = *static_cast<std::filesystem::path*>(data);
        auto* result = new LoadResult;
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        // The size is tested before the buffer is allocated, so an empty or oversized file costs
        // no memory. The limit is 16 << 20 = 16777216 bytes, inclusive.
        if (!error && size > 0 && size <= kMaximumThumbnailFileSize) {
            std::vector<std::uint8_t> bytes(size);
            std::ifstream input(path, std::ios::binary);
            // A file that shrank since its size was taken fails this read and is treated like one
            // that does not decode.
            if (input.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
                try {
                    result->image = std::make_shared<const platform::RgbaImage>(
                        platform::JpegDecoder::decode(bytes, kMaximumDecodedSide));
                    result->cost = bytes.size();
                } catch (const std::exception&) {
                    // Not a picture we can read: the kind's symbol shows.
                }
            }
        }
        g_task_return_pointer(running, result, nullptr);
    });
    g_object_unref(task);
}

// The height uses integer division: a width of 160 gives 90, and 100 gives 56.
GtkWidget* ThumbnailView::make(AppModel& model, const std::optional<WallpaperItem>& item, int width) {
    GtkWidget* view = gtk_drawing_area_new();
    gtk_widget_set_size_request(view, width, width * 9 / 16);
    auto* state = new ViewState;
    state->symbol = kindSymbol(item);
    // From here the widget owns the state, so the early returns below need no cleanup.
    g_object_set_data_full(G_OBJECT(view), "thumbnail", state,
                           [](gpointer data) { delete static_cast<ViewState*>(data); });
    g_signal_connect(view, "draw", G_CALLBACK(draw), nullptr);
    if (!item || !item->hasThumbnail) return view;
    // Already decoded: shown in the first frame, no file read.
    if (auto cached = model.thumbnails().image(item->id)) {
        show(view, cached);
        return view;
    }
    // Stored in the state before the load starts, so destroying the widget at any later moment
    // cancels it.
    state->cancel = g_cancellable_new();
    load(model.thumbnails(), item->id, model.paths().thumbnailURL(item->id), state->cancel,
         [view](ThumbnailCache::Image image) { show(view, image); });
    return view;
}

bool ThumbnailView::showsThumbnail(GtkWidget* view) {
    const auto* state = stateOf(view);
    return state && state->pixbuf;
}

// A limit of one character keeps the label's natural width tiny, so a long name cannot widen the
// tile; the label takes the width it is given and ellipsizes the rest.
GtkWidget* makeTileName(const WallpaperItem& item) {
    GtkWidget* name = views::makeLabel(item.name);
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
    // As wide as the tile, never wider.
    gtk_label_set_max_width_chars(GTK_LABEL(name), 1);
    views::applyCss(name, "* { font-size: smaller; }");
    return name;
}

}  // namespace vorlith
