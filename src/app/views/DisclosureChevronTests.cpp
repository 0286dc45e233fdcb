/*
 * Tests the chevron's timing curve, angles and per-section memory as plain numbers, without
 * building a widget. The second test depends on the order of its calls, since startingAngle
 * records a state that the next call reads.
 */
#include "app/views/DisclosureChevron.h"

#include <gtest/gtest.h>

#include <numbers>

namespace vorlith {
namespace {

constexpr double quarter = std::numbers::pi / 2;

TEST(DisclosureChevron, TurnsAQuarterOverAFifthOfASecondEasingInAndOut) {
    struct Case {
        double share;
        double eased;
    };
    // Points of the ease-in-out curve: slow at both ends, symmetric about the middle.
    for (const Case& point : {Case{-1, 0}, Case{0, 0}, Case{0.5, 0.5}, Case{1, 1}, Case{2, 1}})
        EXPECT_NEAR(DisclosureChevron::easeInOut(point.share), point.eased, 1e-6) << point.share;
    // Even timing would give 0.1 here and 0.9 on the next line.
    EXPECT_LT(DisclosureChevron::easeInOut(0.1), 0.05) << "starts slowly";
    EXPECT_GT(DisclosureChevron::easeInOut(0.9), 0.95) << "ends slowly";
    // The curve is symmetric about (0.5, 0.5), so the values at 0.25 and 0.75 add up to 1.
    EXPECT_NEAR(DisclosureChevron::easeInOut(0.25) + DisclosureChevron::easeInOut(0.75), 1, 1e-6);
    double before = 0;
    for (int step = 1; step <= 100; ++step) {
        const double eased = DisclosureChevron::easeInOut(step / 100.0);
        EXPECT_GE(eased, before) << step;
        before = eased;
    }

    EXPECT_NEAR(DisclosureChevron::angle(true, 0), 0, 1e-9);
    EXPECT_NEAR(DisclosureChevron::angle(true, 0.1), quarter / 2, 1e-6);
    EXPECT_NEAR(DisclosureChevron::angle(true, 0.2), quarter, 1e-9);
    EXPECT_NEAR(DisclosureChevron::angle(false, 0), quarter, 1e-9);
    // 0.5 s is past the 0.2 s turn: the share of 2.5 is clamped to 1, so the chevron stays closed.
    EXPECT_NEAR(DisclosureChevron::angle(false, 0.5), 0, 1e-9);
}

TEST(DisclosureChevron, TurnsOnlyWhenItsSectionOpensOrCloses) {
    // The states live in a static map for the whole process, so the first call needs a key that no
    // other test has used.
    const std::string key = "properties-test-display";
    EXPECT_EQ(DisclosureChevron::startingAngle(key, false), 0) << "first built closed: at rest";
    EXPECT_EQ(DisclosureChevron::startingAngle(key, false), 0) << "built again closed: at rest";
    EXPECT_EQ(DisclosureChevron::startingAngle(key, true), 0) << "opened: turns from closed";
    EXPECT_EQ(DisclosureChevron::startingAngle(key, true), quarter) << "built again open: at rest";
    EXPECT_EQ(DisclosureChevron::startingAngle(key, false), quarter) << "closed: turns back from open";
    EXPECT_EQ(DisclosureChevron::startingAngle("properties-other", true), quarter) << "each section on its own";
}

}  // namespace
}  // namespace vorlith
