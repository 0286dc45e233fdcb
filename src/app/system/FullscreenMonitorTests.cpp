/*
 * Drives the monitor with a fake window list and a loop whose time moves only by `advance`, so the
 * number of listings read can be checked against exact times. The fixture sets up two 1920 by 1080
 * displays side by side and counts change reports. Tests alter the fake listing and then trigger a
 * read by turning polling on, announcing a change or giving new displays. The last kind of test
 * calls the static helpers directly, without a monitor.
 */
#include "app/system/FullscreenMonitor.h"

#include "platform/x11/FakeWindowList.h"
#include "platform/x11/WindowStack.h"
#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kOurPID = 10;
constexpr std::int32_t kEditorPID = 20;

DisplayInfo displayWith(std::string id, Rect bounds) {
    DisplayInfo display;
    display.id = std::move(id);
    display.cgBounds = bounds;
    return display;
}

platform::ListedWindow listedWindow(Rect bounds, std::int32_t pid = kEditorPID) {
    return platform::ListedWindow{.pid = pid, .ownerRunning = true, .ownerName = "Editor", .bounds = bounds};
}

// The monitor owns the window list; `windows` only borrows it, so it is valid as long as `monitor`
// is. The loop is declared first and thus outlives the monitor that refers to it.
struct FullscreenFixture {
    testing::ManualLoop loop;
    platform::FakeWindowList* windows = nullptr;
    std::unique_ptr<FullscreenMonitor> monitor;
    int changes = 0;

    FullscreenFixture() {
        auto list = std::make_unique<platform::FakeWindowList>();
        windows = list.get();
        monitor = std::make_unique<FullscreenMonitor>(loop, std::move(list), kOurPID);
        monitor->onChange = [this] { ++changes; };
        // Polling is still off here, so the displays are stored without a read or a report.
        monitor->updateDisplays({displayWith("left", {0, 0, 1920, 1080}), displayWith("right", {1920, 0, 1920, 1080})});
    }
};

TEST(FullscreenMonitorTest, NothingIsReadWhilePollingIsOff) {
    FullscreenFixture fixture;
    fixture.windows->listing.windows = {listedWindow({0, 0, 1920, 1080})};
    fixture.loop.advance(10s);
    // Neither the displays given by the fixture nor ten seconds of time lead to a read.
    EXPECT_EQ(fixture.windows->snapshots, 0);
    EXPECT_TRUE(fixture.monitor->coveredDisplays().empty());
    EXPECT_FALSE(fixture.windows->isFollowing());
}

TEST(FullscreenMonitorTest, PollingChecksAtOnceThenEveryTwoSecondsAndStoppingClearsWithOneReport) {
    FullscreenFixture fixture;
    fixture.windows->listing.windows = {listedWindow({1920, 0, 1920, 1080})};
    fixture.monitor->setPollingEnabled(true);
    fixture.monitor->setPollingEnabled(true);  // repeated: nothing new
    EXPECT_EQ(fixture.windows->snapshots, 1);
    EXPECT_EQ(fixture.monitor->coveredDisplays(), CoverageDetector::DisplayKeys{"right"});
    EXPECT_EQ(fixture.monitor->maximizedDisplays(), CoverageDetector::DisplayKeys{"right"});
    // The window enters both sets, yet they are stored together and reported once.
    EXPECT_EQ(fixture.changes, 1);
    const int before = fixture.windows->snapshots;
    fixture.loop.advance(10s);
    // Ten seconds hold five intervals of two seconds; a sixth read is accepted for a tick that
    // falls on the edge of the span.
    EXPECT_GE(fixture.windows->snapshots - before, 5);
    EXPECT_LE(fixture.windows->snapshots - before, 6);
    EXPECT_EQ(fixture.changes, 1);  // nothing moved

    fixture.monitor->setPollingEnabled(false);
    EXPECT_TRUE(fixture.monitor->coveredDisplays().empty());
    EXPECT_TRUE(fixture.monitor->maximizedDisplays().empty());
    // One more report for clearing both sets: the second in all.
    EXPECT_EQ(fixture.changes, 2);
    EXPECT_FALSE(fixture.windows->isFollowing());
    const int stopped = fixture.windows->snapshots;
    fixture.loop.advance(10s);
    EXPECT_EQ(fixture.windows->snapshots, stopped);
}

