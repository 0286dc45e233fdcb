#include "app/shell/ApplicationActivation.h"

#include <gtk/gtk.h>

namespace vorlith {

namespace {

// Whether any window of the process holds the keyboard focus now.
bool anyWindowIsActive() {
    GList* windows = gtk_window_list_toplevels();
    bool active = false;
    for (GList* window = windows; window && !active; window = window->next)
        active = gtk_window_is_active(GTK_WINDOW(window->data));
    g_list_free(windows);
    return active;
}

}  // namespace

ApplicationActivation::ApplicationActivation(std::function<void()> onBecomeActive)
    : onBecomeActive_(std::move(onBecomeActive)) {
    // Emission hooks see the focus events of every widget, of windows not made yet too; only
    // a window's own (the window manager's focus) counts, not the focus moving inside it.
    focusInSignal_ = g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET);
    focusOutSignal_ = g_signal_lookup("focus-out-event", GTK_TYPE_WIDGET);
    focusInHook_ = g_signal_add_emission_hook(focusInSignal_, 0, &ApplicationActivation::focusChanged, this, nullptr);
    focusOutHook_ = g_signal_add_emission_hook(focusOutSignal_, 0, &ApplicationActivation::focusChanged, this, nullptr);
}

ApplicationActivation::~ApplicationActivation() {
    g_signal_remove_emission_hook(focusInSignal_, focusInHook_);
    g_signal_remove_emission_hook(focusOutSignal_, focusOutHook_);
    if (pendingActivation_) g_source_remove(pendingActivation_);
    if (pendingCheck_) g_source_remove(pendingCheck_);
}

gboolean ApplicationActivation::focusChanged(GSignalInvocationHint* hint, guint count, const GValue* values,
                                             gpointer data) {
    auto* self = static_cast<ApplicationActivation*>(data);
    GObject* instance = count > 0 ? static_cast<GObject*>(g_value_peek_pointer(&values[0])) : nullptr;
    if (instance && GTK_IS_WINDOW(instance)) {
        if (hint->signal_id == self->focusInSignal_)
            self->focusCameIn(instance);
        else
            self->focusWentOut(instance);
    }
    return TRUE;
}

void ApplicationActivation::focusCameIn(const void* window) {
    if (pendingCheck_) {
        g_source_remove(pendingCheck_);
        pendingCheck_ = 0;
        // The focus passing from one of our windows to another: the loss just seen was none.
        // Back to the window that lost it, it was elsewhere in between (the person was
        // quicker than this process).
        if (window != lostFocus_) return;
        active_ = false;
    }
    if (active_) return;
    active_ = true;
    if (pendingActivation_) return;
    pendingActivation_ = g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<ApplicationActivation*>(data);
            self->pendingActivation_ = 0;
            // The handler may well end this object (a quit).
            const auto onBecomeActive = self->onBecomeActive_;
            if (onBecomeActive) onBecomeActive();
            return G_SOURCE_REMOVE;
        },
        this);
}

void ApplicationActivation::focusWentOut(const void* window) {
    lostFocus_ = window;
    // The window manager takes the focus from one window before giving it to the next; the
    // events of both come together, and an idle turn comes only after GTK has handled them.
    if (pendingCheck_) return;
    pendingCheck_ = g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<ApplicationActivation*>(data);
            self->pendingCheck_ = 0;
            self->active_ = anyWindowIsActive();
            return G_SOURCE_REMOVE;
        },
        this);
}

}  // namespace vorlith
