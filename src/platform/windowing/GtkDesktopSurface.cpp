#include "platform/windowing/DesktopSurface.h"
#include "platform/windowing/GtkWallpaperWindow.h"
#include "platform/windowing/LayerPainter.h"

#include <gtkmm.h>

namespace vorlith::platform {
namespace {

class DesktopGtkWindow final : public Gtk::Window {
public:
    std::shared_ptr<Layer> root;

    DesktopGtkWindow() {
        keepAtWallpaperLevel(*this, Gdk::WINDOW_TYPE_HINT_DESKTOP);
        // Set on the widget before it is shown: GTK applies it at map and keeps it, so
        // every click passes through to the desktop below.
        input_shape_combine_region(Cairo::Region::create());
    }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
        cairo_t* cairo = context->cobj();
        cairo_set_source_rgb(cairo, 0, 0, 0);
        cairo_paint(cairo);
        if (root) paintLayer(cairo, *root);
        return true;
    }
};

class GtkDesktopSurface final : public DesktopSurface {
public:
    explicit GtkDesktopSurface(const ScreenRect& frame) : window_(std::make_unique<DesktopGtkWindow>()) {
        setFrame(frame);
        gtk_widget_realize(GTK_WIDGET(window_->gobj()));
    }
    ~GtkDesktopSurface() override { close(); }

    ScreenRect frame() const override { return frame_; }
    void setFrame(const ScreenRect& frame) override {
        frame_ = frame;
        if (!window_) return;
        placeWindow(*window_, frame);
        window_->queue_draw();
    }
    bool isVisible() const override { return window_ && window_->get_visible(); }
    void show() override {
        if (window_) window_->show();
    }
    void hide() override {
        if (window_) window_->hide();
    }
    void close() override {
        if (!window_) return;
        window_->hide();
        window_.reset();
    }
    void setRootLayer(std::shared_ptr<Layer> layer) override {
        if (window_) window_->root = std::move(layer);
        setNeedsDisplay();
    }
    void setNeedsDisplay() override {
        if (window_) window_->queue_draw();
    }
    double backingScale() const override { return window_ ? window_->get_scale_factor() : 1; }
    std::uint64_t nativeWindowID() const override { return window_ ? x11WindowID(*window_) : 0; }

private:
    std::unique_ptr<DesktopGtkWindow> window_;
    ScreenRect frame_;
};

}  // namespace

std::unique_ptr<DesktopSurface> makeGtkDesktopSurface(const ScreenRect& frame) {
    return std::make_unique<GtkDesktopSurface>(frame);
}

}  // namespace vorlith::platform
