// The Wayland form of a view another process draws frames for. That process cannot reach a
// surface of ours (each Wayland client's objects are its own), and handing it a connection
// of its own would give a stranger's scene the compositor to talk to. So the view makes the
// buffers: a few of its size in one shared-memory file, sealed at that size so the other
// process can neither shrink it under the compositor nor grow it, and shows each one that
// process says is whole on a desynchronised subsurface over the widget. The compositor reads
// the buffer the other process wrote; nothing is copied here, and this process never reads
// the file at all.
#include "platform/windowing/GtkBufferFrameView.h"
#include "platform/base/BuildInfo.h"
#include "platform/log/Logger.h"
#include "platform/windowing/ForeignFrameView.h"
#include "platform/windowing/GtkNativeView.h"
#include "platform/windowing/WaylandSubsurface.h"

#include <fcntl.h>
#include <gdk/gdkwayland.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <array>
#include <climits>
#include <cstdint>
#include <memory>

namespace vorlith::platform {
namespace {

const Logger& bufferViewLog() {
    static const Logger logger(buildinfo::bundleIdentifier, "windowing");
    return logger;
}

// Buffers of frames of one size, one after another in one sealed file.
class BufferSet {
public:
    static constexpr std::uint32_t count = 3;
    // An 8K display's frame at most, so that all of them stay within a pool's 2 GiB.
    static constexpr std::uint32_t maxSide = 8192;
    static constexpr std::uint64_t maxPixels = 7680 * 4320;

