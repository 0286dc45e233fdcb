// Frames handed to the compositor at their own size: shared-memory buffers of a pool kept for
// the frame size, on a subsurface over the view's widget that `wp_viewporter` scales (and crops)
// to the place the gravity gives the picture.
#include "platform/base/BuildInfo.h"
#include "platform/log/Logger.h"
#include "platform/values/Geometry.h"
#include "platform/windowing/GtkNativeView.h"
#include "platform/windowing/ScaledFrameView.h"
#include "platform/windowing/WaylandSubsurface.h"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include "viewporter-client.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

namespace vorlith::platform {
namespace {

const Logger& frameViewLog() {
    static const Logger logger(buildinfo::bundleIdentifier, "windowing");
    return logger;
}

// Whole pixels or points, top-left origin; each use names its plane.
using Rect = BasicRect<PlaneSpace, int>;

// Where a picture goes in the view, as the layer painter places a layer's contents: the whole
// pixels of the picture that reach the screen (what the buffer holds), the part of them on screen
// (in 1/256 pixels, the protocol's fixed point, from the buffer's corner) and its place in points
// of the view, clipped to the view. The buffer holds only what shows: less to write and to send,
// and the compositor need not crop by a fraction of the buffer.
struct FramePlace {
    Rect destination;
    Rect pixels;
    Rect source;
    bool cropped = false;
    friend bool operator==(const FramePlace&, const FramePlace&) = default;
};

std::optional<FramePlace> placeFrame(int viewWidth, int viewHeight, int frameWidth, int frameHeight,
                                     ContentsGravity gravity, double contentsScale) {
    if (viewWidth <= 0 || viewHeight <= 0 || frameWidth <= 0 || frameHeight <= 0) return std::nullopt;
    const auto [scaleX, scaleY] =
        contentsScales(gravity, viewWidth, viewHeight, frameWidth, frameHeight, contentsScale);
    const double left = (viewWidth - frameWidth * scaleX) / 2;
    const double top = (viewHeight - frameHeight * scaleY) / 2;
    const long x0 = std::lround(std::max(0.0, left));
    const long y0 = std::lround(std::max(0.0, top));
    const long x1 = std::lround(std::min<double>(viewWidth, left + frameWidth * scaleX));
    const long y1 = std::lround(std::min<double>(viewHeight, top + frameHeight * scaleY));
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    FramePlace place;
    place.destination = {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                         static_cast<int>(y1 - y0)};
    // The part of the picture shown there, kept inside the picture.
    const auto fixed = [](double pixels) { return static_cast<long>(std::lround(pixels * 256)); };
    const long fullWidth = static_cast<long>(frameWidth) * 256;
    const long fullHeight = static_cast<long>(frameHeight) * 256;
    const long sx = std::clamp(fixed((x0 - left) / scaleX), 0L, fullWidth - 1);
    const long sy = std::clamp(fixed((y0 - top) / scaleY), 0L, fullHeight - 1);
    const long sw = std::clamp(fixed((x1 - x0) / scaleX), 1L, fullWidth - sx);
    const long sh = std::clamp(fixed((y1 - y0) / scaleY), 1L, fullHeight - sy);
    const long left0 = sx / 256, top0 = sy / 256;
    const long right0 = (sx + sw + 255) / 256, bottom0 = (sy + sh + 255) / 256;
    place.pixels = {static_cast<int>(left0), static_cast<int>(top0), static_cast<int>(right0 - left0),
                    static_cast<int>(bottom0 - top0)};
    place.source = {static_cast<int>(sx - left0 * 256), static_cast<int>(sy - top0 * 256), static_cast<int>(sw),
                    static_cast<int>(sh)};
    place.cropped = place.source != Rect{0, 0, place.pixels.width * 256, place.pixels.height * 256};
    return place;
}

// The smallest rectangle of pixels in `part` that differ between two pictures of one size, from
// the part's corner; none when they are the same there.
std::optional<Rect> changedPixels(const RgbaImage& before, const RgbaImage& after, const Rect& part) {
    const int width = part.width;
    const int height = part.height;
    int left = width, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        const auto a = before.row(part.y + y).subspan(static_cast<std::size_t>(part.x) * 4);
        const auto b = after.row(part.y + y).subspan(static_cast<std::size_t>(part.x) * 4);
        if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(width) * 4) == 0) continue;
        if (top < 0) top = y;
        bottom = y;
        int first = 0;
        while (first < width && std::memcmp(&a[first * 4], &b[first * 4], 4) == 0) ++first;
        int last = width - 1;
        while (last > first && std::memcmp(&a[last * 4], &b[last * 4], 4) == 0) --last;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (top < 0) return std::nullopt;
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

// Buffers for frames of one size in one shared-memory file: up to three, each made on first
// need and written again once the compositor released it, so frames take no new memory.
class FramePool {
public:
    static constexpr std::size_t slotCount = 3;

