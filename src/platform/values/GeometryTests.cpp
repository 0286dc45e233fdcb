/*
 * Checks the geometry templates at compile time and at run time. Static assertions keep spaces and
 * number types apart, and the tests feed rectangles with negative, empty, infinite or NaN fields
 * through the edge accessors and the operations built on them. Expected values are worked out by
 * hand, so a change in how edges are standardised shows up in several tests at once.
 */
#include "platform/values/Geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <type_traits>

namespace vorlith {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct OtherSpace {};

// Values of two spaces are different types: neither converts into the other unseen.
static_assert(!std::is_convertible_v<BasicRect<OtherSpace>, Rect>);
static_assert(!std::is_convertible_v<Rect, BasicRect<OtherSpace>>);
static_assert(!std::is_convertible_v<BasicPoint<OtherSpace>, Point>);
static_assert(!std::is_convertible_v<BasicSize<OtherSpace>, Size>);
// The number type separates types just as the space does: whole pixels do not turn into doubles
// unasked.
static_assert(!std::is_convertible_v<BasicRect<PlaneSpace, int>, Rect>);

TEST(Geometry, StandardisesNegativeSizes) {
    struct Case {
        Rect rect;
        double minX, minY, maxX, maxY, absoluteWidth, absoluteHeight, area;
    };
    // For {1, 2, -3, 4} the left edge is 1 + -3 = -2 and the right edge is the stored x, 1. The
    // area stays 12 because it multiplies absolute sizes.
    const Case cases[] = {
        {{1, 2, 3, 4}, 1, 2, 4, 6, 3, 4, 12},   {{1, 2, -3, 4}, -2, 2, 1, 6, 3, 4, 12},
        {{1, 2, 3, -4}, 1, -2, 4, 2, 3, 4, 12}, {{1, 2, -3, -4}, -2, -2, 1, 2, 3, 4, 12},
        {{5, 5, 0, 0}, 5, 5, 5, 5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height);
        EXPECT_EQ(c.rect.minX(), c.minX);
        EXPECT_EQ(c.rect.minY(), c.minY);
        EXPECT_EQ(c.rect.maxX(), c.maxX);
        EXPECT_EQ(c.rect.maxY(), c.maxY);
        EXPECT_EQ(c.rect.absoluteWidth(), c.absoluteWidth);
        EXPECT_EQ(c.rect.absoluteHeight(), c.absoluteHeight);
        EXPECT_EQ(c.rect.area(), c.area);
    }
    // Integer rectangles read their edges the same way.
    const BasicRect<PlaneSpace, int> pixels{10, 10, -4, 3};
    EXPECT_EQ(pixels.minX(), 6);
    EXPECT_EQ(pixels.maxX(), 10);
    EXPECT_EQ(pixels.area(), 12);
}

TEST(Geometry, TellsFiniteRectangles) {
    // Only the four stored fields are tested, so a huge but finite value passes.
    EXPECT_TRUE((Rect{-1e300, 0, 1e300, 1}).isFinite());
    EXPECT_FALSE((Rect{kNaN, 0, 1, 1}).isFinite());
    EXPECT_FALSE((Rect{0, 0, 1, kInfinity}).isFinite());
    EXPECT_FALSE((Rect{0, -kInfinity, 1, 1}).isFinite());
}

TEST(Geometry, RoundsOutToWholeEdges) {
    EXPECT_EQ((Rect{0.5, 1.25, 2, 1}).integral(), (Rect{0, 1, 3, 2}));
    // The negative width spans 0.5 to 2.5, which rounds out to 0 and 3. Vertically, -0.5 to 0.5
    // becomes -1 to 1, hence the height of 2.
    EXPECT_EQ((Rect{2.5, -0.5, -2, 1}).integral(), (Rect{0, -1, 3, 2}));
    EXPECT_EQ((Rect{1, 2, 3, 4}).integral(), (Rect{1, 2, 3, 4}));
}

TEST(Geometry, IntersectsOnlyWhereAnAreaIsShared) {
    struct Case {
        const char* name;
        Rect first, second;
        std::optional<Rect> common;
    };
    // In the negative case the rectangles span 0 to 10 and 5 to 15, sharing 5 to 10. Touching
    // edges give left = right = 1, which fails the strict comparison.
    const Case cases[] = {
        {"overlap", {0, 0, 10, 10}, {5, 5, 10, 10}, Rect{5, 5, 5, 5}},
        {"inside", {0, 0, 10, 10}, {2, 3, 4, 5}, Rect{2, 3, 4, 5}},
        {"negative sizes", {10, 10, -10, -10}, {15, 15, -10, -10}, Rect{5, 5, 5, 5}},
        {"apart", {0, 0, 1, 1}, {2, 2, 1, 1}, std::nullopt},
        {"touching edges", {0, 0, 1, 1}, {1, 0, 1, 1}, std::nullopt},
        {"empty", {0, 0, 0, 10}, {0, 0, 10, 10}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.first.intersection(c.second), c.common);
        EXPECT_EQ(c.second.intersection(c.first), c.common);
    }
    // A rectangle with a NaN edge overlaps nothing.
    EXPECT_EQ((Rect{kNaN, 0, 10, 10}).intersection({0, 0, 10, 10}), std::nullopt);
    // The NaN rectangle has to be the receiver: `std::min` and `std::max` return their first
    // argument when a comparison with NaN is false, so its NaN survives to the overlap test.
    EXPECT_EQ((Rect{0, 0, kNaN, 10}).intersection({0, 0, 10, 10}), std::nullopt);
    EXPECT_EQ((Rect{0, 0, 10, kNaN}).intersection({0, 0, 10, 10}), std::nullopt);
}

TEST(Geometry, ContainsItsLowerEdgesButNotItsUpperOnes) {
    const Rect rect{0, 0, 10, -10};  // from (0, -10) to (10, 0)
    EXPECT_TRUE(rect.contains({0, -10}));
    EXPECT_TRUE(rect.contains({5, -5}));
    EXPECT_FALSE(rect.contains({10, -5}));
    // With a negative height the stored y of 0 is the upper edge, so it lies outside.
    EXPECT_FALSE(rect.contains({5, 0}));
    EXPECT_FALSE(rect.contains({-1, -5}));
    EXPECT_FALSE(rect.contains({kNaN, -5}));
    // An empty rectangle has equal lower and upper edges, and no x satisfies both 0 <= x and x <
    // 0.
    EXPECT_FALSE((Rect{0, 0, 0, 0}).contains({0, 0}));
}

}  // namespace
}  // namespace vorlith
