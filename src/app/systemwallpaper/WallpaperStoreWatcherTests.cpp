/*
 * Runs the watcher against a real folder and real inotify events, but on a manual loop whose time
 * moves only when a test advances it. A test changes a file, waits in real time until the reader
 * thread's post has set the window timer, then steps the loop's clock and counts the calls of
 * onChange.
 */
#include "app/systemwallpaper/WallpaperStoreWatcher.h"

#include "platform/files/AtomicFile.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using namespace std::chrono_literals;

class StoreWatcherFixture : public ::testing::Test {
protected:
    std::unique_ptr<WallpaperStoreWatcher> startWatcher() {
        return WallpaperStoreWatcher::start(folder.path(), 2s, loop, [this] { ++changes; });
    }
    // Waits for the watch thread to hand the events over (the window timer is set then).
    bool eventsArrived() {
        // The ten seconds only bound the wait for the reader thread.
        return loop.runUntil([this] { return !loop.pendingTimers().empty(); }, std::chrono::seconds(10));
    }

    testing::TemporaryFolder folder;
    testing::ManualLoop loop;
    int changes = 0;
};

TEST_F(StoreWatcherFixture, EventsOfOneWindowComeAsOneChangeAfterTheLatency) {
    auto watcher = startWatcher();
    ASSERT_TRUE(watcher);
    // How the agent and the transaction write: a temporary file renamed over the store.
    platform::writeFileAtomically(folder / "Index.plist", std::string_view("one"));
    platform::writeFileAtomically(folder / "Index.plist", std::string_view("two"));
    ASSERT_TRUE(eventsArrived());
    // The window is 2 s, so 1999 ms must deliver nothing and one more millisecond exactly one
    // call, although the file was written twice.
    loop.advance(1999ms);
    EXPECT_EQ(changes, 0);
    loop.advance(1ms);
    EXPECT_EQ(changes, 1);

    // The timer has fired, so this event opens a second window.
    std::filesystem::remove(folder / "Index.plist");
    ASSERT_TRUE(eventsArrived());
    loop.advance(2s);
    EXPECT_EQ(changes, 2);
}

TEST_F(StoreWatcherFixture, NothingIsDeliveredOnceTheWatcherIsGone) {
    auto watcher = startWatcher();
    ASSERT_TRUE(watcher);
    platform::writeFileAtomically(folder / "Index.plist", std::string_view("one"));
    ASSERT_TRUE(eventsArrived());
    // The timer is pending at this point; destroying the watcher must cancel it, and 10 s would be
    // well past its 2 s.
    watcher.reset();
    loop.advance(10s);
    loop.runUntilIdle();
    EXPECT_EQ(changes, 0);
}

TEST_F(StoreWatcherFixture, AMissingFolderGivesNoWatcher) {
    EXPECT_FALSE(WallpaperStoreWatcher::start(folder / "missing", 2s, loop, [] {}));
}

}  // namespace
}  // namespace vorlith