    static std::unique_ptr<FramePool> make(wl_shm* shm, int width, int height, std::function<void()> onRelease) {
        const std::size_t stride = static_cast<std::size_t>(width) * 4;
        const std::size_t slotBytes = stride * static_cast<std::size_t>(height);
        if (slotBytes * slotCount > INT32_MAX) return nullptr;
        const int file = memfd_create("vorlith-frames", MFD_CLOEXEC);
        if (file < 0) return nullptr;
        if (ftruncate(file, static_cast<off_t>(slotBytes * slotCount)) != 0) {
            close(file);
            return nullptr;
        }
        void* data = mmap(nullptr, slotBytes * slotCount, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        if (data == MAP_FAILED) {
            close(file);
            return nullptr;
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm, file, static_cast<std::int32_t>(slotBytes * slotCount));
        // The compositor maps the file itself.
        close(file);
        return std::unique_ptr<FramePool>(
            new FramePool(pool, static_cast<std::uint8_t*>(data), width, height, stride, std::move(onRelease)));
    }
    ~FramePool() {
        for (Slot& slot : slots_)
            if (slot.buffer) wl_buffer_destroy(slot.buffer);
        wl_shm_pool_destroy(pool_);
        munmap(data_, slotBytes() * slotCount);
    }
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    struct Free {
        wl_buffer* buffer;
        std::uint8_t* pixels;
        std::size_t stride;
    };
    // A buffer the compositor does not hold, now taken by the caller's attach; none while it
    // holds them all.
    std::optional<Free> take() {
        for (std::size_t i = 0; i < slotCount; ++i) {
            Slot& slot = slots_[i];
            if (slot.busy) continue;
            if (!slot.buffer) {
                slot.buffer =
                    wl_shm_pool_create_buffer(pool_, static_cast<std::int32_t>(slotBytes() * i), width_, height_,
                                              static_cast<std::int32_t>(stride_), WL_SHM_FORMAT_ARGB8888);
                slot.owner = this;
                static const wl_buffer_listener listener{&FramePool::released};
                wl_buffer_add_listener(slot.buffer, &listener, &slot);
            }
            slot.busy = true;
            return Free{slot.buffer, data_ + slotBytes() * i, stride_};
        }
        return std::nullopt;
    }

private:
    struct Slot {
        FramePool* owner = nullptr;
        wl_buffer* buffer = nullptr;
        bool busy = false;
    };
    static void released(void* data, wl_buffer*) {
        auto* slot = static_cast<Slot*>(data);
        slot->busy = false;
        if (slot->owner->onRelease_) slot->owner->onRelease_();
    }

    FramePool(wl_shm_pool* pool, std::uint8_t* data, int width, int height, std::size_t stride,
              std::function<void()> onRelease)
        : pool_(pool), data_(data), width_(width), height_(height), stride_(stride), onRelease_(std::move(onRelease)) {}
    std::size_t slotBytes() const { return stride_ * static_cast<std::size_t>(height_); }

    wl_shm_pool* pool_;
    std::uint8_t* data_;
    int width_;
    int height_;
    std::size_t stride_;
    std::function<void()> onRelease_;
    std::array<Slot, slotCount> slots_{};
};

// `part` of `frame` in the compositor's format: native-endian premultiplied ARGB words, `alpha`
// applied.
void writeFrame(const RgbaImage& frame, const Rect& part, double alpha, std::uint8_t* pixels, std::size_t stride) {
    const int width = part.width;
    const int height = part.height;
    const bool premultiplied = frame.alpha() == RgbaImage::Alpha::premultiplied;
    const std::uint32_t opacity = static_cast<std::uint32_t>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255));
    for (int y = 0; y < height; ++y) {
        const auto in = frame.row(part.y + y).subspan(static_cast<std::size_t>(part.x) * 4);
        auto* out = reinterpret_cast<std::uint32_t*>(pixels + stride * static_cast<std::size_t>(y));
        for (int x = 0; x < width; ++x) {
            std::uint32_t r = in[x * 4], g = in[x * 4 + 1], b = in[x * 4 + 2], a = in[x * 4 + 3];
            if (!premultiplied && a < 255) {
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
            if (opacity < 255) {
                r = (r * opacity + 127) / 255;
                g = (g * opacity + 127) / 255;
                b = (b * opacity + 127) / 255;
                a = (a * opacity + 127) / 255;
            }
            out[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
}

class GtkScaledFrameView final : public ScaledFrameView {
public:
    GtkScaledFrameView(std::shared_ptr<WidgetSubsurface> subsurface, wp_viewporter* viewporter, wl_shm* shm,
                       wl_display* display)
        : widget_(std::make_shared<GtkOwnedWidgetView>(gtk_drawing_area_new())),
          subsurface_(std::move(subsurface)),
          viewport_(wp_viewporter_get_viewport(viewporter, subsurface_->surface())),
          shm_(shm),
          display_(display) {
        GtkWidget* widget = widget_->widget();
        gtk_widget_set_has_window(widget, FALSE);
        g_signal_connect_after(widget, "map", G_CALLBACK(&GtkScaledFrameView::changedState), this);
        g_signal_connect_after(widget, "unmap", G_CALLBACK(&GtkScaledFrameView::changedState), this);
        g_signal_connect(widget, "unrealize", G_CALLBACK(&GtkScaledFrameView::unrealizing), this);
        g_signal_connect_after(widget, "size-allocate", G_CALLBACK(&GtkScaledFrameView::allocated), this);
        g_signal_connect(widget, "notify::opacity", G_CALLBACK(&GtkScaledFrameView::opacityChanged), this);
        g_signal_connect(widget, "draw", G_CALLBACK(&GtkScaledFrameView::drawn), this);
    }
    ~GtkScaledFrameView() override {
        g_signal_handlers_disconnect_by_data(widget_->widget(), this);
        // Off the screen before its buffers go.
        subsurface_->remove();
        wp_viewport_destroy(viewport_);
        subsurface_.reset();
        pool_.reset();
        wl_display_flush(display_);
    }
    GtkScaledFrameView(const GtkScaledFrameView&) = delete;
    GtkScaledFrameView& operator=(const GtkScaledFrameView&) = delete;

    std::shared_ptr<NativeView> nativeView() const override { return widget_; }

    void setGravity(ContentsGravity gravity, double contentsScale) override {
        if (gravity == gravity_ && contentsScale == contentsScale_) return;
        gravity_ = gravity;
        contentsScale_ = contentsScale;
        update();
    }

    void show(std::shared_ptr<const RgbaImage> frame) override {
        if (frame && (frame->width() == 0 || frame->height() == 0)) frame.reset();
        frame_ = std::move(frame);
        update();
    }

private:
    // Brings the surface in step with the widget, the gravity and the frame; sends the frame
    // only while the widget is on the screen and the frame or its opacity is new there.
    void update() {
        GtkWidget* widget = widget_->widget();
        if (!gtk_widget_get_mapped(widget)) {
            subsurface_->remove();
            return;
        }
        GtkAllocation allocation;
        gtk_widget_get_allocation(widget, &allocation);
        const auto place = frame_ ? placeFrame(allocation.width, allocation.height, static_cast<int>(frame_->width()),
                                               static_cast<int>(frame_->height()), gravity_, contentsScale_)
                                  : std::nullopt;
        if (!place) {
            // Nothing to show: the surface leaves the screen, and shows the frame when it has one.
            subsurface_->remove();
            if (!frame_) {
                shown_.reset();
                pool_.reset();
                waiting_ = false;
            }
            return;
        }
        const bool wasPlaced = subsurface_->isPlaced();
        subsurface_->follow(widget, place->destination.x, place->destination.y);
        if (!subsurface_->isPlaced()) return;
        // Back on the screen: the frame is handed over again rather than trusting what the
        // surface held when it left.
        if (!wasPlaced) shown_.reset();

        wl_surface* surface = subsurface_->surface();
        bool commit = false;
        bool wholeDamage = false;
        if (place != place_) {
            // Other pixels of the frame in the buffer: written again.
            if (!place_ || place->pixels != place_->pixels) shown_.reset();
            if (place->cropped)
                wp_viewport_set_source(viewport_, place->source.x, place->source.y, place->source.width,
                                       place->source.height);
            else
                wp_viewport_set_source(viewport_, wl_fixed_from_int(-1), wl_fixed_from_int(-1), wl_fixed_from_int(-1),
                                       wl_fixed_from_int(-1));
            wp_viewport_set_destination(viewport_, place->destination.width, place->destination.height);
            place_ = place;
            commit = true;
            wholeDamage = true;
        }
        const double opacity = gtk_widget_get_opacity(widget);
        if (frame_ != shown_ || opacity != shownOpacity_) {
            const Rect& part = place->pixels;
            if (!pool_ || pool_->width() != part.width || pool_->height() != part.height) {
                // Buffers of the old size still attached stay valid until the next attach replaces them.
                oldPool_ = std::move(pool_);
                pool_ = FramePool::make(shm_, part.width, part.height, [this] {
                    if (waiting_) {
                        waiting_ = false;
                        update();
                    }
                });
                if (!pool_) {
                    if (!poolFailed_)
                        frameViewLog().error("No shared memory for frames of {}×{}", part.width, part.height);
                    poolFailed_ = true;
                    return;
                }
                shown_.reset();
            }
            std::optional<Rect> changed;
            if (!wholeDamage && shown_ && opacity == shownOpacity_ && shown_->width() == frame_->width() &&
                shown_->height() == frame_->height()) {
                changed = changedPixels(*shown_, *frame_, part);
                if (!changed) {
                    // The same picture as the one up: nothing to send.
                    shown_ = frame_;
                    if (commit) commitSurface(surface, std::nullopt, wholeDamage);
                    return;
                }
            } else {
                wholeDamage = true;
            }
            const auto buffer = pool_->take();
            if (!buffer) {
                // The compositor holds every buffer: the newest frame goes when one comes back,
                // with the new place, which may not fit the buffer up now.
                waiting_ = true;
                return;
            }
            writeFrame(*frame_, part, opacity, buffer->pixels, buffer->stride);
            wl_surface_attach(surface, buffer->buffer, 0, 0);
            shown_ = frame_;
            shownOpacity_ = opacity;
            commitSurface(surface, changed, wholeDamage);
            oldPool_.reset();
            return;
        }
        if (commit) commitSurface(surface, std::nullopt, wholeDamage);
    }

    void commitSurface(wl_surface* surface, std::optional<Rect> changed, bool whole) {
        if (whole || changed) {
            // Damage in buffer pixels where the surface speaks it; else all of it.
            if (!whole && wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface)) >= 4)
                wl_surface_damage_buffer(surface, changed->x, changed->y, changed->width, changed->height);
            else if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface)) >= 4)
                wl_surface_damage_buffer(surface, 0, 0, INT32_MAX, INT32_MAX);
            else
                wl_surface_damage(surface, 0, 0, INT32_MAX, INT32_MAX);
        }
        wl_surface_commit(surface);
        wl_display_flush(display_);
    }

    static void changedState(GtkWidget*, gpointer data) { static_cast<GtkScaledFrameView*>(data)->update(); }
    static void allocated(GtkWidget*, GdkRectangle*, gpointer data) {
        static_cast<GtkScaledFrameView*>(data)->update();
    }
    static void opacityChanged(GtkWidget*, GParamSpec*, gpointer data) {
        static_cast<GtkScaledFrameView*>(data)->update();
    }
    static void unrealizing(GtkWidget*, gpointer data) {
        // Before the window goes: no subsurface may outlive its parent surface.
        static_cast<GtkScaledFrameView*>(data)->subsurface_->remove();
    }
    static gboolean drawn(GtkWidget*, cairo_t*, gpointer) { return TRUE; }

    // A widget of no window of its own that GTK never paints: what shows there is our surface's.
    std::shared_ptr<GtkOwnedWidgetView> widget_;
    std::shared_ptr<WidgetSubsurface> subsurface_;
    wp_viewport* viewport_;
    wl_shm* shm_;
    wl_display* display_;
    ContentsGravity gravity_ = ContentsGravity::resize;
    double contentsScale_ = 1;
    std::shared_ptr<const RgbaImage> frame_;
    // What the surface holds: its place, the frame in its buffer and the opacity it was written at.
    std::optional<FramePlace> place_;
    std::shared_ptr<const RgbaImage> shown_;
    double shownOpacity_ = 1;
    std::unique_ptr<FramePool> pool_;
    std::unique_ptr<FramePool> oldPool_;
    bool waiting_ = false;
    bool poolFailed_ = false;
};

}  // namespace

std::shared_ptr<ScaledFrameView> makeScaledFrameView() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return nullptr;
    const WaylandGlobals& globals = waylandGlobalsOf(display);
    wl_compositor* compositor = gdk_wayland_display_get_wl_compositor(display);
    if (!compositor || !globals.subcompositor || !globals.viewporter || !globals.shm) return nullptr;
    return std::make_shared<GtkScaledFrameView>(std::make_shared<WidgetSubsurface>(compositor, globals.subcompositor),
                                                globals.viewporter, globals.shm,
                                                gdk_wayland_display_get_wl_display(display));
}

}  // namespace vorlith::platform
