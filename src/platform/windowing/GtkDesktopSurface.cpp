#include "platform/base/BuildInfo.h"
#include "platform/log/Logger.h"
#include "platform/windowing/DesktopPointer.h"
#include "platform/windowing/DesktopSurface.h"
#include "platform/windowing/GtkLayerSurface.h"
#include "platform/windowing/GtkNativeView.h"
#include "platform/windowing/GtkScreenSpace.h"
#include "platform/windowing/GtkSupport.h"
#include "platform/windowing/GtkWallpaperWindow.h"
#include "platform/windowing/LayerPainter.h"

#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vorlith::platform {
namespace {

const Logger& windowLog() {
    static const Logger logger(buildinfo::bundleIdentifier, "windowing");
    return logger;
}

// Where a native view of the layer tree goes in the window, in points.
struct NativePlacement {
    std::shared_ptr<NativeView> view;
    int x, y, width, height;
    double opacity;
    bool visible;
};

// Hidden views stay placed (hidden), so a page keeps its document and process.
void collectNativeViews(const Layer& layer, double originX, double originY, double opacity, bool visible,
                        std::vector<NativePlacement>& found) {
    visible = visible && !layer.hidden;
    double x = originX + layer.positionX - layer.boundsWidth / 2;
    double y = originY + layer.positionY - layer.boundsHeight / 2;
    double alpha = opacity * std::clamp(layer.opacity, 0.0, 1.0);
    if (layer.nativeView)
        found.push_back(
            NativePlacement{layer.nativeView, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                            static_cast<int>(std::lround(std::max(layer.boundsWidth, 1.0))),
                            static_cast<int>(std::lround(std::max(layer.boundsHeight, 1.0))), alpha, visible});
    for (const auto& sublayer : layer.sublayers)
        if (sublayer) collectNativeViews(*sublayer, x, y, alpha, visible, found);
}

class DesktopGtkWindow final : public Gtk::Window {
public:
    std::shared_ptr<Layer> root;

    DesktopGtkWindow() : onLayer_(gtkOnWayland()) {
        keepAtWallpaperLevel(*this, Gdk::WINDOW_TYPE_HINT_DESKTOP);
        if (onLayer_) {
            // Nothing lies below a background-layer surface: the pointer over the desktop is
            // the wallpaper's, and the only way to see it on Wayland.
            makeLayerSurface(*this, DesktopLayer::background, "vorlith-wallpaper");
            add_events(Gdk::POINTER_MOTION_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK |
                       Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
        } else {
            // Set on the widget before it is shown: GTK applies it at map and keeps it, so
            // every click passes through to the desktop below.
            input_shape_combine_region(Cairo::Region::create());
        }
    }
    ~DesktopGtkWindow() override {
        if (pointerInside_) DesktopPointer::reportLeft();
    }

    bool onLayer() const { return onLayer_; }
    // Where the window is in GTK's coordinates, the origin of its events'.
    PixelRect placement;

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
        cairo_t* cairo = context->cobj();
        // Nothing of ours shows under a page that covers the window.
        if (!covered_) {
            cairo_set_source_rgb(cairo, 0, 0, 0);
            cairo_paint(cairo);
            if (root) paintLayer(cairo, *root);
        }
        // Native views (web pages) draw above the painted layers.
        if (cover_)
            propagate_draw(*cover_, context);
        else if (fixed_)
            propagate_draw(*fixed_, context);
        return true;
    }
    void on_size_allocate(Gtk::Allocation& allocation) override {
        Gtk::Window::on_size_allocate(allocation);
        updateCover();
    }
    bool on_enter_notify_event(GdkEventCrossing*) override {
        if (!pointerInside_) DesktopPointer::reportEntered();
        pointerInside_ = true;
        return false;
    }
    bool on_leave_notify_event(GdkEventCrossing* event) override {
        // A crossing into a child (a web page's widget) leaves the pointer on the desktop.
        if (event->detail == GDK_NOTIFY_INFERIOR) return false;
        if (pointerInside_) DesktopPointer::reportLeft();
        pointerInside_ = false;
        return false;
    }
    bool on_motion_notify_event(GdkEventMotion* event) override {
        DesktopPointer::reportMoved(global(event->x, event->y));
        return false;
    }
    bool on_button_press_event(GdkEventButton* event) override { return reportButton(event, true); }
    bool on_button_release_event(GdkEventButton* event) override { return reportButton(event, false); }

public:
    // Adopts the widgets of the native views in the layer tree, places them at their
    // layers' frames and lets go of the widgets that left the tree.
    void placeNativeViews() {
        std::vector<NativePlacement> placements;
        if (root) collectNativeViews(*root, 0, 0, 1, true, placements);
        if (placements.empty() && !fixed_) return;
        if (!fixed_) {
            fixed_ = std::make_unique<Gtk::Fixed>();
            if (onLayer_) {
                // The pointer is the desktop's, as on X11 where no page sees it directly:
                // a box above the pages takes it, and it goes on to the window's handlers.
                cover_ = std::make_unique<Gtk::EventBox>();
                cover_->set_visible_window(false);
                cover_->set_above_child(true);
                cover_->add(*fixed_);
                add(*cover_);
                cover_->show();
            } else {
                add(*fixed_);
            }
            fixed_->show();
        }
        std::vector<std::shared_ptr<NativeView>> kept;
        covering_.clear();
        fading_ = false;
        for (const auto& placement : placements) {
            auto* native = dynamic_cast<GtkNativeView*>(placement.view.get());
            if (!native) continue;
            GtkWidget* widget = native->widget();
            if (gtk_widget_get_parent(widget) != GTK_WIDGET(fixed_->gobj())) {
                if (GtkWidget* parent = gtk_widget_get_parent(widget))
                    gtk_container_remove(GTK_CONTAINER(parent), widget);
                gtk_fixed_put(fixed_->gobj(), widget, placement.x, placement.y);
            } else {
                gtk_fixed_move(fixed_->gobj(), widget, placement.x, placement.y);
            }
            // Shown first: GTK keeps the size a hidden widget was last measured at, whatever
            // it is asked for while hidden.
            gtk_widget_set_visible(widget, placement.visible);
            gtk_widget_set_size_request(widget, placement.width, placement.height);
            gtk_widget_set_opacity(widget, placement.opacity);
            if (placement.visible && placement.opacity < 1) fading_ = true;
            if (placement.visible && placement.opacity >= 1 && native->drawsOpaqueFrames())
                covering_.push_back(placement);
            kept.push_back(placement.view);
        }
        for (const auto& old : adopted_) {
            if (std::find(kept.begin(), kept.end(), old) != kept.end()) continue;
            auto* native = dynamic_cast<GtkNativeView*>(old.get());
            GtkWidget* widget = native->widget();
            if (gtk_widget_get_parent(widget) == GTK_WIDGET(fixed_->gobj()))
                gtk_container_remove(GTK_CONTAINER(fixed_->gobj()), widget);
        }
        adopted_ = std::move(kept);
        updateCover();
    }

