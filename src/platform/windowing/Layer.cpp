#include "platform/windowing/Layer.h"

#include "platform/windowing/LayerPainter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vorlith::platform {
namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// cairo wants native-endian premultiplied ARGB.
Surface surfaceFromImage(const RgbaImage& image) {
    int width = static_cast<int>(image.width());
    int height = static_cast<int>(image.height());
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    bool premultiplied = image.alpha() == RgbaImage::Alpha::premultiplied;
    for (int y = 0; y < height; ++y) {
        auto source = image.row(y);
        auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            std::uint32_t r = source[x * 4], g = source[x * 4 + 1], b = source[x * 4 + 2], a = source[x * 4 + 3];
            if (!premultiplied) {
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
            out[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

void paintContents(cairo_t* cairo, const Layer& layer) {
    const RgbaImage& image = *layer.contents;
    Surface surface = surfaceFromImage(image);
    if (!surface) return;
    double imageWidth = static_cast<double>(image.width());
    double imageHeight = static_cast<double>(image.height());
    double width = layer.boundsWidth;
    double height = layer.boundsHeight;
    double scaleX = width / imageWidth;
    double scaleY = height / imageHeight;
    switch (layer.contentsGravity) {
        case ContentsGravity::resize: break;
        case ContentsGravity::resizeAspect: scaleX = scaleY = std::min(scaleX, scaleY); break;
        case ContentsGravity::resizeAspectFill: scaleX = scaleY = std::max(scaleX, scaleY); break;
        case ContentsGravity::center: scaleX = scaleY = 1 / (layer.contentsScale > 0 ? layer.contentsScale : 1); break;
    }
    cairo_save(cairo);
    cairo_translate(cairo, (width - imageWidth * scaleX) / 2, (height - imageHeight * scaleY) / 2);
    cairo_scale(cairo, scaleX, scaleY);
    cairo_set_source_surface(cairo, surface.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cairo), CAIRO_FILTER_GOOD);
    // Without padding, filtering blends the picture's edge rows with transparent black.
    cairo_pattern_set_extend(cairo_get_source(cairo), CAIRO_EXTEND_PAD);
    cairo_rectangle(cairo, 0, 0, imageWidth, imageHeight);
    cairo_clip(cairo);
    cairo_paint(cairo);
    cairo_restore(cairo);
}

}  // namespace

void paintLayer(cairo_t* cairo, const Layer& layer) {
    if (layer.hidden || layer.opacity <= 0) return;
    cairo_save(cairo);
    cairo_translate(cairo, layer.positionX, layer.positionY);
    // Our space is y-down, the transform's y-up: conjugating by the flip negates b and c.
    const LayerTransform& t = layer.transform;
    cairo_matrix_t turn;
    cairo_matrix_init(&turn, t.a, -t.b, -t.c, t.d, 0, 0);
    cairo_transform(cairo, &turn);
    cairo_translate(cairo, -layer.boundsWidth / 2, -layer.boundsHeight / 2);
    bool grouped = layer.opacity < 1;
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
    if (layer.contents && layer.contents->width() > 0 && layer.contents->height() > 0) paintContents(cairo, layer);
    for (const auto& sublayer : layer.sublayers)
        if (sublayer) paintLayer(cairo, *sublayer);
    if (grouped) {
        cairo_pop_group_to_source(cairo);
        cairo_paint_with_alpha(cairo, layer.opacity);
    }
    cairo_restore(cairo);
}

void renderLayer(const Layer& layer, RgbaImage& target, double scale) {
    int width = static_cast<int>(target.width());
    int height = static_cast<int>(target.height());
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_t* cairo = cairo_create(surface.get());
    cairo_scale(cairo, scale, scale);
    paintLayer(cairo, layer);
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
