/*
 * Detects steps of the wall clock through a timerfd whose cancellation, not its expiry, is the
 * event. The constructor arms the timer and attaches a GLib source to the default main context; on
 * each cancellation the callback re-arms the timer and then delivers. The source points at the
 * Impl, so the destructor removes it before closing the descriptor.
 */
#include "platform/system/WallClockChangeSignal.h"

#include "platform/base/BuildInfo.h"
#include "platform/log/Logger.h"
#include "platform/system/SystemSignalError.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace vorlith::platform {

struct WallClockChangeSignal::Impl {
    WallClockChangeSignal* owner = nullptr;
    int fd = -1;
    GSource* source = nullptr;

    // The timer never expires; it exists only to be cancelled by a change of the clock.
    [[nodiscard]] bool arm() const {
        // The zeroed interval makes it a one-shot timer.
        itimerspec spec{};
        spec.it_value.tv_sec = std::numeric_limits<time_t>::max();
        // The kernel honours cancel-on-set only for an absolute timer on a real-time clock, so
        // both flags are needed together.
        return ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
    }

    static gboolean onReadable(gint fd, GIOCondition, gpointer data) noexcept {
        auto* impl = static_cast<Impl*>(data);
        std::uint64_t expirations = 0;
        const ssize_t length = ::read(fd, &expirations, sizeof expirations);
        // A change of the clock shows up as a read failing with ECANCELED. A successful read or a
        // wake-up with nothing to read is no change and delivers nothing.
        if (length >= 0 || errno != ECANCELED) return G_SOURCE_CONTINUE;
        // The cancelled timer stays readable until it is set again.
        if (!impl->arm()) {
            static const Logger log(buildinfo::bundleIdentifier, "System");
            log.error("Can't re-arm the wall clock watch: {}", std::strerror(errno));
        }
        // Delivered even when re-arming failed, since this change did happen.
        impl->owner->deliver();
        return G_SOURCE_CONTINUE;
    }
};

WallClockChangeSignal::WallClockChangeSignal() : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (impl_->fd < 0) {
        throw SystemSignalError(std::string("Can't watch the wall clock: ") + std::strerror(errno));
    }
    if (!impl_->arm()) {
        // Kept before the close, which may overwrite errno.
        const std::string reason = std::strerror(errno);
        ::close(impl_->fd);
        throw SystemSignalError("Can't watch the wall clock: " + reason);
    }
    impl_->source = g_unix_fd_source_new(impl_->fd, G_IO_IN);
    g_source_set_callback(impl_->source, G_SOURCE_FUNC(&Impl::onReadable), impl_.get(), nullptr);
    g_source_set_name(impl_->source, "Vorlith wall clock changes");
    g_source_attach(impl_->source, g_main_context_default());
}

WallClockChangeSignal::~WallClockChangeSignal() {
    g_source_destroy(impl_->source);
    g_source_unref(impl_->source);
    ::close(impl_->fd);
}

bool WallClockChangeSignal::isArmed() const {
    itimerspec current{};
    // The kernel reports the time left, with both fields zero for a disarmed timer; a failed query
    // counts as not armed.
    if (::timerfd_gettime(impl_->fd, &current) != 0) return false;
    return current.it_value.tv_sec != 0 || current.it_value.tv_nsec != 0;
}

}  // namespace vorlith::platform
