/*
 * Turns two system signals into changes between critical and normal memory pressure. `watch`
 * subscribes to GLib's memory monitor and arms a trigger on the stall file; either can be absent
 * without affecting the other. Both lead to `critical`, which reports critical and starts a timer
 * that reports normal after a stretch without warnings. The callbacks get a raw `this`, so the
 * destructor takes them down before the members go.
 */
#include "platform/base/BuildInfo.h"
#include "platform/log/Logger.h"
#include "platform/system/MemoryPressure.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vorlith::platform {
namespace {

const Logger& pressureLog() {
    static const Logger logger(buildinfo::bundleIdentifier, "MemoryPressure");
    return logger;
}

class SystemMemoryPressureSource final : public MemoryPressureSource {
public:
    SystemMemoryPressureSource(Scheduler& scheduler, MemoryPressureOptions options)
        : scheduler_(scheduler), options_(std::move(options)) {}

    ~SystemMemoryPressureSource() override {
        if (monitor_ != nullptr) {
            // The monitor is GLib's shared default and can outlive this object, so dropping the
            // reference alone would leave a handler with a dangling `this`.
            g_signal_handlers_disconnect_by_data(monitor_, this);
            g_object_unref(monitor_);
        }
        if (stallSource_ != nullptr) {
            // The source goes before its descriptor is closed; otherwise the main context could go
            // on polling a number that no longer belongs to it.
            g_source_destroy(stallSource_);
            g_source_unref(stallSource_);
        }
        if (stallFile_ >= 0) ::close(stallFile_);
    }

    void watch(std::function<void(MemoryPressure)> changed) override {
        // The first listener stays and later calls do nothing, so signal and trigger are set up
        // once. `changed` must hold a function, since `critical` calls it unchecked.
        if (changed_) return;
        changed_ = std::move(changed);
        // GLib's choice of monitor: low-memory-monitor over the system bus, or the portal.
        monitor_ = g_memory_monitor_dup_default();
        if (monitor_ != nullptr) g_signal_connect(monitor_, "low-memory-warning", G_CALLBACK(&warned), this);
        armStallTrigger();
    }

private:
    static void warned(GMemoryMonitor*, GMemoryMonitorWarningLevel level, gpointer data) {
        // Low and medium warnings ask for caches; only a critical one gives scripts back.
        if (level >= G_MEMORY_MONITOR_WARNING_LEVEL_CRITICAL)
            static_cast<SystemMemoryPressureSource*>(data)->critical();
    }

    static gboolean stalled(gint, GIOCondition condition, gpointer data) {
        auto* self = static_cast<SystemMemoryPressureSource*>(data);
        if ((condition & (G_IO_ERR | G_IO_HUP | G_IO_NVAL)) != 0) {
            // The kernel dropped the trigger (its file went away): stop listening to it.
            pressureLog().notice("memory pressure: the stall trigger on {} ended", self->options_.stallFile.string());
            // This detaches the source from its context. The object keeps its own reference and
            // the open descriptor, and the destructor releases both.
            return G_SOURCE_REMOVE;
        }
        self->critical();
        return G_SOURCE_CONTINUE;
    }

    void armStallTrigger() {
        if (options_.stallFile.empty()) return;
        // Opened for writing as well because the trigger is set by writing to the file. The same
        // descriptor is polled afterwards, so it has to stay open.
        const int file = ::open(options_.stallFile.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (file < 0) {
            pressureLog().info("memory pressure: no stall information at {}: {}", options_.stallFile.string(),
                               std::strerror(errno));
            return;
        }
        // The trigger is its text with the terminating zero, written at once.
        const std::string& trigger = options_.stallTrigger;
        // On failure the reason is logged before the descriptor is closed, since `close` may
        // overwrite `errno`.
        if (::write(file, trigger.c_str(), trigger.size() + 1) < 0) {
            pressureLog().info("memory pressure: stall trigger \"{}\" refused by {}: {}", trigger,
                               options_.stallFile.string(), std::strerror(errno));
            ::close(file);
            return;
        }
        stallFile_ = file;
        stallSource_ = g_unix_fd_source_new(file, static_cast<GIOCondition>(G_IO_PRI | G_IO_ERR));
        g_source_set_callback(stallSource_, G_SOURCE_FUNC(&stalled), this, nullptr);
        // `stalled` runs wherever the thread-default context of the thread calling `watch` is
        // iterated. Attaching does not need this reference afterwards, so it is dropped at once.
        GMainContext* context = g_main_context_ref_thread_default();
        g_source_attach(stallSource_, context);
        g_main_context_unref(context);
        pressureLog().notice("memory pressure: listening to stalls on {} ({})", options_.stallFile.string(), trigger);
    }

    void critical() {
        pressureLog().notice("memory pressure: critical");
        // Each warning restarts the quiet stretch that ends in normal.
        quiet_ = scheduler_.after(options_.quietAfter, [this] {
            pressureLog().notice("memory pressure: normal");
            changed_(MemoryPressure::normal);
        });
        changed_(MemoryPressure::critical);
    }

    // Kept by reference, so the scheduler must outlive this object.
    Scheduler& scheduler_;
    MemoryPressureOptions options_;
    std::function<void(MemoryPressure)> changed_;
    GMemoryMonitor* monitor_ = nullptr;
    int stallFile_ = -1;
    GSource* stallSource_ = nullptr;
    Timer quiet_;
};

}  // namespace

std::unique_ptr<MemoryPressureSource> makeSystemMemoryPressureSource(Scheduler& scheduler,
                                                                     MemoryPressureOptions options) {
    return std::make_unique<SystemMemoryPressureSource>(scheduler, std::move(options));
}

}  // namespace vorlith::platform