    static std::unique_ptr<BufferSet> make(wl_shm* shm, std::uint32_t generation, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t alignment,
                                           std::function<void(std::uint32_t, std::uint32_t)> onFree) {
        if (width == 0 || height == 0 || width > maxSide || height > maxSide ||
            std::uint64_t{width} * height > maxPixels)
            return nullptr;
        const std::uint32_t stride = (width * 4 + alignment - 1) / alignment * alignment;
        // In whole 64 KiB steps, as a device that lays images over the memory takes it.
        const std::uint64_t bytes = (std::uint64_t{stride} * height * count + 0xFFFF) & ~std::uint64_t{0xFFFF};
        if (bytes > INT32_MAX) return nullptr;
        const int file = memfd_create("vorlith-scene-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (file < 0) return nullptr;
        if (ftruncate(file, static_cast<off_t>(bytes)) != 0 ||
            fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
            close(file);
            return nullptr;
        }
        std::unique_ptr<BufferSet> set(new BufferSet);
        set->file_ = file;
        set->generation_ = generation;
        set->width_ = width;
        set->height_ = height;
        set->stride_ = stride;
        set->onFree_ = std::move(onFree);
        set->pool_ = wl_shm_create_pool(shm, file, static_cast<std::int32_t>(bytes));
        for (std::uint32_t i = 0; i < count; ++i) {
            Slot& slot = set->slots_[i];
            slot.owner = set.get();
            slot.index = i;
            slot.buffer =
                wl_shm_pool_create_buffer(set->pool_, static_cast<std::int32_t>(std::uint64_t{stride} * height * i),
                                          static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                          static_cast<std::int32_t>(stride), WL_SHM_FORMAT_XRGB8888);
            static const wl_buffer_listener listener{&BufferSet::released};
            wl_buffer_add_listener(slot.buffer, &listener, &slot);
        }
        return set;
    }
    ~BufferSet() {
        for (Slot& slot : slots_)
            if (slot.buffer) wl_buffer_destroy(slot.buffer);
        if (pool_) wl_shm_pool_destroy(pool_);
        if (file_ >= 0) close(file_);
    }
    BufferSet(const BufferSet&) = delete;
    BufferSet& operator=(const BufferSet&) = delete;

    ForeignFrameView::Buffers description() const {
        return {.generation = generation_,
                .width = width_,
                .height = height_,
                .stride = stride_,
                .count = count,
                .file = file_};
    }
    std::uint32_t generation() const { return generation_; }
    // The buffer to attach for a frame the other process wrote in `index`; none when that
    // buffer is not the other process's to write (the compositor holds it).
    wl_buffer* take(std::uint32_t index) {
        if (index >= count || slots_[index].held) return nullptr;
        slots_[index].held = true;
        return slots_[index].buffer;
    }
    // Back to the other process without being shown.
    void giveBack(std::uint32_t index) {
        if (index < count) slots_[index].held = false;
    }

private:
    struct Slot {
        BufferSet* owner = nullptr;
        std::uint32_t index = 0;
        wl_buffer* buffer = nullptr;
        bool held = false;
    };
    BufferSet() = default;
    static void released(void* data, wl_buffer*) {
        auto* slot = static_cast<Slot*>(data);
        slot->held = false;
        if (slot->owner->onFree_) slot->owner->onFree_(slot->owner->generation_, slot->index);
    }

    int file_ = -1;
    std::uint32_t generation_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t stride_ = 0;
    wl_shm_pool* pool_ = nullptr;
    std::array<Slot, count> slots_{};
    std::function<void(std::uint32_t, std::uint32_t)> onFree_;
};

class GtkBufferFrameView final : public ForeignFrameView {
public:
    GtkBufferFrameView(std::shared_ptr<WidgetSubsurface> subsurface, wl_shm* shm, wl_display* display)
        : widget_(std::make_shared<GtkOwnedWidgetView>(gtk_drawing_area_new())),
          subsurface_(std::move(subsurface)),
          shm_(shm),
          display_(display) {
        GtkWidget* widget = widget_->widget();
        gtk_widget_set_has_window(widget, FALSE);
        g_signal_connect_after(widget, "map", G_CALLBACK(&GtkBufferFrameView::changedState), this);
        g_signal_connect_after(widget, "unmap", G_CALLBACK(&GtkBufferFrameView::changedState), this);
        g_signal_connect(widget, "unrealize", G_CALLBACK(&GtkBufferFrameView::unrealizing), this);
        g_signal_connect_after(widget, "size-allocate", G_CALLBACK(&GtkBufferFrameView::allocated), this);
        g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(&GtkBufferFrameView::scaleChanged), this);
        g_signal_connect(widget, "draw", G_CALLBACK(&GtkBufferFrameView::drawn), this);
    }
    ~GtkBufferFrameView() override {
        g_signal_handlers_disconnect_by_data(widget_->widget(), this);
        // Off the screen before its buffers go.
        subsurface_->remove();
        subsurface_.reset();
        buffers_.reset();
        oldBuffers_.reset();
        wl_display_flush(display_);
    }
    GtkBufferFrameView(const GtkBufferFrameView&) = delete;
    GtkBufferFrameView& operator=(const GtkBufferFrameView&) = delete;

    std::shared_ptr<NativeView> nativeView() const override { return widget_; }
    std::uint64_t window() const override { return 0; }
    PixelSize pixelSize() const override { return pixels_; }
    double scale() const override { return gtk_widget_get_scale_factor(widget_->widget()); }
    void setOnChange(std::function<void()> callback) override { onChange_ = std::move(callback); }

    bool takesBuffers() const override { return true; }
    std::optional<Buffers> buffers() const override {
        if (!buffers_) return std::nullopt;
        return buffers_->description();
    }
    Shown show(std::uint32_t generation, std::uint32_t index) override {
        if (!buffers_ || generation != buffers_->generation())
            return buffers_ && generation < buffers_->generation() ? Shown::passed : Shown::refused;
        wl_buffer* buffer = buffers_->take(index);
        if (!buffer) return Shown::refused;
        if (!subsurface_->isPlaced()) {
            buffers_->giveBack(index);
            return Shown::passed;
        }
        wl_surface* surface = subsurface_->surface();
        wl_surface_attach(surface, buffer, 0, 0);
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface)) >= 4)
            wl_surface_damage_buffer(surface, 0, 0, INT32_MAX, INT32_MAX);
        else
            wl_surface_damage(surface, 0, 0, INT32_MAX, INT32_MAX);
        wl_surface_commit(surface);
        wl_display_flush(display_);
        // Buffers of the old size stayed valid while one of them was up.
        oldBuffers_.reset();
        return Shown::shown;
    }
    void setOnBufferFree(std::function<void(std::uint32_t, std::uint32_t)> callback) override {
        onFree_ = std::move(callback);
    }
    void setRowAlignment(std::uint32_t bytes) override {
        if (bytes < 4 || bytes > 4096 || (bytes & (bytes - 1)) != 0 || bytes == alignment_) return;
        alignment_ = bytes;
        if (!buffers_) return;
        remake();
        if (onChange_) onChange_();
    }

