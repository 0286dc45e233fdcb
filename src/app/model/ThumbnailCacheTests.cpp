/*
 * Checks the cache's accounting through its public calls: which entries survive an insertion, and
 * whether the total cost matches them. Small square pictures give costs that are easy to add up,
 * 64 bytes for a side of 4, and the limits are chosen so that one more picture forces a decision.
 */
#include "app/model/ThumbnailCache.h"

#include <gtest/gtest.h>

#include <memory>

namespace vorlith {
namespace {

// A picture of `side` × `side` pixels: side² × 4 bytes of cost.
ThumbnailCache::Image picture(std::int64_t side) {
    return std::make_shared<const platform::RgbaImage>(*platform::RgbaImage::create(side, side));
}

TEST(ThumbnailCache, CostsThePixelBytesAndEvictsTheLeastRecentlyUsed) {
    ThumbnailCache cache(3 * 64);  // three 4 × 4 pictures
    const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random(), d = Uuid::random();
    auto imageA = picture(4);
    cache.insert(a, imageA);
    cache.insert(b, picture(4));
    cache.insert(c, picture(4));
    EXPECT_EQ(cache.totalCost(), 192U);
    EXPECT_EQ(cache.count(), 3U);

    // Reading `a` makes `b` the oldest, so `d` pushes `b` out.
    EXPECT_EQ(cache.image(a), imageA);
    cache.insert(d, picture(4));
    EXPECT_TRUE(cache.contains(a));
    EXPECT_FALSE(cache.contains(b));
    EXPECT_EQ(cache.image(b), nullptr);
    EXPECT_TRUE(cache.contains(c));
    EXPECT_TRUE(cache.contains(d));
    EXPECT_EQ(cache.totalCost(), 192U);

    // A bigger picture evicts as many as it needs, oldest first.
    cache.insert(b, nullptr, 128);
    // The null image ended the insertion before its cost of 128 mattered, so nothing was evicted
    // for it.
    EXPECT_FALSE(cache.contains(b));
    // From newest to oldest the cache holds d, a, c, at 192. Dropping c leaves 128, and 128 + 128
    // is still above 192; dropping a leaves 64, and 64 + 128 fits exactly.
    cache.insert(b, picture(4), 128);
    EXPECT_FALSE(cache.contains(c));
    EXPECT_FALSE(cache.contains(a));
    EXPECT_TRUE(cache.contains(d));
    EXPECT_EQ(cache.totalCost(), 192U);
}

TEST(ThumbnailCache, ReplacingAndRemovingKeepTheCostRight) {
    ThumbnailCache cache(1000);
    const Uuid a = Uuid::random(), b = Uuid::random();
    cache.insert(a, picture(4));
    // The first picture's 64 bytes are taken off before the new 2 × 2 × 4 = 16 are added.
    cache.insert(a, picture(2));
    EXPECT_EQ(cache.count(), 1U);
    EXPECT_EQ(cache.totalCost(), 16U);
    cache.insert(b, picture(4));
    cache.remove(a);
    // Removing an absent entry must not subtract its cost again, as the unsigned total would wrap
    // around.
    cache.remove(a);
    EXPECT_EQ(cache.totalCost(), 64U);
    EXPECT_FALSE(cache.contains(a));
    cache.removeAll();
    EXPECT_EQ(cache.count(), 0U);
    EXPECT_EQ(cache.totalCost(), 0U);
}

TEST(ThumbnailCache, APictureAboveTheWholeLimitIsNotKeptAndEvictsNothing) {
    ThumbnailCache cache(100);
    const Uuid a = Uuid::random(), b = Uuid::random();
    cache.insert(a, picture(4));
    cache.insert(b, picture(8));  // 256 bytes
    EXPECT_FALSE(cache.contains(b));
    EXPECT_TRUE(cache.contains(a));
    EXPECT_EQ(cache.totalCost(), 64U);
}

TEST(ThumbnailCache, TheModelsCacheHoldsThirtyTwoMebibytes) {
    // 32 × 1024 × 1024 = 33,554,432, also the limit of a cache made without an argument.
    EXPECT_EQ(ThumbnailCache::modelCostLimit, 33'554'432U);
    EXPECT_EQ(ThumbnailCache().totalCostLimit(), 33'554'432U);
}

}  // namespace
}  // namespace vorlith
