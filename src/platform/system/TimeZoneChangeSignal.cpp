/*
 * Turns changes to the zone file into signal deliveries. The constructor watches the file's parent
 * folder through a non-blocking inotify descriptor and attaches a GLib source for it to the
 * default main context. When the descriptor is readable, the callback drains it and, if an event
 * named the file, reloads the zone before delivering. The source holds a raw pointer to the Impl,
 * so the destructor takes the source down first.
 */
#include "platform/system/TimeZoneChangeSignal.h"

#include "platform/calendar/IcuCalendar.h"
#include "platform/system/SystemSignalError.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace vorlith::platform {

struct TimeZoneChangeSignal::Impl {
    TimeZoneChangeSignal* owner = nullptr;
    std::string name;
    int fd = -1;
    GSource* source = nullptr;

    // Whether any event read now names the watched file.
    bool readEvents() const {
        // The kernel refuses a read whose buffer can't hold the next event, so each slot allows
        // for the longest name.
        alignas(inotify_event) std::array<char, 16 * (sizeof(inotify_event) + NAME_MAX + 1)> buffer;
        bool matched = false;
        for (;;) {
            const ssize_t length = ::read(fd, buffer.data(), buffer.size());
            if (length < 0 && errno == EINTR) continue;
            // An empty queue ends the loop with EAGAIN, as the descriptor is non-blocking; other
            // errors end it too, keeping any match already found.
            if (length <= 0) return matched;
            for (ssize_t offset = 0; offset < length;) {
                inotify_event event;
                std::memcpy(&event, buffer.data() + offset, sizeof event);
                const char* eventName = buffer.data() + offset + sizeof(inotify_event);
                // `len` counts the padding NULs: "localtime" comes with a `len` of 16, so the name
                // is cut at its first NUL while the offset moves by 16 + 16 bytes. Events on the
                // folder itself have no name.
                if (event.len > 0 && name == std::string_view(eventName, ::strnlen(eventName, event.len))) {
                    matched = true;
                }
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            }
        }
    }

    static gboolean onReadable(gint, GIOCondition, gpointer data) noexcept {
        auto* impl = static_cast<Impl*>(data);
        // Replacing the link is several events (create, rename); one delivery covers them.
        if (impl->readEvents()) {
            IcuCalendar::reloadSystemZone();
            impl->owner->deliver();
        }
        return G_SOURCE_CONTINUE;
    }
};

TimeZoneChangeSignal::TimeZoneChangeSignal(std::filesystem::path file) : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->name = file.filename().string();
    const auto folder = file.parent_path();
    impl_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl_->fd < 0) {
        throw SystemSignalError(std::string("Can't watch the time zone: ") + std::strerror(errno));
    }
    constexpr std::uint32_t events = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_ONLYDIR;
    if (::inotify_add_watch(impl_->fd, folder.c_str(), events) < 0) {
        // Closing may overwrite errno, so the reason is taken first. The destructor doesn't run
        // when the constructor throws, hence the close here.
        const std::string reason = std::strerror(errno);
        ::close(impl_->fd);
        throw SystemSignalError("Can't watch the time zone in " + folder.string() + ": " + reason);
    }
    impl_->source = g_unix_fd_source_new(impl_->fd, G_IO_IN);
    g_source_set_callback(impl_->source, G_SOURCE_FUNC(&Impl::onReadable), impl_.get(), nullptr);
    g_source_set_name(impl_->source, "Vorlith time zone changes");
    g_source_attach(impl_->source, g_main_context_default());
}

TimeZoneChangeSignal::~TimeZoneChangeSignal() {
    // Destroying detaches the source from the context, and the unref drops the constructor's own
    // reference; the descriptor is closed only once nothing polls it.
    g_source_destroy(impl_->source);
    g_source_unref(impl_->source);
    ::close(impl_->fd);
}

}  // namespace vorlith::platform