private:
    void update() {
        GtkWidget* widget = widget_->widget();
        const int scale = gtk_widget_get_scale_factor(widget);
        subsurface_->setBufferScale(scale);
        subsurface_->follow(widget);
        PixelSize pixels;
        if (gtk_widget_get_mapped(widget)) {
            GtkAllocation allocation;
            gtk_widget_get_allocation(widget, &allocation);
            if (allocation.width > 0 && allocation.height > 0)
                pixels = {static_cast<std::uint32_t>(allocation.width * scale),
                          static_cast<std::uint32_t>(allocation.height * scale)};
        }
        if (pixels == pixels_) return;
        pixels_ = pixels;
        if (pixels.width > 0 && (!buffers_ || buffers_->description().width != pixels.width ||
                                 buffers_->description().height != pixels.height))
            remake();
        if (onChange_) onChange_();
    }

    void remake() {
        if (pixels_.width == 0) return;
        if (!oldBuffers_) oldBuffers_ = std::move(buffers_);
        buffers_ = BufferSet::make(shm_, ++generation_, pixels_.width, pixels_.height, alignment_,
                                   [this](std::uint32_t generation, std::uint32_t index) {
                                       if (onFree_) onFree_(generation, index);
                                   });
        if (!buffers_) bufferViewLog().error("No shared memory for frames of {}×{}", pixels_.width, pixels_.height);
    }

    static void changedState(GtkWidget*, gpointer data) { static_cast<GtkBufferFrameView*>(data)->update(); }
    static void allocated(GtkWidget*, GdkRectangle*, gpointer data) {
        static_cast<GtkBufferFrameView*>(data)->update();
    }
    static void scaleChanged(GtkWidget*, GParamSpec*, gpointer data) {
        static_cast<GtkBufferFrameView*>(data)->update();
    }
    static void unrealizing(GtkWidget*, gpointer data) {
        // Before the window goes: no subsurface may outlive its parent surface.
        static_cast<GtkBufferFrameView*>(data)->subsurface_->remove();
    }
    static gboolean drawn(GtkWidget*, cairo_t*, gpointer) { return TRUE; }

    // A widget of no window of its own that GTK never paints: what shows there is our surface's.
    std::shared_ptr<GtkOwnedWidgetView> widget_;
    std::shared_ptr<WidgetSubsurface> subsurface_;
    wl_shm* shm_;
    wl_display* display_;
    std::function<void()> onChange_;
    std::function<void(std::uint32_t, std::uint32_t)> onFree_;
    PixelSize pixels_;
    std::uint32_t generation_ = 0;
    std::uint32_t alignment_ = 4;
    std::unique_ptr<BufferSet> buffers_;
    std::unique_ptr<BufferSet> oldBuffers_;
};

}  // namespace

std::shared_ptr<ForeignFrameView> makeWaylandForeignFrameView(GdkDisplay* display) {
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return nullptr;
    const WaylandGlobals& globals = waylandGlobalsOf(display);
    wl_compositor* compositor = gdk_wayland_display_get_wl_compositor(display);
    if (!compositor || !globals.subcompositor || !globals.shm) return nullptr;
    return std::make_shared<GtkBufferFrameView>(std::make_shared<WidgetSubsurface>(compositor, globals.subcompositor),
                                                globals.shm, gdk_wayland_display_get_wl_display(display));
}

}  // namespace vorlith::platform
