/*
 * Checks the display list and the lookup by number against a monitor source held in memory, so no
 * session is needed. The helpers build monitors whose number also determines their name and EDID,
 * which lets a test predict the id and name from the number alone. Order is compared as a list of
 * display numbers.
 */
#include "app/desktop/ScreenIdentity.h"

#include "platform/values/EdidIdentity.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

// Hands out a copy of `list`, so a test can change the monitors between two calls.
class FakeMonitorSource final : public platform::MonitorSource {
public:
    std::vector<platform::MonitorInfo> list;
    std::vector<platform::MonitorInfo> monitors() override { return list; }
};

// Only byte 12 differs between results, so monitors with different numbers carry different EDIDs
// and the UUID can be computed again in an expectation.
std::vector<std::uint8_t> edid(std::uint8_t serial) {
    std::vector<std::uint8_t> bytes(128, 0);
    const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), bytes.begin());
    bytes[12] = serial;
    return bytes;
}

platform::MonitorInfo monitor(std::uint32_t number, platform::PixelRect bounds, bool primary = false) {
    platform::MonitorInfo info;
    info.number = number;
    info.name = "OUT-" + std::to_string(number);
    info.bounds = bounds;
    info.isPrimary = primary;
    info.edid = edid(static_cast<std::uint8_t>(number));
    // A fractional rate, so the tests see the rounding: 59.94 becomes 60.
    info.refreshRate = 59.94;
    return info;
}

std::vector<std::uint32_t> order(const std::vector<DisplayInfo>& displays) {
    std::vector<std::uint32_t> numbers;
    for (const auto& display : displays) numbers.push_back(display.displayID);
    return numbers;
}

TEST(ScreenIdentity, ListsPrimaryFirstThenLeftToRightKeepingTheServerOrderForTies) {
    struct Case {
        const char* name;
        std::vector<platform::MonitorInfo> monitors;
        std::vector<std::uint32_t> expected;
    };
    // In the last case monitors 5 and 4 share the left edge 1920, and 5 stays ahead because the
    // source lists it first, not because of its number.
    const std::vector<Case> cases = {
        {"secondary left of primary",
         {monitor(1, {0, 0, 1280, 1024}), monitor(2, {1280, 0, 1920, 1080}, true)},
         {2, 1}},
        {"primary in the middle",
         {monitor(3, {3200, 0, 1280, 1024}), monitor(2, {1280, 0, 1920, 1080}, true), monitor(1, {0, 0, 1280, 1024})},
         {2, 1, 3}},
        {"equal left edges keep their order",
         {monitor(5, {1920, 0, 800, 600}), monitor(4, {1920, 600, 800, 600}), monitor(1, {0, 0, 1920, 1080}, true)},
         {1, 5, 4}},
    };
    for (const auto& test : cases) {
        FakeMonitorSource source;
        source.list = test.monitors;
        EXPECT_EQ(order(ScreenIdentity::currentDisplays(source)), test.expected) << test.name;
    }
}

TEST(ScreenIdentity, FillsEveryFieldAndFallsBackToTheNumberWithoutAnEdid) {
    FakeMonitorSource source;
    source.list = {monitor(1, {0, 0, 1280, 1024}), monitor(2, {1280, 0, 1920, 1080}, true)};
    // Takes the EDID from monitor 1, the secondary, so one list covers both the UUID and the
    // number as id.
    source.list[0].edid.reset();
    auto displays = ScreenIdentity::currentDisplays(source);
    ASSERT_EQ(displays.size(), 2U);
    const DisplayInfo& primary = displays[0];
    EXPECT_EQ(primary.id, platform::displayUuidFromEdid(edid(2)));
    EXPECT_EQ(primary.name, "OUT-2");
    EXPECT_TRUE(primary.isPrimary);
    EXPECT_EQ(primary.frame, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(primary.cgBounds, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(primary.maximumFramesPerSecond, 60);
    const DisplayInfo& other = displays[1];
    EXPECT_EQ(other.id, "display-1");
    EXPECT_FALSE(other.isPrimary);
    // Global frames have the primary's bottom-left corner as origin, y upwards.
    EXPECT_EQ(other.frame, (Rect{-1280, 56, 1280, 1024}));
    // Here y runs downwards from the primary's top edge, so aligned tops give 0, while the frame
    // above has 1080 - 1024 = 56.
    EXPECT_EQ(other.cgBounds, (Rect{-1280, 0, 1280, 1024}));
    EXPECT_EQ(other.maximumFramesPerSecond, 60);
}

TEST(ScreenIdentity, FindsTheScreenByNumberOnly) {
    FakeMonitorSource source;
    source.list = {monitor(7, {0, 0, 800, 600}, true)};
    DisplayInfo display;
    // An id that matches no monitor shows that the lookup goes by displayID.
    display.id = "SOMETHING-ELSE";
    display.displayID = 7;
    ASSERT_TRUE(ScreenIdentity::screen(display, source));
    EXPECT_EQ(ScreenIdentity::screen(display, source)->name, "OUT-7");
    display.displayID = 8;
    EXPECT_FALSE(ScreenIdentity::screen(display, source));
    source.list.clear();
    EXPECT_TRUE(ScreenIdentity::currentDisplays(source).empty());
}

}  // namespace
}  // namespace vorlith
