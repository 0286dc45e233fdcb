/*
 * Shows a layer's GTK widget in an off-screen window for as long as the returned token lives.
 * show() finds the widget through the layer's native view and hands both to an OffscreenWindow,
 * whose constructor moves the widget in and whose destructor takes it out again.
 */
#include "platform/windowing/GtkOffscreenStage.h"

#include "platform/windowing/GtkNativeView.h"

#include <gtk/gtk.h>

namespace vorlith::platform {
namespace {

// The window and the widget it holds; giving the widget back leaves it free for a desktop
// surface, as it was before.
class OffscreenWindow {
public:
    OffscreenWindow(std::shared_ptr<NativeView> view, GtkWidget* widget, int width, int height)
        : view_(std::move(view)), widget_(widget), window_(gtk_offscreen_window_new()) {
        gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
        gtk_widget_set_size_request(widget_, width, height);
        // A GTK widget has one parent at a time, so it must be detached before the add; view_
        // keeps it alive when the old container drops its reference.
        if (GtkWidget* parent = gtk_widget_get_parent(widget_)) gtk_container_remove(GTK_CONTAINER(parent), widget_);
        gtk_container_add(GTK_CONTAINER(window_), widget_);
        gtk_widget_show_all(window_);
    }
    ~OffscreenWindow() {
        // If another container has taken the widget meanwhile, it stays there. Left in this
        // window, it would be destroyed along with it.
        if (gtk_widget_get_parent(widget_) == window_) gtk_container_remove(GTK_CONTAINER(window_), widget_);
        gtk_widget_set_size_request(widget_, -1, -1);
        gtk_widget_destroy(window_);
    }
    OffscreenWindow(const OffscreenWindow&) = delete;
    OffscreenWindow& operator=(const OffscreenWindow&) = delete;

private:
    std::shared_ptr<NativeView> view_;  // keeps the widget alive while it is shown
    GtkWidget* widget_;
    GtkWidget* window_;
};

class GtkOffscreenStage final : public OffscreenStage {
public:
    std::shared_ptr<void> show(const std::shared_ptr<Layer>& layer, int width, int height) override {
        auto native = layer ? std::dynamic_pointer_cast<GtkNativeView>(layer->nativeView) : nullptr;
        // With no GTK widget to show, the caller still gets a non-null token, whose release does
        // nothing.
        if (!native || !native->widget()) return std::make_shared<int>(0);
        return std::make_shared<OffscreenWindow>(native, native->widget(), width, height);
    }
};

}  // namespace

std::unique_ptr<OffscreenStage> makeGtkOffscreenStage() { return std::make_unique<GtkOffscreenStage>(); }

}  // namespace vorlith::platform
