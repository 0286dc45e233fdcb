#pragma once

#include "platform/runtime/Scheduler.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace vorlith {

// Reports changes in the system wallpaper store's folder, so that the lock-screen
// selection notices the user's picks made elsewhere. Events of one `latency` window come
// as one call of `onChange`, on the main thread; what changed is not said. Exists only
// while its watch runs; made and destroyed on the main thread.
class WallpaperStoreWatcher {
public:
    // None when the folder cannot be watched (it is missing, or inotify is out of watches).
    static std::unique_ptr<WallpaperStoreWatcher> start(const std::filesystem::path& directory,
                                                        platform::Duration latency, platform::Scheduler& scheduler,
                                                        std::function<void()> onChange);
    ~WallpaperStoreWatcher();
    WallpaperStoreWatcher(const WallpaperStoreWatcher&) = delete;
    WallpaperStoreWatcher& operator=(const WallpaperStoreWatcher&) = delete;

private:
    struct Shared;
    WallpaperStoreWatcher(int inotifyFd, int stopFd, platform::Duration latency, platform::Scheduler& scheduler,
                          std::function<void()> onChange);
    void eventsArrived();

    int inotifyFd_;
    int stopFd_;
    platform::Duration latency_;
    platform::Scheduler& scheduler_;
    std::function<void()> onChange_;
    std::shared_ptr<Shared> shared_;
    platform::Timer delivery_;
    std::thread reader_;
};

}  // namespace vorlith
