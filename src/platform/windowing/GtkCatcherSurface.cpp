#include "platform/windowing/CatcherSurface.h"
#include "platform/windowing/GtkLayerSurface.h"
#include "platform/windowing/GtkScreenSpace.h"
#include "platform/windowing/GtkSupport.h"
#include "platform/windowing/GtkWallpaperWindow.h"
#include "platform/windowing/OwnWindows.h"

#include <gtkmm.h>

namespace vorlith::platform {
namespace {

// Above the desktop windows (which are kept below as desktop-type windows) and below
// ordinary windows; invisible where a compositor blends its transparent content. On Wayland
// a surface on the bottom layer, between the wallpaper's and the windows.
class CatcherGtkWindow final : public Gtk::Window {
public:
    CatcherSurface::ButtonHandler onButton;
    const bool onLayer;
    // Where the window is in GTK's coordinates: on Wayland its events' only origin.
    PixelRect placement;

    CatcherGtkWindow() : onLayer(gtkOnWayland()) {
        keepAtWallpaperLevel(*this, Gdk::WINDOW_TYPE_HINT_UTILITY);
        auto visual = get_screen()->get_rgba_visual();
        if (visual) gtk_widget_set_visual(GTK_WIDGET(gobj()), visual->gobj());
        add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
        if (onLayer) makeLayerSurface(*this, DesktopLayer::bottom, "vorlith-press-catcher");
    }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
        context->set_operator(Cairo::OPERATOR_SOURCE);
        context->set_source_rgba(0, 0, 0, 0);
        context->paint();
        return true;
    }
    bool on_button_press_event(GdkEventButton* event) override { return report(event, true); }
    bool on_button_release_event(GdkEventButton* event) override { return report(event, false); }

private:
    bool report(GdkEventButton* event, bool down) {
        // Only single left-button presses: a double click's extra events are not presses.
        if (event->button != 1 || event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) return true;
        if (!onButton) return true;
        if (onLayer) {
            // A Wayland client knows no global position; its surface's place is ours.
            auto handler = onButton;
            handler(down, gtkScreenSpace().toGlobal(placement.x + event->x, placement.y + event->y));
            return true;
        }
        // The pointer's position now, not the event's window-relative one.
        double x = event->x_root;
        double y = event->y_root;
        if (event->device) {
            int px = 0, py = 0;
            gdk_device_get_position(event->device, nullptr, &px, &py);
            x = px;
            y = py;
        }
        auto handler = onButton;
        handler(down, gtkScreenSpace().toGlobal(x, y));
        return true;
    }
};

class GtkCatcherSurface final : public CatcherSurface {
public:
    GtkCatcherSurface() : window_(std::make_unique<CatcherGtkWindow>()) {
        window_->set_default_size(1, 1);
        gtk_widget_realize(GTK_WIDGET(window_->gobj()));
        OwnWindows::add(nativeWindowID());
    }
    ~GtkCatcherSurface() override { close(); }

    ScreenRect frame() const override { return frame_; }
    void setFrame(const ScreenRect& frame) override {
        frame_ = frame;
        if (!window_) return;
        if (window_->onLayer)
            window_->placement = placeLayerSurface(*window_, frame, DesktopLayer::bottom);
        else
            placeWindow(*window_, frame);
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
        OwnWindows::remove(nativeWindowID());
        window_->hide();
        window_.reset();
    }
    void setButtonHandler(ButtonHandler handler) override {
        if (window_) window_->onButton = std::move(handler);
    }
    std::uint64_t nativeWindowID() const override { return window_ ? x11WindowID(*window_) : 0; }

private:
    std::unique_ptr<CatcherGtkWindow> window_;
    ScreenRect frame_;
};

}  // namespace

std::unique_ptr<CatcherSurface> makeGtkCatcherSurface() { return std::make_unique<GtkCatcherSurface>(); }

}  // namespace vorlith::platform
