// The Wayland form of a widget's Vulkan surface: a surface of ours, a desynchronised
// subsurface of the widget's toplevel.
#include "platform/wayland/VulkanWaylandSurface.h"
#include "platform/windowing/VulkanWindowSurface.h"
#include "platform/windowing/WaylandSubsurface.h"

#include <gdk/gdkwayland.h>

namespace vorlith::platform {
namespace {

class WaylandWindowSurface final : public VulkanWindowSurface {
public:
    WaylandWindowSurface(GtkWidget* widget, std::shared_ptr<WidgetSubsurface> subsurface)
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
        subsurface_->setBufferScale(gtk_widget_get_scale_factor(widget_));
        subsurface_->follow(widget_);
    }

    // GTK paints the toplevel's surface, below ours.
    bool paintingCoversFrames() const override { return false; }

private:
    GtkWidget* widget_;
    // Shared with the Vulkan surface made on it, which must go first.
    std::shared_ptr<WidgetSubsurface> subsurface_;
};

}  // namespace

std::unique_ptr<VulkanWindowSurface> makeWaylandWindowSurface(GtkWidget* widget, std::string& problem) {
    auto subsurface = WidgetSubsurface::make(widget, problem);
    if (!subsurface) return nullptr;
    return std::make_unique<WaylandWindowSurface>(widget, std::move(subsurface));
}

}  // namespace vorlith::platform
