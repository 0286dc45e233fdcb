/*
 * Turns inotify events on one folder into delayed calls on the main thread. A reader thread blocks
 * in poll on the inotify descriptor and an eventfd; when events come it drains them and posts to
 * the scheduler, where eventsArrived starts a timer that finally calls onChange. The thread never
 * touches the watcher itself: its posts and the timer reach it through Shared, whose pointer the
 * destructor clears first.
 */
#include "app/systemwallpaper/WallpaperStoreWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace vorlith {

// What the reader thread's posts reach: the watcher while it lives. Read and cleared on
// the main thread only, where the posts run.
struct WallpaperStoreWatcher::Shared {
    WallpaperStoreWatcher* watcher = nullptr;
};

std::unique_ptr<WallpaperStoreWatcher> WallpaperStoreWatcher::start(const std::filesystem::path& directory,
                                                                    platform::Duration latency,
                                                                    platform::Scheduler& scheduler,
                                                                    std::function<void()> onChange) {
    // Non-blocking, because the reader reads until nothing is left; a blocking read would hang
    // there and miss the stop signal.
    const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) return nullptr;
    constexpr std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    // IN_ONLYDIR makes this fail for a path that is not a directory, just as it fails for a
    // missing one.
    if (::inotify_add_watch(inotifyFd, directory.c_str(), mask) < 0) {
        ::close(inotifyFd);
        return nullptr;
    }
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        ::close(inotifyFd);
        return nullptr;
    }
    return std::unique_ptr<WallpaperStoreWatcher>(
        new WallpaperStoreWatcher(inotifyFd, stopFd, latency, scheduler, std::move(onChange)));
}

WallpaperStoreWatcher::WallpaperStoreWatcher(int inotifyFd, int stopFd, platform::Duration latency,
                                             platform::Scheduler& scheduler, std::function<void()> onChange)
    : inotifyFd_(inotifyFd),
      stopFd_(stopFd),
      latency_(latency),
      scheduler_(scheduler),
      onChange_(std::move(onChange)),
      shared_(std::make_shared<Shared>()) {
    shared_->watcher = this;
    reader_ = std::thread([inotifyFd, stopFd, &scheduler, shared = shared_] {
        std::array<pollfd, 2> descriptors{{{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}}};
        alignas(inotify_event) std::array<char, 4096> buffer;
        for (;;) {
            if (::poll(descriptors.data(), descriptors.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before the events, so a stop wins when both descriptors are ready.
            if (descriptors[1].revents != 0) return;
            bool any = false;
            while (::read(inotifyFd, buffer.data(), buffer.size()) > 0) any = true;
            if (any)
                scheduler.post([shared] {
                    if (shared->watcher) shared->watcher->eventsArrived();
                });
        }
    });
}

WallpaperStoreWatcher::~WallpaperStoreWatcher() {
    // Posts already queued on the scheduler now find null and do nothing. The eventfd write then
    // wakes the reader from its endless poll, and the descriptors are closed only after the join,
    // because the thread uses them until it ends.
    shared_->watcher = nullptr;
    delivery_.cancel();
    const std::uint64_t one = 1;
    (void)::write(stopFd_, &one, sizeof one);
    reader_.join();
    ::close(inotifyFd_);
    ::close(stopFd_);
}

void WallpaperStoreWatcher::eventsArrived() {
    // The first event fixes the end of the window and later ones do not extend it: with a latency
    // of 2 s, events at 0 s and 1.5 s give one call at 2 s.
    if (delivery_.isPending()) return;
    delivery_ = scheduler_.after(latency_, [shared = shared_] {
        if (shared->watcher && shared->watcher->onChange_) shared->watcher->onChange_();
    });
}

}  // namespace vorlith
