// Our Wayland client against a real compositor: headless sway with two outputs.
#include "platform/wayland/CompositorOffer.h"
#include "platform/wayland/WaylandMonitorSource.h"
#include "testing/HeadlessSway.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith::platform {
namespace {

#define VORLITH_REQUIRE_SWAY()                                                                 \
    do {                                                                                       \
        if (auto reason = testing::HeadlessSway::unavailableReason()) GTEST_SKIP() << *reason; \
    } while (false)

std::vector<MonitorInfo> monitorsOf(const testing::HeadlessSway& sway, const std::filesystem::path& drmRoot) {
    testing::ScopedEnvironment display("WAYLAND_DISPLAY", sway.socket().c_str());
    WaylandMonitorSource source(drmRoot);
    return source.monitors();
}

TEST(WaylandCompositor, SwayOffersLayerShellAndItsWindowList) {
    VORLITH_REQUIRE_SWAY();
    testing::HeadlessSway sway;
    ASSERT_TRUE(sway.isRunning());
    const auto offer = probeCompositor(sway.socket().c_str());
    ASSERT_TRUE(offer);
    EXPECT_TRUE(offer->hasLayerShell());
    EXPECT_TRUE(offer->hasForeignToplevels());
    EXPECT_TRUE(offer->offers("zxdg_output_manager_v1"));
    EXPECT_FALSE(probeCompositor((sway.folder() / "run" / "wayland-9").c_str()));
}

TEST(WaylandCompositor, OutputsComeWithNamesPlacesSizesAndLastingIds) {
    VORLITH_REQUIRE_SWAY();
    testing::TemporaryFolder noDrm;
    std::vector<MonitorInfo> first;
    {
        testing::HeadlessSway sway(testing::HeadlessSway::Options{{{640, 400}, {480, 320}}});
        ASSERT_TRUE(sway.isRunning());
        first = monitorsOf(sway, noDrm.path());
    }
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].name, "HEADLESS-1");
    EXPECT_TRUE(first[0].isPrimary);
    EXPECT_EQ(first[0].bounds, (PixelRect{0, 0, 640, 400}));
    EXPECT_EQ(first[0].scale, 1);
    EXPECT_EQ(first[1].name, "HEADLESS-2");
    EXPECT_FALSE(first[1].isPrimary);
    EXPECT_EQ(first[1].bounds, (PixelRect{640, 0, 480, 320}));
    // Headless outputs have no EDID: their ids come from what names them, and differ.
    EXPECT_FALSE(first[0].edid);
    ASSERT_TRUE(first[0].stableID && first[1].stableID);
    EXPECT_NE(*first[0].stableID, *first[1].stableID);

    // A new start of the compositor: the same outputs keep their ids.
    testing::HeadlessSway again(testing::HeadlessSway::Options{{{640, 400}, {480, 320}}});
    ASSERT_TRUE(again.isRunning());
    const auto second = monitorsOf(again, noDrm.path());
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].stableID, first[0].stableID);
    EXPECT_EQ(second[1].stableID, first[1].stableID);
}

TEST(WaylandCompositor, NoCompositorNoMonitors) {
    testing::TemporaryFolder empty;
    const std::string missing = (empty.path() / "wayland-0").string();
    testing::ScopedEnvironment display("WAYLAND_DISPLAY", missing.c_str());
    WaylandMonitorSource source;
    EXPECT_TRUE(source.monitors().empty());
}

}  // namespace
}  // namespace vorlith::platform
