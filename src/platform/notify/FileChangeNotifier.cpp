#include "platform/notify/FileChangeNotifier.h"

#include "platform/base/BuildInfo.h"
#include "platform/files/AtomicFile.h"
#include "platform/log/Logger.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace vorlith::platform {

namespace {

const Logger& notifyLog() {
    static const Logger logger(buildinfo::bundleIdentifier, "ChangeNotifier");
    return logger;
}

std::error_code lastError() { return {errno, std::generic_category()}; }

// One observation: its own inotify descriptor and a reader thread, stopped through an
// eventfd. `active` is set and cleared on the main thread, where deliveries also run, so a
// delivery already queued when the observation is cancelled is dropped there.
struct Watch {
    std::string name;
    std::function<void()> callback;
    bool active = true;
    int inotifyFd = -1;
    int stopFd = -1;
    std::thread reader;

    ~Watch() {
        if (inotifyFd >= 0) ::close(inotifyFd);
        if (stopFd >= 0) ::close(stopFd);
    }
};

// Reads the events that are ready; true when one of them names the watched file. Sets
// `folderGone` when the watch itself ended (the folder was removed or unmounted).
bool readEvents(int descriptor, const std::string& name, bool& folderGone) {
    alignas(inotify_event) std::array<char, 16 * (sizeof(inotify_event) + NAME_MAX + 1)> buffer;
    bool matched = false;
    for (;;) {
        const ssize_t length = ::read(descriptor, buffer.data(), buffer.size());
        if (length < 0) {
            if (errno == EINTR) continue;
            return matched;  // EAGAIN: drained
        }
        if (length == 0) return matched;
        for (ssize_t offset = 0; offset < length;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + offset, sizeof event);
            const char* eventName = buffer.data() + offset + sizeof(inotify_event);
            if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) folderGone = true;
            if (event.len > 0 && name == std::string_view(eventName, ::strnlen(eventName, event.len))) matched = true;
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
}

void readLoop(Watch* watch, Scheduler* scheduler, std::shared_ptr<Watch> owner) {
    std::array<pollfd, 2> descriptors{{{watch->inotifyFd, POLLIN, 0}, {watch->stopFd, POLLIN, 0}}};
    for (;;) {
        const int ready = ::poll(descriptors.data(), descriptors.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            notifyLog().error("Watching for {} stopped: {}", watch->name, std::strerror(errno));
            return;
        }
        if (descriptors[1].revents != 0) return;
        bool folderGone = false;
        // Several posts read in one go are delivered once, as the platform's own
        // notifications coalesce.
        if (readEvents(watch->inotifyFd, watch->name, folderGone)) {
            scheduler->post([owner] {
                if (owner->active) owner->callback();
            });
        }
        if (folderGone) {
            notifyLog().error("Watching for {} stopped: its folder went away", watch->name);
            return;
        }
    }
}

}  // namespace

FileChangeNotifier::FileChangeNotifier(std::filesystem::path folder, Scheduler& scheduler)
    : folder_(std::move(folder)), scheduler_(scheduler) {}

void FileChangeNotifier::post(std::string_view name) {
    checkNotificationName(name);
    createDirectories(folder_);
    // The content only has to differ from post to post for people looking at the folder;
    // observers react to the file being replaced.
    char buffer[48];
    char* end = std::to_chars(buffer, buffer + 20, static_cast<long long>(::getpid())).ptr;
    *end++ = ' ';
    end = std::to_chars(end, buffer + sizeof buffer - 1, ++postCount_).ptr;
    *end++ = '\n';
    writeFileAtomically(folder_ / std::string(name), std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

ChangeObservation FileChangeNotifier::observe(std::string_view name, std::function<void()> callback) {
    checkNotificationName(name);
    createDirectories(folder_);

    auto watch = std::make_shared<Watch>();
    watch->name = std::string(name);
    watch->callback = std::move(callback);
    watch->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch->inotifyFd < 0) throw FileError("watch", folder_, lastError());
    // A rename over the stamp (how `post` writes) arrives as IN_MOVED_TO; a plain rewrite
    // by anything else as IN_CLOSE_WRITE.
    if (::inotify_add_watch(watch->inotifyFd, folder_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR) < 0) {
        throw FileError("watch", folder_, lastError());
    }
    watch->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watch->stopFd < 0) throw FileError("watch", folder_, lastError());

    watch->reader = std::thread(readLoop, watch.get(), &scheduler_, watch);
    return ChangeObservation([watch] {
        watch->active = false;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(watch->stopFd, &one, sizeof one);
        if (watch->reader.joinable()) watch->reader.join();
    });
}

}  // namespace vorlith::platform
