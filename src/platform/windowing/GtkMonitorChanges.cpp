/*
 * Turns bursts of GDK monitor signals into single callbacks. Display signals keep the list of
 * followed monitors current, property signals on those monitors tell of changes in place, and both
 * routes end in report(), which keeps at most one idle source queued on the main loop. The signal
 * handlers and the idle hold a raw pointer to the observer, so its destructor has to undo them
 * before the memory goes.
 */
#include "platform/windowing/GtkMonitorChanges.h"

#include <gtk/gtk.h>

#include <vector>

namespace vorlith::platform {
namespace {

class GtkMonitorObserver {
public:
    explicit GtkMonitorObserver(std::function<void()> changed) : changed_(std::move(changed)) {
        display_ = gdk_display_get_default();
        if (!display_) return;
        g_object_ref(display_);
        addedSignal_ =
            g_signal_connect_swapped(display_, "monitor-added", G_CALLBACK(&GtkMonitorObserver::added), this);
        removedSignal_ =
            g_signal_connect_swapped(display_, "monitor-removed", G_CALLBACK(&GtkMonitorObserver::removed), this);
        for (int i = 0; i < gdk_display_get_n_monitors(display_); ++i) follow(gdk_display_get_monitor(display_, i));
    }
    ~GtkMonitorObserver() {
        if (idle_) g_source_remove(idle_);
        for (GdkMonitor* monitor : monitors_) {
            g_signal_handlers_disconnect_by_data(monitor, this);
            g_object_unref(monitor);
        }
        if (display_) {
            g_signal_handler_disconnect(display_, addedSignal_);
            g_signal_handler_disconnect(display_, removedSignal_);
            g_object_unref(display_);
        }
    }
    GtkMonitorObserver(const GtkMonitorObserver&) = delete;
    GtkMonitorObserver& operator=(const GtkMonitorObserver&) = delete;

private:
    void follow(GdkMonitor* monitor) {
        g_object_ref(monitor);
        monitors_.push_back(monitor);
        for (const char* property : {"notify::geometry", "notify::scale-factor", "notify::workarea"})
            g_signal_connect_swapped(monitor, property, G_CALLBACK(&GtkMonitorObserver::monitorChanged), this);
    }
    static void added(GtkMonitorObserver* self, GdkMonitor* monitor) {
        self->follow(monitor);
        self->report();
    }
    static void removed(GtkMonitorObserver* self, GdkMonitor* monitor) {
        for (auto it = self->monitors_.begin(); it != self->monitors_.end(); ++it) {
            if (*it != monitor) continue;
            // Disconnecting comes before the unref, because the reference taken in follow() may be
            // the last one keeping the monitor alive.
            g_signal_handlers_disconnect_by_data(monitor, self);
            g_object_unref(monitor);
            self->monitors_.erase(it);
            break;
        }
        self->report();
    }
    static void monitorChanged(GtkMonitorObserver* self) { self->report(); }

    void report() {
        // If one change fires both geometry and workarea notifications, the first queues the idle
        // and the second returns here.
        if (idle_) return;
        idle_ = g_idle_add(
            [](gpointer data) -> gboolean {
                auto* self = static_cast<GtkMonitorObserver*>(data);
                // Cleared before the handler runs, so a change during the call can queue a new
                // report, and a destructor run from it does not remove the source being
                // dispatched. After the call self may be gone, so nothing below touches it.
                self->idle_ = 0;
                // The handler may end the observation: hold a copy.
                auto changed = self->changed_;
                if (changed) changed();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    std::function<void()> changed_;
    GdkDisplay* display_ = nullptr;
    gulong addedSignal_ = 0, removedSignal_ = 0;
    std::vector<GdkMonitor*> monitors_;
    guint idle_ = 0;
};

}  // namespace

std::shared_ptr<void> observeGtkMonitorChanges(std::function<void()> changed) {
    // The shared_ptr<void> keeps the concrete type's deleter, so releasing the last copy runs
    // ~GtkMonitorObserver.
    return std::make_shared<GtkMonitorObserver>(std::move(changed));
}

}  // namespace vorlith::platform
