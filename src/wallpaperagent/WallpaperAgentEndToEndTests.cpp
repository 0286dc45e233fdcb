// The application's lock-screen publishing against the real agent program: the publisher
// writes the manifest and the stills, the selection makes the extension the wallpaper
// through a verified store edit that restarts the agent by its process name, and the
// agent applies each display's still. The test plays the service manager that starts the
// agent again whenever it ends.

#include "app/model/LockScreenPublishCheck.h"
#include "app/systemwallpaper/LockScreenPublisher.h"
#include "app/systemwallpaper/LockScreenSelection.h"
#include "app/systemwallpaper/ProcessNameWallpaperAgent.h"
#include "core/wallpaperstore/StoreTestSupport.h"
#include "lockscreen/WallpaperExtensionChoice.h"
#include "platform/desktop/FakeDesktopImageBackend.h"
#include "platform/files/AtomicFile.h"
#include "platform/image/RgbaImage.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"
#include "wallpaperagent/SimulatedWallpaperAgent.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// Handed to posix_spawn so that the agent inherits the test's environment. POSIX leaves the
// declaration to the program.
extern char** environ;

namespace vorlith {
namespace {

using namespace std::chrono_literals;
namespace fx = testing::store;

// Starts the agent and starts it again each time it ends, until destroyed.
class AgentSupervisor {
public:
    // The thread is started in the body, not in the initializer list, so every member it reads is
    // already initialized.
    explicit AgentSupervisor(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {
        thread_ = std::thread([this] {
            while (!stopping_) {
                const pid_t child = spawn();
                // A failed spawn ends the supervision for good. finished_ is still set after the
                // loop, so the destructor does not hang.
                if (child < 0) break;
                {
                    // The pid and the count change under one lock, the same one the destructor and
                    // starts() take from the test's thread.
                    std::lock_guard lock(mutex_);
                    current_ = child;
                    ++starts_;
                }
                ::waitpid(child, nullptr, 0);
                {
                    std::lock_guard lock(mutex_);
                    current_ = -1;
                }
                // Keeps an agent that exits at once from being started in a tight loop: at most
                // about 50 starts a second.
                std::this_thread::sleep_for(20ms);
            }
            finished_ = true;
        });
    }
    // stopping_ has to be set before the signal, or the loop would answer the agent's end with a
    // new one. The signal has to come before the join, because the thread sits in waitpid for as
    // long as the agent runs.
    ~AgentSupervisor() {
        stopping_ = true;
        // A child started just before `stopping_` was seen is ended on a later round.
        while (!finished_) {
            {
                std::lock_guard lock(mutex_);
                // The test for a positive pid matters: kill with -1 would signal every process the
                // user is allowed to signal.
                if (current_ > 0) ::kill(current_, SIGTERM);
            }
            std::this_thread::sleep_for(10ms);
        }
        thread_.join();
    }
    int starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    // Returns the new pid, or -1 on failure. The program is started by its path, without a PATH
    // search.
    pid_t spawn() {
        std::vector<std::string> storage{VORLITH_WALLPAPER_AGENT_EXECUTABLE};
        storage.insert(storage.end(), arguments_.begin(), arguments_.end());
        // The pointers refer into `storage`, which is complete by now. Adding to it later could
        // move the strings and leave them dangling.
        std::vector<char*> argv;
        for (auto& argument : storage) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t child = -1;
        if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
        return child;
    }

    std::vector<std::string> arguments_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    std::mutex mutex_;
    pid_t current_ = -1;
    int starts_ = 0;
    std::thread thread_;
};

std::shared_ptr<const platform::RgbaImage> endToEndFrame() {
    auto image = platform::RgbaImage::create(32, 18, platform::RgbaImage::Alpha::premultiplied);
    auto pixels = image->pixels();
    // Bytes 3, 7, 11 and so on are alpha at 255, the rest 90: an opaque grey, for which
    // premultiplied and plain values are the same.
    for (std::size_t index = 0; index < pixels.size(); ++index) pixels[index] = index % 4 == 3 ? 255 : 90;
    return std::make_shared<const platform::RgbaImage>(std::move(*image));
}

// An exception while reading or parsing becomes JSON null, which waitForApplied takes as "not yet"
// and tries again.
nlohmann::json readApplied(const std::filesystem::path& file) {
    try {
        return nlohmann::json::parse(platform::readFile(file));
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Waits in real time for the agent's applied state to satisfy `done`.
bool waitForApplied(const std::filesystem::path& file, const std::function<bool(const nlohmann::json&)>& done) {
    // The agent is a separate process, so the manual loop's time cannot drive it. The steady clock
    // keeps the limit of 20 s unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto applied = readApplied(file);
        if (!applied.is_null() && done(applied)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The seed sets the last byte of the item's id and the folder of its path, so seeds 1 and 2 give
// two distinct items, the first at /items/1/v.mp4.
DisplayPlayback videoPlayback(const std::string& key, std::uint32_t number, std::uint8_t seed) {
    DisplayPlayback playback;
    playback.display.id = key;
    playback.display.displayID = number;
    playback.display.frame = {0, 0, 64, 36};
    Uuid::Bytes bytes{};
    bytes[15] = seed;
    WallpaperItem item;
    item.id = Uuid(bytes);
    item.kind = WallpaperKind::video;
    item.entryPath = "video.mp4";
    playback.item = item;
    playback.entryURL = LibraryStore::EntryURL(std::filesystem::path("/items/" + std::to_string(seed) + "/v.mp4"));
    return playback;
}

// Goes through three states of one store file: the user's pictures, the extension with a still for
// each display, and the user's pictures again. The application's side moves only when the test
// runs its loop and workers; the agent runs in real time.
TEST(WallpaperAgentEndToEnd, PublishesAVideoToTheLockScreenAndTheAgentShowsEachStill) {
    testing::TemporaryFolder folder;
    const auto systemRoot = folder / "system";
    const auto data = folder / "data";
    const auto storeFile = WallpaperIndex::standardURL(systemRoot);
    const auto appliedFile = systemRoot / "agent" / "applied.json";
    // Kept to the end, where the file must hold exactly these bytes again.
    const Bytes userStore = fx::typicalStore().binary();
    std::filesystem::create_directories(storeFile.parent_path());
    platform::writeFileAtomically(storeFile, userStore);

    // Declared after the folder and so destroyed before it: the agent has ended by the time its
    // files go away.
    AgentSupervisor supervisor({"--system-root", systemRoot.string(), "--data", data.string()});
    ASSERT_TRUE(waitForApplied(appliedFile, [](const nlohmann::json& applied) {
        return applied["displays"]["A"]["picture"] == "/Users/a/Pictures/space-a.jpg";
    })) << "the agent shows the user's pictures at first";

    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    // Holds the capture callbacks unanswered, so the test decides when the frames arrive. The
    // publisher's lambda refers to it, hence its place before the publisher.
    std::vector<std::pair<std::string, std::function<void(std::optional<DisplayFrame>)>>> requests;
    LockScreenPublisher publisher({
        .paths = AppPaths(data),
        .captureDelay = 1s,
        .captureRetryDelays = {30s, 90s},
        .notify = [] {},
        .captureFrame =
            [&](const std::string& key, std::function<void(std::optional<DisplayFrame>)> done) {
                requests.emplace_back(key, done);
            },
        .scheduler = loop,
        .workers = workers,
    });
    // The desktop side is inert here, with a fake backend, no frames and no connected displays.
    // What counts is the store file and the agent, which is looked up by its process name.
    SystemWallpaperSync sync({
        .paths = AppPaths(data),
        .backend = std::make_shared<platform::testing::FakeDesktopImageBackend>(),
        .captureFrame = [](const std::string&,
                           std::function<void(std::optional<DisplayFrame>)> done) { done(std::nullopt); },
        .scheduler = loop,
        .workers = workers,
        .connectedDisplays = [] { return std::vector<DisplayInfo>{}; },
        .storeFile = storeFile,
        .agent = std::make_shared<ProcessNameWallpaperAgent>(ProcessNameWallpaperAgent::Setup{
            .processName = std::string(wallpaperAgentProcessName),
            .user = ::getuid(),
        }),
    });
    LockScreenSelection selection({
        .selection =
            WallpaperIndex::Selection{
                LockScreenSelection::extensionBundleIdentifier(), WallpaperExtensionChoice::configuration(), {}},
        .systemWallpaper = sync,
        .isPublished = [&] { return isLockScreenPublished(publisher.manifest(), publisher.manifestFile()); },
        .openWallpaperSettings = [] {},
        .watchesStore = false,
        .storeFile = storeFile,
        .displayIDs =
            [] {
                return std::vector<std::string>{"A", "B"};
            },
        .scheduler = loop,
        .workers = workers,
    });
    // Work on the loop can queue work for the workers and the other way round, so the two take
    // turns until the workers have nothing left. Delays pass only through loop.advance.
    const auto settle = [&] {
        do {
            loop.runUntilIdle();
        } while (workers.runAll() > 0);
        loop.runUntilIdle();
    };

    AppSettings settings;
    settings.lockScreenLive = true;
    publisher.update({videoPlayback("A", 1, 1), videoPlayback("B", 2, 2)}, settings, std::string("A"));
    // Turned on before anything is published, so the selection has to wait for the manifest and
    // the stills before it may edit the store.
    selection.turnOn();
    settle();
    // Exactly the capture delay given above. One frame is then asked for per display, which makes
    // two requests.
    loop.advance(1s);
    ASSERT_EQ(requests.size(), 2U);
    for (auto& [key, done] : requests) done(DisplayFrame{endToEndFrame(), false});
    settle();
    ASSERT_TRUE(isLockScreenPublished(publisher.manifest(), publisher.manifestFile()));
    // The selection checks the publication every 0.2 s, then writes the store; the agent
    // is restarted and checked in the background.
    loop.advance(200ms);
    settle();
    ASSERT_EQ(selection.status(), LockScreenSelectionService::Status(LockScreenSelectionService::Active{}));
    // One start at the beginning and at least one more for the restart after the store edit. It is
    // a lower bound, as the supervisor starts the agent again after any exit.
    const int startsAfterSelection = supervisor.starts();
    EXPECT_GE(startsAfterSelection, 2);

    // A copy, so each round of the wait compares with the same manifest.
    const auto manifest = publisher.manifest();
    EXPECT_TRUE(waitForApplied(appliedFile, [&](const nlohmann::json& applied) {
        // Both displays must match in one reading of the file. at() requires an entry for B
        // itself, so the fallback to the primary display's still cannot satisfy this.
        for (const auto key : {"A", "B"}) {
            const auto& shown = applied["displays"][key];
            if (shown["provider"] != LockScreenSelection::extensionBundleIdentifier()) return false;
            if (!manifest.displays.at(key).still || shown["picture"] != *manifest.displays.at(key).still) return false;
        }
        return true;
    })) << readApplied(appliedFile).dump();

    selection.turnOff();
    settle();
    EXPECT_EQ(selection.status(), LockScreenSelectionService::Status(LockScreenSelectionService::Off{}));
    // Compares the whole file byte for byte, so a store that merely means the same would not pass.
    EXPECT_EQ(platform::readFile(storeFile), userStore);
    // The agent applies the restored store in its own time, and until then its file may still show
    // the extension's stills.
    EXPECT_TRUE(waitForApplied(appliedFile, [](const nlohmann::json& applied) {
        return applied["displays"]["A"]["picture"] == "/Users/a/Pictures/space-a.jpg";
    })) << "the user's pictures again";
}

}  // namespace
}  // namespace vorlith
