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
};

}  // namespace vorlith::platform
