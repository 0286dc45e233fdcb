/*
 * Turns the single "activate" signal of a GApplication into two callbacks: the first activation
 * calls `onLaunch`, a later one `onReopen`. Both are looked up when the signal arrives, so a
 * caller sets them after construction and before `run`. `registerInstance` settles beforehand
 * whether that signal will be raised here or in another process.
 */
#include "app/shell/VorlithApp.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace vorlith {

struct VorlithApp::Impl {
    GApplication* application = nullptr;
    bool launched = false;
    VorlithApp* owner = nullptr;

    static void activated(GApplication*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->launched) {
            // Set before the callback, so an activation that arrives while `onLaunch` is still
            // working counts as a reopen.
            self->launched = true;
            // The application has no window it must keep open: it runs until it is quit.
            g_application_hold(self->application);
            if (self->owner->onLaunch) self->owner->onLaunch();
            return;
        }
        if (self->owner->onReopen) self->owner->onReopen();
    }
};

VorlithApp::VorlithApp(const std::string& applicationID, bool withWindows) : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->application = withWindows
                             ? G_APPLICATION(gtk_application_new(applicationID.c_str(), G_APPLICATION_DEFAULT_FLAGS))
                             : g_application_new(applicationID.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(impl_->application, "activate", G_CALLBACK(&Impl::activated), impl_.get());
}

VorlithApp::~VorlithApp() {
    // The handler carries a raw pointer to `impl_`, and another holder may keep the application
    // alive past the unref below.
    g_signal_handlers_disconnect_by_data(impl_->application, impl_.get());
    g_object_unref(impl_->application);
}

VorlithApp::Instance VorlithApp::registerInstance() {
    GError* error = nullptr;
    if (!g_application_register(impl_->application, nullptr, &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw Error("Could not register Vorlith on the session bus: " + message);
    }
    return g_application_get_is_remote(impl_->application) ? Instance::remote : Instance::primary;
}

// Without arguments GApplication simply activates: a primary raises the signal here, a remote
// sends it to the primary.
int VorlithApp::run() { return g_application_run(impl_->application, 0, nullptr); }

void VorlithApp::quit() { g_application_quit(impl_->application); }

void* VorlithApp::nativeApplication() const { return impl_->application; }

}  // namespace vorlith
