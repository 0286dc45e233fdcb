#include "app/views/WheelScrolling.h"

namespace vorlith::views {

namespace {

constexpr const char* kMarkKey = "vorlith-wheel-scrolls";

bool takesTheWheel(GtkWidget* widget) {
    // Scrollbars are ranges too, and the wheel is theirs.
    if (GTK_IS_SCROLLBAR(widget)) return false;
    return GTK_IS_COMBO_BOX(widget) || GTK_IS_RANGE(widget) || GTK_IS_SPIN_BUTTON(widget);
}

// Runs before the control's own handler: stopping the emission skips that handler, and
// answering "not handled" lets the event go on to the enclosing scrolled window.
gboolean passWheelOn(GtkWidget* widget, GdkEvent*, gpointer) {
    g_signal_stop_emission_by_name(widget, "scroll-event");
    return FALSE;
}

void visit(GtkWidget* widget, gpointer) {
    if (takesTheWheel(widget) && !g_object_get_data(G_OBJECT(widget), kMarkKey)) {
        g_object_set_data(G_OBJECT(widget), kMarkKey, GINT_TO_POINTER(1));
        g_signal_connect(widget, "scroll-event", G_CALLBACK(&passWheelOn), nullptr);
    }
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), &visit, nullptr);
}

}  // namespace

void leaveWheelToScrolling(GtkWidget* root) {
    if (root) visit(root, nullptr);
}

}  // namespace vorlith::views
