/*
 * Runs the cover feed against a software GPU device, so texture contents can be read back after a
 * frame. The tests follow covers through the current and previous places, through the waiting
 * uploads and into the mipmap levels. Uploads happen only when a test calls the fixture's frame(),
 * so the queue can be inspected before that.
 */
#include "scene/media/WESceneMediaFeed.h"

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/SoftwareDevice.h"
#include "platform/gpu/Texture.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

namespace gpu = platform::gpu;

// Fills every byte with one shade, so averaging into smaller mipmap levels must give the same
// value back. The pixel count matches the size given, which tests then break on purpose.
WESceneMedia::Cover cover(std::int64_t id, std::int64_t width = 4, std::int64_t height = 2, std::uint8_t shade = 200) {
    return {id, width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4), shade),
            CoverColors::none};
}

// Member order matters: the queue is made from the device, so the device must be declared first.
struct FeedFixture {
    std::shared_ptr<gpu::SoftwareDevice> device = gpu::SoftwareDevice::make();
    std::shared_ptr<gpu::CommandQueue> queue = device->makeCommandQueue();
    WESceneMediaFeed feed;

    // Runs one frame's upload step and waits for it.
    void frame() {
        auto buffer = queue->makeCommandBuffer();
        feed.encodeUploads(*buffer);
        buffer->commit();
        buffer->waitUntilCompleted();
    }
};

TEST(WESceneMediaFeedTest, ShowsEachCoverOnceAndKeepsThePreviousOne) {
    FeedFixture f;
    ASSERT_TRUE(f.feed.show(cover(1), *f.device));
    ASSERT_TRUE(f.feed.current);
    EXPECT_EQ(f.feed.current->mipmapLevelCount(), 3u);  // 4 × 2 down to 1 × 1
    // A weak pointer, so the test itself does not keep the first texture alive.
    const std::weak_ptr<gpu::Texture> first = f.feed.current;
    EXPECT_FALSE(f.feed.show(cover(1, 8, 8), *f.device));  // the same id: the same picture
    EXPECT_EQ(f.feed.uploads.size(), 1u);

    ASSERT_TRUE(f.feed.show(cover(2), *f.device));
    ASSERT_TRUE(f.feed.show(cover(3), *f.device));
    EXPECT_EQ(f.feed.currentID, 3);
    EXPECT_EQ(f.feed.previousID, 2);
    // Expires only if both the previous slot and the waiting upload have let go of it.
    EXPECT_TRUE(first.expired());
    // The first cover's copy was dropped; the second's and third's wait, in that order.
    ASSERT_EQ(f.feed.uploads.size(), 2u);
    EXPECT_EQ(f.feed.uploads[0].second, f.feed.previous);
    EXPECT_EQ(f.feed.uploads[1].second, f.feed.current);
}

TEST(WESceneMediaFeedTest, UploadsThroughTheFramesCommandBufferWithMipmaps) {
    FeedFixture f;
    ASSERT_TRUE(f.feed.show(cover(5, 512, 512, 90), *f.device));
    // 512 halves nine times to reach 1, which gives levels 0 to 9.
    EXPECT_EQ(f.feed.current->mipmapLevelCount(), 10u);
    ASSERT_TRUE(f.feed.sampler);
    f.frame();
    EXPECT_TRUE(f.feed.uploads.empty());
    const auto top = f.feed.current->inspectLevel(0);
    const auto smallest = f.feed.current->inspectLevel(9);
    EXPECT_EQ(top[0], 90);
    // The last level is 1 × 1, one pixel of four bytes.
    ASSERT_EQ(smallest.size(), 4u);
    EXPECT_EQ(smallest[0], 90);
}

TEST(WESceneMediaFeedTest, UnusableCoversLeaveNoCurrentTexture) {
    FeedFixture f;
    ASSERT_TRUE(f.feed.show(cover(1), *f.device));
    // A 4 × 2 cover needs 32 bytes; this one has 31.
    auto short1 = cover(3);
    short1.pixels.pop_back();
    // Each case fails one check: 600 is over the 512 limit although 400 fits, the second lacks a
    // byte, and the third has zero width while its empty pixels match its size. Each still counts
    // as a change, so show() returns true.
    for (const auto& bad : {cover(2, 600, 400), short1, cover(4, 0, 4)}) {
        ASSERT_TRUE(f.feed.show(bad, *f.device));
        EXPECT_FALSE(f.feed.current);
        EXPECT_FALSE(f.feed.currentID);
    }
    ASSERT_TRUE(f.feed.show(cover(9), *f.device));
    EXPECT_TRUE(f.feed.current);
    EXPECT_FALSE(f.feed.previous);  // the unusable cover before it had no texture

    // Taking the cover away moves cover 9 to previous. The repeat finds no current cover and
    // changes nothing.
    EXPECT_TRUE(f.feed.show(std::nullopt, *f.device));
    EXPECT_FALSE(f.feed.show(std::nullopt, *f.device));
    // Only the previous cover is left by now, and that alone makes clear() return true.
    EXPECT_TRUE(f.feed.clear());
    EXPECT_FALSE(f.feed.current || f.feed.previous);
    EXPECT_TRUE(f.feed.uploads.empty());
    EXPECT_FALSE(f.feed.clear());
}

}  // namespace
}  // namespace vorlith
