#pragma once

#include <glib-object.h>

#include <functional>

namespace vorlith {

// Tells when the application becomes active on the desktop: one of its windows takes the
// keyboard focus while none of them held it (the person clicks one, picks it in the task
// bar, or the window manager gives a new one the focus). Focus passing between its own
// windows is no new activation, and neither is its losing the focus. Every GTK window of
// the process counts, the ones made later too. Main thread only; GTK must be initialised.
class ApplicationActivation {
public:
    // Called on a later turn of the main loop than the focus change, outside GTK's event
    // handling, so that it may change what the windows show.
    explicit ApplicationActivation(std::function<void()> onBecomeActive);
    ~ApplicationActivation();
    ApplicationActivation(const ApplicationActivation&) = delete;
    ApplicationActivation& operator=(const ApplicationActivation&) = delete;

    bool isActive() const { return active_; }

private:
    static gboolean focusChanged(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer data);
    // The window is compared only, never used: it may be gone.
    void focusCameIn(const void* window);
    void focusWentOut(const void* window);

    std::function<void()> onBecomeActive_;
    bool active_ = false;
    const void* lostFocus_ = nullptr;
    guint focusInSignal_ = 0, focusOutSignal_ = 0;
    gulong focusInHook_ = 0, focusOutHook_ = 0;
    guint pendingActivation_ = 0, pendingCheck_ = 0;
};

}  // namespace vorlith
