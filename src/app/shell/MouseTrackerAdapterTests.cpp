/*
 * Sends pointer events through a real MouseTracker inside the adapter, with a fake source in place
 * of the system's. Enabling the adapter starts the source, which exposes its handlers, and the
 * test calls these to play moves and clicks.
 */
#include "app/shell/MouseTrackerAdapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

// Hands the test the handlers of the one source the tracker starts.
class FakePointerSource final : public platform::PointerSource {
public:
    FakePointerSource(Handlers*& live, int& stops) : live_(live), stops_(stops) {}
    bool start(Handlers handlers) override {
        handlers_ = std::move(handlers);
        // Points into this object, so it is valid only until the source stops, which sets it back
        // to null.
        live_ = &handlers_;
        return true;
    }
    void stop() override {
        live_ = nullptr;
        ++stops_;
    }

private:
    Handlers*& live_;
    int& stops_;
    Handlers handlers_;
};

TEST(MouseTrackerAdapter, EnablesTheTrackerAndHandsItsEventsToTheModel) {
    // Both variables are declared before the adapter, because the source holds references to them
    // and may still write to them while the adapter is being destroyed.
    platform::PointerSource::Handlers* live = nullptr;
    int stops = 0;
    MouseTrackerAdapter adapter(
        std::make_unique<MouseTracker>([&] { return std::make_unique<FakePointerSource>(live, stops); }));
    MouseTrackerService& service = adapter;
    std::vector<std::string> events;
    // The callbacks are set after the adapter was built. That works because the adapter looks them
    // up at each event rather than copying them.
    service.onMove = [&](GlobalPoint point) {
        events.push_back("move " + std::to_string(static_cast<int>(point.x)) + "," +
                         std::to_string(static_cast<int>(point.y)));
    };
    service.onButton = [&](bool down, GlobalPoint point) {
        events.push_back(std::string(down ? "down " : "up ") + std::to_string(static_cast<int>(point.x)));
    };

    service.setEnabled(true);
    EXPECT_TRUE(adapter.tracker().isEnabled());
    ASSERT_NE(live, nullptr);
    live->moved(platform::ScreenPoint{12, 34});
    live->button(true, platform::ScreenPoint{5, 6});
    live->button(false, platform::ScreenPoint{7, 8});
    EXPECT_THAT(events, ::testing::ElementsAre("move 12,34", "down 5", "up 7"));

    service.setEnabled(false);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(adapter.tracker().isEnabled());
}

// Calling an empty std::function throws, so the adapter has to check for a callback before passing
// an event on.
TEST(MouseTrackerAdapter, EventsWithoutModelCallbacksAreDropped) {
    platform::PointerSource::Handlers* live = nullptr;
    int stops = 0;
    MouseTrackerAdapter adapter(
        std::make_unique<MouseTracker>([&] { return std::make_unique<FakePointerSource>(live, stops); }));
    adapter.setEnabled(true);
    ASSERT_NE(live, nullptr);
    live->moved(platform::ScreenPoint{1, 2});
    live->button(true, platform::ScreenPoint{1, 2});
}

}  // namespace
}  // namespace vorlith
