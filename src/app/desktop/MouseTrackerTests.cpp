/*
 * Checks the tracker against a fake pointer source that counts its starts and stops, and the
 * desktop test against a fake window stack with a settable level. No display is needed.
 */
#include "app/desktop/MouseTracker.h"

#include "app/desktop/DesktopPress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

// The counters and the handler pointer live in the test, because disabling the tracker destroys
// the source while the test still has to read them.
class FakePointerSource final : public platform::PointerSource {
public:
    explicit FakePointerSource(int& starts, int& stops, Handlers*& live)
        : starts_(starts), stops_(stops), live_(live) {}
    bool start(Handlers handlers) override {
        ++starts_;
        handlers_ = std::move(handlers);
        // Points into this object, so it is valid only until `stop`, which clears it.
        live_ = &handlers_;
        return true;
    }
    void stop() override {
        ++stops_;
        live_ = nullptr;
    }

private:
    int& starts_;
    int& stops_;
    Handlers*& live_;
    Handlers handlers_;
};

class FakeWindowStack final : public platform::WindowStack {
public:
    std::optional<int> level;
    std::optional<int> levelOfWindowAt(platform::ScreenPoint) override { return level; }
};

TEST(MouseTracker, EnablingWatchesOnceAndDisablingStopsOnce) {
    int starts = 0, stops = 0;
    platform::PointerSource::Handlers* live = nullptr;
    MouseTracker tracker([&] { return std::make_unique<FakePointerSource>(starts, stops, live); });
    std::vector<std::string> events;
    tracker.onMove = [&](Point p) { events.push_back("move " + std::to_string(static_cast<int>(p.x))); };
    tracker.onButton = [&](bool down, Point) { events.push_back(down ? "down" : "up"); };
    tracker.setEnabled(true);
    // The repeated call must not make a second source; `starts` would then be 2.
    tracker.setEnabled(true);
    EXPECT_EQ(starts, 1);
    ASSERT_NE(live, nullptr);
    live->moved(platform::ScreenPoint{12, 3});
    live->button(true, platform::ScreenPoint{12, 3});
    live->button(false, platform::ScreenPoint{12, 3});
    EXPECT_THAT(events, ::testing::ElementsAre("move 12", "down", "up"));
    // The first call stops and drops the source, so the second has nothing left to stop.
    tracker.setEnabled(false);
    tracker.setEnabled(false);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(tracker.isEnabled());
}

TEST(MouseTracker, APressLandsOnTheDesktopOnlyAtOrBelowTheIconLevel) {
    struct Case {
        std::optional<int> level;
        bool landsOnDesktop;
    };
    FakeWindowStack stack;
    for (const Case& test :
         {Case{std::nullopt, true}, Case{platform::WindowLevel::desktop, true},
          Case{platform::WindowLevel::desktopIcon, true}, Case{platform::WindowLevel::belowNormal, false},
          Case{platform::WindowLevel::normal, false}, Case{platform::WindowLevel::popUp, false}}) {
        stack.level = test.level;
        // A failure prints the level of the case, or 999 for the case without a window.
        EXPECT_EQ(MouseTracker::landsOnDesktop(Point{1, 1}, stack), test.landsOnDesktop)
            << (test.level ? *test.level : 999);
    }
    // The same rule with plain numbers: no window counts as the desktop, an equal level still
    // does, and one above does not.
    EXPECT_TRUE(DesktopPress::landsOnDesktop(std::nullopt, 5));
    EXPECT_TRUE(DesktopPress::landsOnDesktop(5, 5));
    EXPECT_FALSE(DesktopPress::landsOnDesktop(6, 5));
}

}  // namespace
}  // namespace vorlith
