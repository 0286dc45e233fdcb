#pragma once

#include <gtk/gtk.h>

namespace vorlith::views {

// GTK's combo boxes, scales and spin buttons change their value under the mouse wheel. In a
// scrolled panel that turns scrolling past them into edits the user never meant: the
// wallpaper, scaling or volume of a display changes, is saved and applied. Below `root`,
// every such control lets the wheel scroll the panel around it instead; clicks, drags and
// keys still change it. Call again after adding controls; each is changed once.
void leaveWheelToScrolling(GtkWidget* root);

}  // namespace vorlith::views
