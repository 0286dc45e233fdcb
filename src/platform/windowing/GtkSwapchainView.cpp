#include "platform/base/BuildInfo.h"
#include "platform/gpu/vulkan/SwapchainPresenter.h"
#include "platform/gpu/vulkan/VulkanDevice.h"
#include "platform/log/Logger.h"
#include "platform/windowing/GtkNativeView.h"
#include "platform/windowing/ReleasablePresenter.h"
#include "platform/windowing/SwapchainView.h"
#include "platform/windowing/VulkanWindowSurface.h"

#include <chrono>
#include <exception>

namespace vorlith::platform {
namespace {

const Logger& viewLog() {
    static const Logger logger(buildinfo::bundleIdentifier, "windowing");
    return logger;
}

// How long letting go of a window waits for the frames drawing into it.
constexpr std::chrono::milliseconds releaseLimit{5000};

class GtkSwapchainView final : public SwapchainView {
public:
    explicit GtkSwapchainView(std::shared_ptr<gpu::vulkan::VulkanDevice> device)
        : device_(std::move(device)), widget_(std::make_shared<GtkOwnedWidgetView>(gtk_drawing_area_new())) {
        GtkWidget* widget = widget_->widget();
        gtk_widget_set_app_paintable(widget, TRUE);
        // The swapchain fills the window; GTK's own painting of it would only cover the frame.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_widget_set_double_buffered(widget, FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_signal_connect(widget, "hierarchy-changed", G_CALLBACK(&GtkSwapchainView::hierarchyChanged), this);
        g_signal_connect_after(widget, "realize", G_CALLBACK(&GtkSwapchainView::realized), this);
        g_signal_connect(widget, "unrealize", G_CALLBACK(&GtkSwapchainView::unrealizing), this);
        g_signal_connect_after(widget, "map", G_CALLBACK(&GtkSwapchainView::mappedOrUnmapped), this);
        g_signal_connect_after(widget, "unmap", G_CALLBACK(&GtkSwapchainView::mappedOrUnmapped), this);
        g_signal_connect(widget, "size-allocate", G_CALLBACK(&GtkSwapchainView::allocated), this);
        g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(&GtkSwapchainView::scaleChanged), this);
        g_signal_connect(widget, "draw", G_CALLBACK(&GtkSwapchainView::exposed), this);
    }

    ~GtkSwapchainView() override {
        release();
        g_signal_handlers_disconnect_by_data(widget_->widget(), this);
    }

    std::shared_ptr<NativeView> nativeView() const override { return widget_; }
    std::shared_ptr<gpu::Presenter> presenter() const override { return presenter_; }
    bool isInWindow() const override {
        return !released_ && gtk_widget_get_toplevel(widget_->widget()) != widget_->widget();
    }
    bool isReady() const override {
        return presenter_ && !presenter_->isReleased() && gtk_widget_get_mapped(widget_->widget()) &&
               pixels_.width > 0 && pixels_.height > 0;
    }
    std::string problem() const override { return problem_; }
    PixelSize pixelSize() const override { return pixels_; }
    void setOnChange(std::function<void()> callback) override { onChange_ = std::move(callback); }

    void release() override {
        released_ = true;
        if (presenter_) presenter_->release(releaseLimit);
    }

private:
    void changed() {
        if (onChange_) onChange_();
    }

    // The size counts once GTK has given the shown widget its place: a widget shown again
    // keeps its old allocation until then.
    void updatePixels(bool allocatedNow) {
        GtkWidget* widget = widget_->widget();
        PixelSize pixels = pixels_;
        if (!gtk_widget_get_mapped(widget)) {
            pixels = {};
        } else if (allocatedNow || pixels_.width > 0) {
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

    void makeSurface() {
        if (released_) return;
        std::string problem;
        windowSurface_ = makeVulkanWindowSurface(widget_->widget(), problem);
        if (windowSurface_) {
            try {
                if (auto surface = windowSurface_->makeSurface(device_->context(), problem)) {
                    presenter_ = std::make_shared<ReleasablePresenter>(
                        std::make_shared<gpu::vulkan::SwapchainPresenter>(device_, std::move(surface)));
                }
            } catch (const std::exception& error) {
                problem = error.what();
            }
            windowSurface_->follow();
        }
        if (!problem.empty()) {
            if (problem_.empty()) viewLog().error("A view cannot show frames through a swapchain: {}", problem);
            problem_ = problem;
        }
        changed();
    }

    void follow() {
        if (windowSurface_) windowSurface_->follow();
    }

    static void hierarchyChanged(GtkWidget* widget, GtkWidget*, gpointer data) {
        // Realized with the window around it even while hidden, so the surface is ready
        // before the first frame.
        GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
        if (toplevel != widget && gtk_widget_get_realized(toplevel) && !gtk_widget_get_realized(widget))
            gtk_widget_realize(widget);
        static_cast<GtkSwapchainView*>(data)->changed();
    }
    static void realized(GtkWidget*, gpointer data) { static_cast<GtkSwapchainView*>(data)->makeSurface(); }
    static void unrealizing(GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkSwapchainView*>(data);
        // Before the window goes: the swapchain and surface must not outlive it.
        if (self->presenter_) self->presenter_->release(releaseLimit);
        self->presenter_.reset();
        self->windowSurface_.reset();
        self->pixels_ = {};
        self->changed();
    }
    static void mappedOrUnmapped(GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkSwapchainView*>(data);
        self->follow();
        self->updatePixels(false);
    }
    static void allocated(GtkWidget*, GdkRectangle*, gpointer data) {
        auto* self = static_cast<GtkSwapchainView*>(data);
        self->follow();
        self->updatePixels(true);
    }
    static void scaleChanged(GtkWidget*, GParamSpec*, gpointer data) {
        auto* self = static_cast<GtkSwapchainView*>(data);
        self->follow();
        self->updatePixels(false);
    }
    static gboolean exposed(GtkWidget*, cairo_t*, gpointer data) {
        auto* self = static_cast<GtkSwapchainView*>(data);
        // Nothing is painted: where that loses the picture, a new frame must show.
        if (self->windowSurface_ && self->windowSurface_->paintingCoversFrames()) self->changed();
        return TRUE;
    }

    std::shared_ptr<gpu::vulkan::VulkanDevice> device_;
    // The widget the desktop surface adopts: a drawing area with a window of its own that GTK
    // never paints, so that what the swapchain shows in it stays.
    std::shared_ptr<GtkOwnedWidgetView> widget_;
    std::shared_ptr<ReleasablePresenter> presenter_;
    // Made with the widget's window; it outlives the presenter's use of it.
    std::unique_ptr<VulkanWindowSurface> windowSurface_;
    std::function<void()> onChange_;
    PixelSize pixels_;
    std::string problem_;
    bool released_ = false;
};

}  // namespace

std::shared_ptr<SwapchainView> makeSwapchainView(const std::shared_ptr<gpu::Device>& device) {
    auto vulkan = std::dynamic_pointer_cast<gpu::vulkan::VulkanDevice>(device);
    // Elsewhere frames show through the layer tree.
    if (!vulkan || !offersVulkanWindowSurfaces(gdk_display_get_default())) return nullptr;
    return std::make_shared<GtkSwapchainView>(std::move(vulkan));
}

}  // namespace vorlith::platform
