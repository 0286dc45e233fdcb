#pragma once

// For the GTK sources of the platform layers: the toolkit side of `NativeView`.
#include "platform/windowing/Layer.h"

#include <gtk/gtk.h>

namespace vorlith::platform {

// A native view backed by a GTK widget, which it keeps alive while it exists. A desktop
// surface adopts the widget as its child while the view is in its layer tree.
class GtkNativeView : public NativeView {
public:
    virtual GtkWidget* widget() const = 0;
    // Whether every draw of the widget fills its whole frame with opaque pixels. A window
    // wholly covered by such a widget at full opacity draws nothing of its own under it and
    // lets the widget draw straight to the screen, without a copy through a back buffer.
    virtual bool drawsOpaqueFrames() const { return false; }
};

// A native view of a widget it owns: taken from its floating reference when the view is made,
// destroyed with the view.
class GtkOwnedWidgetView : public GtkNativeView {
public:
    explicit GtkOwnedWidgetView(GtkWidget* widget) : widget_(GTK_WIDGET(g_object_ref_sink(widget))) {}
    ~GtkOwnedWidgetView() override {
        gtk_widget_destroy(widget_);
        g_object_unref(widget_);
    }
    GtkOwnedWidgetView(const GtkOwnedWidgetView&) = delete;
    GtkOwnedWidgetView& operator=(const GtkOwnedWidgetView&) = delete;
    GtkWidget* widget() const final { return widget_; }

private:
    GtkWidget* widget_;
};

}  // namespace vorlith::platform
