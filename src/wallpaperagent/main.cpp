// vorlith-wallpaper-agent: the simulated system's wallpaper agent. It applies the
// simulated wallpaper store for every display on start and whenever the store or the
// wallpaper extension's manifest changes, and writes what it applied to
// <system root>/agent/applied.json. Whoever supervises it (a systemd user unit, or a test)
// starts it again when the application ends it after a store edit.
//
//   vorlith-wallpaper-agent --system-root DIR --data DIR [--displays A,B] [--space KEY]

#include "core/wallpaperstore/PlistValue.h"
#include "core/wallpaperstore/WallpaperIndex.h"
#include "lockscreen/LockScreenManifest.h"
#include "platform/base/BuildInfo.h"
#include "platform/files/AtomicFile.h"
#include "wallpaperagent/SimulatedWallpaperAgent.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vorlith;

// Only the two folders are required. An empty `displays` means the displays are to be discovered,
// and an unset `space` means the current one is read from a file.
struct Options {
    std::filesystem::path systemRoot;
    std::filesystem::path data;
    std::vector<std::string> displays;
    std::optional<std::string> space;
};

// Empty pieces are dropped: "A,,B" gives A and B, and "," gives an empty list, which then counts
// as no list at all.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        // Every option takes a value, so arguments are used up in pairs; a last one standing alone
        // makes the whole command line invalid.
        if (index + 1 >= argc) return std::nullopt;
        const std::string value = argv[++index];
        if (argument == "--system-root") {
            options.systemRoot = value;
        } else if (argument == "--data") {
            options.data = value;
        } else if (argument == "--displays") {
            options.displays = splitList(value);
        } else if (argument == "--space") {
            options.space = value;
        } else {
            return std::nullopt;
        }
    }
    if (options.systemRoot.empty() || options.data.empty()) return std::nullopt;
    return options;
}

// Returns the first line without its newline, or an empty string when the file can't be opened.
std::string readText(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::string text;
    std::getline(stream, text);
    return text;
}

class Agent {
public:
    explicit Agent(Options options)
        : options_(std::move(options)),
          storeFile_(WallpaperIndex::standardURL(options_.systemRoot)),
          manifestFile_(options_.data / LockScreenManifest::directoryName / LockScreenManifest::fileName),
          appliedFile_(options_.systemRoot / "agent" / "applied.json") {}

    const std::filesystem::path& storeFile() const { return storeFile_; }
    const std::filesystem::path& manifestFile() const { return manifestFile_; }

    // Reads everything afresh on each call and keeps nothing between calls, so running it again
    // after any change is enough to catch up.
    void apply() const {
        // Stays empty when reading fails, so the agent still resolves and writes a result instead
        // of stopping.
        PlistDictionary store;
        try {
            store = PlistValue::dictionary(platform::readFile(storeFile_));
        } catch (const std::exception& error) {
            std::cerr << "vorlith-wallpaper-agent: can't read the store: " << error.what() << '\n';
        }
        const auto manifest = LockScreenManifest::load(manifestFile_);
        const std::string space = options_.space.value_or(readText(options_.systemRoot / "agent" / "CurrentSpace"));
        const auto applied =
            SimulatedWallpaperAgent::resolve(store, displays(store, manifest), space, manifest,
                                             std::string(buildinfo::bundleIdentifier) + ".WallpaperExtension");
        // A failed write is only reported; the agent keeps running and tries again at the next
        // change.
        try {
            std::filesystem::create_directories(appliedFile_.parent_path());
            platform::writeFileAtomically(appliedFile_, SimulatedWallpaperAgent::appliedJSON(applied));
        } catch (const std::exception& error) {
            std::cerr << "vorlith-wallpaper-agent: can't write " << appliedFile_ << ": " << error.what() << '\n';
        }
    }

private:
    // Displays named on the command line win outright. Otherwise the set merges the store's and
    // the manifest's keys, without duplicates and in sorted order: B, A and B, C give A, B, C.
    std::vector<std::string> displays(const PlistDictionary& store,
                                      const std::optional<LockScreenManifest>& manifest) const {
        if (!options_.displays.empty()) return options_.displays;
        std::set<std::string> found;
        if (const auto* node = WallpaperIndex::node({"Displays"}, store))
            for (const auto& [key, value] : *node) found.insert(key);
        if (manifest)
            for (const auto& [key, entry] : manifest->displays) found.insert(key);
        return {found.begin(), found.end()};
    }

    // Must stay the first member: the paths below are initialised from it, in declaration order,
    // after the constructor's argument has been moved away.
    Options options_;
    std::filesystem::path storeFile_;
    std::filesystem::path manifestFile_;
    std::filesystem::path appliedFile_;
};

}  // namespace

int main(int argc, char** argv) {
    ::prctl(PR_SET_NAME, std::string(wallpaperAgentProcessName).c_str());
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: vorlith-wallpaper-agent --system-root DIR --data DIR [--displays A,B] [--space KEY]\n";
        return 2;
    }
    // Checked once, before anything is watched or applied, so creating the file later doesn't stop
    // a running agent.
    if (std::filesystem::exists(options->systemRoot / "agent" / "refuse")) {
        std::cerr << "vorlith-wallpaper-agent: refusing to start (agent/refuse exists)\n";
        return 1;
    }
    const Agent agent(*options);

    // The signals have to be blocked for signalfd to deliver them; otherwise their default action
    // would end the process before the loop could return 0.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    // Non-blocking, so that the loop emptying the queue ends when no events are left instead of
    // hanging.
    const int inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (signalFd < 0 || inotifyFd < 0) {
        std::cerr << "vorlith-wallpaper-agent: " << std::strerror(errno) << '\n';
        return 1;
    }
    // Folders are watched, not the files, because a file replaced by a rename is a new inode that
    // a watch on the old one would miss; IN_MOVED_TO reports that case.
    constexpr std::uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE;
    const std::array<std::filesystem::path, 2> folders{agent.storeFile().parent_path(),
                                                       agent.manifestFile().parent_path()};
    // Runs parallel to `folders`: a set entry has its watch and isn't tried again.
    std::array<bool, 2> watched{false, false};
    const auto watchFolders = [&] {
        for (std::size_t index = 0; index < folders.size(); ++index)
            if (!watched[index]) watched[index] = ::inotify_add_watch(inotifyFd, folders[index].c_str(), mask) >= 0;
    };

    // Watching comes before the first apply, so an edit made in between is queued and applied in
    // the loop rather than lost.
    watchFolders();
    agent.apply();
    std::array<pollfd, 2> descriptors{{{signalFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}}};
    for (;;) {
        const bool allWatched = watched[0] && watched[1];
        // A folder that does not exist yet is looked for again every half second.
        const int ready = ::poll(descriptors.data(), descriptors.size(), allWatched ? -1 : 500);
        if (ready < 0 && errno != EINTR) return 1;
        // Tested before the changes, so a request to end wins over an apply still due.
        if (descriptors[0].revents != 0) return 0;
        bool changed = false;
        // The events' contents are ignored: emptying the queue turns a burst of them into one
        // apply, whichever file in the folders changed.
        if (descriptors[1].revents != 0) {
            alignas(inotify_event) std::array<char, 4096> buffer;
            while (::read(inotifyFd, buffer.data(), buffer.size()) > 0) changed = true;
        }
        // Uses the state from before this retry, so the pass that completes the watches also
        // applies: files may have been put into the folder before its watch existed, and no event
        // would tell of them.
        if (!allWatched) {
            watchFolders();
            changed = changed || (watched[0] && watched[1]);
        }
        if (changed) agent.apply();
    }
}
