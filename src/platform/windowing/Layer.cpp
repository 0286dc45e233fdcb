/*
 * Paints a tree of layers with cairo, onto a window through paintLayer or into an image through
 * renderLayer. Both hand the tree to paintTree, which sets up each layer's coordinates, paints its
 * background and picture and then recurses into its sublayers. Pictures come from contentsSurface:
 * for an Xlib target it keeps a server-side copy in the layer's paintedContents and reuses it on
 * later paints, and for an image target it converts the pixels anew. contentsScales alone decides
 * how large a picture is drawn.
 */
#include "platform/windowing/Layer.h"

#include "platform/windowing/LayerPainter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vorlith::platform {
namespace {

// Gives back one cairo reference, not the surface itself, so a Surface can share a held picture
// with its layer.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// cairo wants native-endian premultiplied ARGB.
Surface surfaceFromImage(const RgbaImage& image) {
    int width = static_cast<int>(image.width());
    int height = static_cast<int>(image.height());
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // cairo reports failure through an error surface rather than a null pointer, so the status has
    // to be asked.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    bool premultiplied = image.alpha() == RgbaImage::Alpha::premultiplied;
    for (int y = 0; y < height; ++y) {
        auto source = image.row(y);
        // The stride counts bytes and may exceed width * 4, so the row is found before the cast to
        // 32-bit words.
        auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            std::uint32_t r = source[x * 4], g = source[x * 4 + 1], b = source[x * 4 + 2], a = source[x * 4 + 3];
            if (!premultiplied) {
                // Adding 127 rounds to the nearest value: 201 at alpha 128 gives 25855 / 255 =
                // 101, where plain division would give 100. No channel can come out above its
                // alpha, as premultiplied pixels require.
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
            out[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    // cairo must be told of pixels written behind its back, or it may go on using what it knew
    // before.
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// An X pixmap holding `image`, uploaded with plain requests: cairo's own upload goes through
// a shared-memory pool it keeps mapped for the rest of the process, as large as the picture.
Surface serverPicture(cairo_surface_t* target, cairo_surface_t* image) {
    Display* display = cairo_xlib_surface_get_display(target);
    Screen* screen = cairo_xlib_surface_get_screen(target);
    // The picture needs a visual with room for alpha, whatever the window's own depth is. On a
    // screen without one the caller paints the client-side image instead.
    XVisualInfo visual;
    if (!display || !screen || !XMatchVisualInfo(display, XScreenNumberOfScreen(screen), 32, TrueColor, &visual))
        return nullptr;
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    cairo_surface_flush(image);
    // Xlib only wraps cairo's buffer here and copies nothing, so `image` has to outlive the
    // XPutImage below.
    XImage* pixels = XCreateImage(display, visual.visual, 32, ZPixmap, 0,
                                  reinterpret_cast<char*>(cairo_image_surface_get_data(image)), width, height, 32,
                                  cairo_image_surface_get_stride(image));
    if (!pixels) return nullptr;
    // The bytes are cairo's native-endian words; Xlib reorders them for the server as needed.
    pixels->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    const Pixmap pixmap = XCreatePixmap(display, RootWindowOfScreen(screen), width, height, 32);
    GC context = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, context, pixels, 0, 0, 0, 0, width, height);
    XFreeGC(display, context);
    // XDestroyImage frees the data it points to as well, which would pull the buffer from under
    // `image`.
    pixels->data = nullptr;  // cairo's
    XDestroyImage(pixels);
    Surface surface(cairo_xlib_surface_create(display, pixmap, visual.visual, width, height));
    // A cairo Xlib surface does not own its drawable. This record travels with the surface as user
    // data, and its callback frees the pixmap once the last reference is gone, so the display must
    // still be open then.
    struct PixmapOwner {
        Display* display;
        Pixmap pixmap;
    };
    // cairo tells user data apart by the key's address, so the key is static and its value does
    // not matter.
    static const cairo_user_data_key_t ownerKey{};
    const cairo_status_t status =
        cairo_surface_set_user_data(surface.get(), &ownerKey, new PixmapOwner{display, pixmap}, [](void* data) {
            auto* owner = static_cast<PixmapOwner*>(data);
            XFreePixmap(owner->display, owner->pixmap);
            delete owner;
        });
    if (status != CAIRO_STATUS_SUCCESS || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        if (status != CAIRO_STATUS_SUCCESS) XFreePixmap(display, pixmap);
        return nullptr;
    }
    return surface;
}

// What Layer::paintedContents points to behind its void pointer. The image is held weakly so that
// this record never keeps the client's pixels alive, and the device is only compared, to notice a
// target on another connection.
struct PaintedContents {
    std::weak_ptr<const RgbaImage> image;
    cairo_device_t* device = nullptr;
    Surface surface;
    int width = 0;
    int height = 0;
};

// The layer's picture as the window system behind `target` holds it, when it holds it.
std::shared_ptr<PaintedContents> heldContents(cairo_surface_t* target, const Layer& layer) {
    auto painted = std::static_pointer_cast<PaintedContents>(layer.paintedContents);
    if (!painted || painted->device != cairo_surface_get_device(target)) return nullptr;
    // With contents set, the held picture counts only if it was made from that same image; an
    // expired one locks to null and cannot match. Without contents it counts only if the layer may
    // let go of them, so clearing the contents of an ordinary layer makes its picture vanish.
    if (layer.contents ? painted->image.lock() != layer.contents : !layer.contentsOnScreenOnly) return nullptr;
    return painted;
}

// The layer's picture for painting into `cairo`, and its size in pixels: for a window
// system's target, a picture the window system holds, uploaded once per picture (after
// which a layer whose contents live on screen only lets go of its own pixels); for an image
// target, a surface made now.
template <typename LayerType>
Surface contentsSurface(cairo_t* cairo, LayerType& layer, int& width, int& height) {
    cairo_surface_t* target = cairo_get_target(cairo);
    // cairo_get_target names the surface the context was made for even inside a pushed group, so
    // translucent layers use held pictures too.
    const bool onScreen = cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_XLIB;
    auto painted = onScreen ? heldContents(target, layer) : nullptr;
    if (!painted) {
        layer.paintedContents.reset();
        // An empty picture stops here because contentsScales divides by its sides.
        if (!layer.contents || layer.contents->width() == 0 || layer.contents->height() == 0) return nullptr;
        Surface image = surfaceFromImage(*layer.contents);
        width = static_cast<int>(layer.contents->width());
        height = static_cast<int>(layer.contents->height());
        Surface held = image && onScreen ? serverPicture(target, image.get()) : nullptr;
        // When the server cannot take the picture, the client-side image serves this paint and
        // nothing is stored, so the next paint tries again.
        if (!held) return image;
        painted = std::make_shared<PaintedContents>(
            PaintedContents{layer.contents, cairo_surface_get_device(target), std::move(held), width, height});
        layer.paintedContents = painted;
        // renderLayer passes const layers, for which this reset would not compile. The held
        // picture is stored first, since it is all the layer has left to paint afterwards.
        if constexpr (!std::is_const_v<LayerType>) {
            if (layer.contentsOnScreenOnly) layer.contents.reset();
        }
    }
    width = painted->width;
    height = painted->height;
    // The extra reference lets the caller drop its Surface while the layer keeps its own.
    return Surface(cairo_surface_reference(painted->surface.get()));
}

template <typename LayerType>
void paintContents(cairo_t* cairo, LayerType& layer) {
    int pixelWidth = 0;
    int pixelHeight = 0;
    Surface surface = contentsSurface(cairo, layer, pixelWidth, pixelHeight);
    if (!surface) return;
    double imageWidth = pixelWidth;
    double imageHeight = pixelHeight;
    double width = layer.boundsWidth;
    double height = layer.boundsHeight;
    // A 2×1 picture in 8×8 bounds under resizeAspect gets the scale min(4, 8) = 4, so it covers
    // 8×4 and starts at (0, 2). Under resizeAspectFill the scale is 8 and it starts at (-4, 0),
    // sticking out unless masksToBounds cuts it.
    const auto [scaleX, scaleY] =
        contentsScales(layer.contentsGravity, width, height, imageWidth, imageHeight, layer.contentsScale);
    cairo_save(cairo);
    cairo_translate(cairo, (width - imageWidth * scaleX) / 2, (height - imageHeight * scaleY) / 2);
    cairo_scale(cairo, scaleX, scaleY);
    cairo_set_source_surface(cairo, surface.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cairo), CAIRO_FILTER_GOOD);
    // Without padding, filtering blends the picture's edge rows with transparent black.
    cairo_pattern_set_extend(cairo_get_source(cairo), CAIRO_EXTEND_PAD);
    // The padding repeats the edge pixels without end, so the paint must be clipped to the
    // picture's own rectangle.
    cairo_rectangle(cairo, 0, 0, imageWidth, imageHeight);
    cairo_clip(cairo);
    cairo_paint(cairo);
    cairo_restore(cairo);
}

template <typename LayerType>
void paintTree(cairo_t* cairo, LayerType& layer) {
    // Returning here leaves out the sublayers as well.
    if (layer.hidden || layer.opacity <= 0) return;
    cairo_save(cairo);
    cairo_translate(cairo, layer.positionX, layer.positionY);
    // Our space is y-down, the transform's y-up: conjugating by the flip negates b and c.
    const LayerTransform& t = layer.transform;
    cairo_matrix_t turn;
    // A quarter turn with b = 1 and c = -1 takes (1, 0) to (0, -1) here, which is upwards on a
    // y-down surface.
    cairo_matrix_init(&turn, t.a, -t.b, -t.c, t.d, 0, 0);
    cairo_transform(cairo, &turn);
    // Last set up but first applied to a point: it puts the centre of the bounds at the origin, so
    // the turn goes about the centre. With 8×4 bounds at (4, 2), the corner (0, 0) lands on (0,
    // 0), or on (8, 4) after a half turn.
    cairo_translate(cairo, -layer.boundsWidth / 2, -layer.boundsHeight / 2);
    bool grouped = layer.opacity < 1;
    // The group fades the layer and its sublayers as one picture; fading each alone would let
    // lower ones show through where they overlap.
    if (grouped) cairo_push_group(cairo);
    if (layer.masksToBounds) {
        cairo_rectangle(cairo, 0, 0, layer.boundsWidth, layer.boundsHeight);
        cairo_clip(cairo);
    }
    if (layer.blackBackground) {
        cairo_set_source_rgb(cairo, 0, 0, 0);
        cairo_rectangle(cairo, 0, 0, layer.boundsWidth, layer.boundsHeight);
        cairo_fill(cairo);
    }
    // Contents may be gone while the held picture remains, so either one is reason to paint.
    if (layer.contents || layer.paintedContents) paintContents(cairo, layer);
    // Later sublayers cover earlier ones, and their positions count from this layer's top-left
    // corner.
    for (const auto& sublayer : layer.sublayers)
        if (sublayer) paintTree(cairo, *sublayer);
    if (grouped) {
        cairo_pop_group_to_source(cairo);
        cairo_paint_with_alpha(cairo, layer.opacity);
    }
    cairo_restore(cairo);
}

}  // namespace

// For a 400×300 picture in 200×100 bounds the ratios are 0.5 and 0.33: resize uses both,
// resizeAspect the smaller, resizeAspectFill the larger. With center the bounds play no part, and
// a contentsScale of 2 gives 0.5; zero or less counts as 1. The picture's sides must not be zero.
ContentsScales contentsScales(ContentsGravity gravity, double boundsWidth, double boundsHeight, double pictureWidth,
                              double pictureHeight, double contentsScale) {
    ContentsScales scales{boundsWidth / pictureWidth, boundsHeight / pictureHeight};
    switch (gravity) {
        case ContentsGravity::resize: break;
        case ContentsGravity::resizeAspect: scales.x = scales.y = std::min(scales.x, scales.y); break;
        case ContentsGravity::resizeAspectFill: scales.x = scales.y = std::max(scales.x, scales.y); break;
        case ContentsGravity::center: scales.x = scales.y = 1 / (contentsScale > 0 ? contentsScale : 1); break;
    }
    return scales;
}

void paintLayer(cairo_t* cairo, Layer& layer) { paintTree(cairo, layer); }

// Every pixel of the target is overwritten, also where nothing was painted, but if cairo cannot
// make the surface the target stays as it was.
void renderLayer(const Layer& layer, RgbaImage& target, double scale) {
    int width = static_cast<int>(target.width());
    int height = static_cast<int>(target.height());
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_t* cairo = cairo_create(surface.get());
    cairo_scale(cairo, scale, scale);
    paintTree(cairo, layer);
    cairo_destroy(cairo);
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    bool premultiplied = target.alpha() == RgbaImage::Alpha::premultiplied;
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        auto out = target.row(y);
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel = in[x];
            std::uint32_t a = pixel >> 24, r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
            // Undoes the premultiplying with rounding: 101 at alpha 128 becomes (25755 + 64) / 128
            // = 201. Alpha 0 would divide by zero, and alpha 255 needs no change.
            if (!premultiplied && a > 0 && a < 255) {
                r = (r * 255 + a / 2) / a;
                g = (g * 255 + a / 2) / a;
                b = (b * 255 + a / 2) / a;
            }
            out[x * 4] = static_cast<std::uint8_t>(r);
            out[x * 4 + 1] = static_cast<std::uint8_t>(g);
            out[x * 4 + 2] = static_cast<std::uint8_t>(b);
            out[x * 4 + 3] = static_cast<std::uint8_t>(a);
        }
    }
}

}  // namespace vorlith::platform