// The announcements come 0, 200 and 400 ms after polling starts, each with a read of its own. Each
// also replaces the follow-up, so only the last one is left, due at 400 + 500 = 900 ms: nothing at
// 899 ms, one read at 900. The whole run ends before the next poll tick, a second after the start,
// which would spoil the count.
TEST(FullscreenMonitorTest, AWindowManagerChangeChecksAtOnceAndOnceMoreHalfASecondAfterTheLast) {
    FullscreenFixture fixture;
    fixture.loop.advance(1s);  // halfway between two poll ticks
    fixture.monitor->setPollingEnabled(true);
    const int base = fixture.windows->snapshots;
    fixture.windows->announce();
    EXPECT_EQ(fixture.windows->snapshots, base + 1);
    fixture.loop.advance(200ms);
    fixture.windows->announce();
    fixture.loop.advance(200ms);
    fixture.windows->announce();
    EXPECT_EQ(fixture.windows->snapshots, base + 3);
    fixture.loop.advance(499ms);
    EXPECT_EQ(fixture.windows->snapshots, base + 3);
    fixture.loop.advance(1ms);
    EXPECT_EQ(fixture.windows->snapshots, base + 4);  // the single follow-up
}

TEST(FullscreenMonitorTest, DisplaysGivenWhilePollingAreCheckedAtOnce) {
    FullscreenFixture fixture;
    fixture.monitor->setPollingEnabled(true);
    // Changing the fake listing announces nothing, so the read that finds this window comes from
    // `updateDisplays`.
    fixture.windows->listing.windows = {listedWindow({0, 0, 1280, 1024})};
    fixture.monitor->updateDisplays({displayWith("small", {0, 0, 1280, 1024})});
    EXPECT_EQ(fixture.monitor->coveredDisplays(), CoverageDetector::DisplayKeys{"small"});
}

TEST(FullscreenMonitorTest, SnapshotsLeaveOutTheDesktopsOwnAndVanishedProcesses) {
    platform::WindowListing listing;
    listing.windows = {listedWindow({0, 0, 10, 10}), listedWindow({0, 0, 10, 10})};
    listing.windows[1].ownerRunning = false;
    auto shell = listedWindow({0, 0, 10, 10});
    shell.ownerName = "Gnome-shell";
    listing.windows.push_back(shell);
    auto snapshots = FullscreenMonitor::snapshots(listing);
    // Of three windows one is left: the second has no running owner and the third belongs to a
    // system class.
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].ownerPID, kEditorPID);
}

TEST(FullscreenMonitorTest, AMaximisedWindowFillsTheWorkAreaWithoutCoveringTheDisplay) {
    FullscreenFixture fixture;
    // A 32-point panel along the top of both displays.
    fixture.windows->listing.workArea = Rect{0, 32, 3840, 1048};
    // The window equals the left display's visible frame: 1080 less the 32 of the panel is 1048.
    // It leaves the top strip of the display free, so it fills the display but does not cover it.
    fixture.windows->listing.windows = {listedWindow({0, 32, 1920, 1048})};
    fixture.monitor->setPollingEnabled(true);
    EXPECT_TRUE(fixture.monitor->coveredDisplays().empty());
    EXPECT_EQ(fixture.monitor->maximizedDisplays(), CoverageDetector::DisplayKeys{"left"});
}

TEST(FullscreenMonitorTest, TheFrontmostApplicationsTakeoverWindowCountsOnlyWhileItIsFrontmost) {
    FullscreenFixture fixture;
    auto takeover = listedWindow({0, 0, 1920, 1080});
    takeover.level = CoverageDetector::shieldingLevel;
    fixture.windows->listing.windows = {takeover};
    fixture.monitor->setPollingEnabled(true);
    EXPECT_TRUE(fixture.monitor->coveredDisplays().empty());
    // Only the active process changes; the window itself stays the same between the two checks.
    fixture.windows->listing.activePID = kEditorPID;
    fixture.windows->announce();
    EXPECT_EQ(fixture.monitor->coveredDisplays(), CoverageDetector::DisplayKeys{"left"});
    EXPECT_TRUE(fixture.monitor->maximizedDisplays().empty());
}

// The area spans x 0 to 150 and y 10 to 100. Display "a" loses its top 10 points, and "b", from x
// 100 to 200, also keeps only its left 50. The second "a" shows that a repeated id does not
// replace the first: without a work area the frame is still the one at the origin.
TEST(FullscreenMonitorTest, VisibleFramesAreTheDisplaysWithinTheWorkArea) {
    const std::vector<DisplayInfo> displays{displayWith("a", {0, 0, 100, 100}), displayWith("b", {100, 0, 100, 100}),
                                            displayWith("a", {500, 0, 10, 10})};
    auto frames = FullscreenMonitor::visibleFrames(displays, Rect{0, 10, 150, 90});
    EXPECT_EQ(frames.at("a"), (Rect{0, 10, 100, 90}));
    EXPECT_EQ(frames.at("b"), (Rect{100, 10, 50, 90}));
    EXPECT_EQ(FullscreenMonitor::visibleFrames(displays, Rect{1000, 0, 10, 10}).size(), 0u);
    EXPECT_EQ(FullscreenMonitor::visibleFrames(displays, std::nullopt).at("a"), (Rect{0, 0, 100, 100}));
}

}  // namespace
}  // namespace vorlith