    // Hands every adopted widget back before the window goes.
    void releaseNativeViews() {
        root.reset();
        if (fixed_) placeNativeViews();
    }

private:
    // A page that covers the window draws straight to it: through a back buffer each of its
    // frames would be copied once more, in the X server, at the size of the screen. Only X11
    // windows draw without one; elsewhere the buffer stays and the window still leaves out
    // what is covered.
    void updateCover() {
        const int width = get_allocated_width(), height = get_allocated_height();
        // A page fading in over another is blended with it: through the buffer, or the page
        // below would show alone between the two.
        const bool covered = !fading_ && std::any_of(covering_.begin(), covering_.end(), [&](const auto& frame) {
            return frame.x <= 0 && frame.y <= 0 && frame.x + frame.width >= width && frame.y + frame.height >= height;
        });
        if (covered == covered_) return;
        covered_ = covered;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        gtk_widget_set_double_buffered(GTK_WIDGET(gobj()), !covered);
#pragma GCC diagnostic pop
        // Seen from outside, either way draws the same picture: only the log tells them apart.
        if (covered)
            windowLog().debug(
                "Desktop window of {}x{} drops its back buffer: a page covering it draws straight to "
                "the screen",
                width, height);
        else
            windowLog().debug("Desktop window of {}x{} draws through its back buffer again", width, height);
        queue_draw();
    }

    ScreenPoint global(double x, double y) const { return gtkScreenSpace().toGlobal(placement.x + x, placement.y + y); }
    bool reportButton(GdkEventButton* event, bool down) {
        // Single left-button presses only, as on X11: a double click's extra events are none.
        if (event->button != 1 || event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) return false;
        DesktopPointer::reportButton(down, global(event->x, event->y));
        return false;
    }

    const bool onLayer_;
    bool pointerInside_ = false;
    std::unique_ptr<Gtk::EventBox> cover_;
    std::unique_ptr<Gtk::Fixed> fixed_;
    // Kept alive while placed: their widgets are children of `fixed_`.
    std::vector<std::shared_ptr<NativeView>> adopted_;
    // The shown pages that draw opaque frames, at full opacity.
    std::vector<NativePlacement> covering_;
    // Whether a shown page is translucent.
    bool fading_ = false;
    bool covered_ = false;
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
        if (window_->onLayer())
            window_->placement = placeLayerSurface(*window_, frame, DesktopLayer::background);
        else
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
        window_->releaseNativeViews();
        window_->hide();
        window_.reset();
    }
    void setRootLayer(std::shared_ptr<Layer> layer) override {
        if (window_) window_->root = std::move(layer);
        setNeedsDisplay();
    }
    void setNeedsDisplay() override {
        if (!window_) return;
        window_->placeNativeViews();
        window_->queue_draw();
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
