/*
 * Checks the shared decoding of animated files: the size limit, the sharing and versioning of
 * entries, the silence after the last release, and what waiters get when decoding fails. The
 * fixture writes real files to a temporary folder but runs background jobs and main-thread
 * callbacks by hand, so a test can look at the queue before anything is decoded and then call
 * `settle` to finish. A single failing frame is tested apart, with a fake decoder handed straight
 * to `decodeAllFrames`.
 */
#include "app/desktop/AnimatedImageCache.h"

#include "platform/image/ImageTestSupport.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <set>

namespace vorlith {
namespace {

using platform::testing::GifFrame;

// Built from iterators, so zero bytes inside the GIF are kept.
std::string asText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Three frames: red, green, blue squares with delays 0.5 s, 0.005 s and none.
std::vector<std::uint8_t> threeFrameGif() {
    // The last value of each frame is its delay: 50 is read back as 0.5 s in the sharing test,
    // while 0 and a missing delay both come back as 0.1 s.
    return platform::testing::makeGif(
        4, 4, {GifFrame{0, 0, 4, 4, 1, 50}, GifFrame{0, 0, 4, 4, 2, 0}, GifFrame{0, 0, 4, 4, 3, std::nullopt}});
}

class AnimatedImageCacheTests : public ::testing::Test {
protected:
    // A callback on the loop can queue another job, as the header's answer does for the remaining
    // frames, so both run until neither finds work.
    void settle() {
        while (workers.runAll() + loop.runUntilIdle() > 0) {
        }
    }

    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    testing::TemporaryFolder folder;
    // Declared last so that it is destroyed before the workers and the loop it refers to.
    AnimatedImageCache cache{workers, loop};
};

TEST(AnimatedImageCacheLimitTests, WholeCacheOnlyBelowTheLimit) {
    struct Case {
        std::int64_t width, height;
        std::size_t frames;
        bool cached;
    };
    // At 4,194,304 bytes a frame, 37 frames take 155,189,248 bytes and 38 take 159,383,552, on
    // either side of the limit of 157,286,400. The rows with 0x7FFFFFFF and SIZE_MAX would
    // overflow if simply multiplied out.
    for (const Case& c : std::vector<Case>{{1024, 1024, 37, true},
                                           {1024, 1024, 38, false},
                                           {1280, 1024, 30, false},  // exactly the limit
                                           {1280, 1024, 29, true},
                                           {1, 1, 1, true},
                                           {0x7FFFFFFF, 0x7FFFFFFF, 2, false},
                                           {1, 1, SIZE_MAX, false},
                                           {0, 4, 1, false}}) {
        EXPECT_EQ(AnimatedImageCache::cachesAllFrames(c.width, c.height, c.frames), c.cached)
            << c.width << "x" << c.height << "x" << c.frames;
    }
}

TEST_F(AnimatedImageCacheTests, OneDecodeSharedByEveryUserOfAFileVersion) {
    const auto file = folder.write("a/anim.gif", asText(threeFrameGif()));
    const auto first = cache.acquire(file);
    const auto second = cache.acquire(folder.path() / "a/./../a/anim.gif");
    EXPECT_EQ(first, second);
    EXPECT_EQ(cache.entryCount(), 1u);
    // Only the opening job: the one for the remaining frames is queued once the header has come
    // back.
    EXPECT_EQ(workers.queued(), 1u);

    std::vector<double> delays;
    std::size_t frameCount = 0;
    first->whenHeader([&](const AnimatedImageHeader* header) {
        ASSERT_NE(header, nullptr);
        delays = header->delays;
        EXPECT_TRUE(header->cachesAllFrames);
        EXPECT_EQ(header->firstFrame->width(), 4);
    });
    first->whenFrames([&](const std::vector<AnimationFrame>* frames) {
        ASSERT_NE(frames, nullptr);
        frameCount = frames->size();
        EXPECT_NE(*(*frames)[1], *(*frames)[2]);
    });
    settle();
    EXPECT_EQ(delays, (std::vector<double>{0.5, 0.1, 0.1}));
    EXPECT_EQ(frameCount, 3u);
    // Late callers are answered at once.
    bool answered = false;
    second->whenFrames([&](const std::vector<AnimationFrame>* frames) { answered = frames != nullptr; });
    EXPECT_TRUE(answered);

    // A changed file is a new version with its own decode.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
    const auto changed = cache.acquire(file);
    EXPECT_NE(changed, first);
    EXPECT_EQ(cache.entryCount(), 2u);
    cache.release(changed);
    cache.release(first);
    // `first` and `second` are one entry with two users, so it outlives the first release.
    EXPECT_EQ(cache.entryCount(), 1u);
    cache.release(second);
    EXPECT_EQ(cache.entryCount(), 0u);
    // After the last release a new acquire decodes again.
    settle();
    const auto again = cache.acquire(file);
    EXPECT_NE(again, first);
    // The changed version's opening job was still queued when it was released; `settle` ran it
    // out, so this counts only the new one.
    EXPECT_EQ(workers.queued(), 1u);
    cache.release(again);
}

TEST_F(AnimatedImageCacheTests, LastReleaseCancelsAndSilencesTheDecode) {
    const auto file = folder.write("anim.gif", asText(threeFrameGif()));
    const auto entry = cache.acquire(file);
    bool called = false;
    entry->whenFrames([&](const std::vector<AnimationFrame>*) { called = true; });
    entry->whenHeader([&](const AnimatedImageHeader*) { called = true; });
    // The local `entry` keeps the object alive, so the opening callback can still lock it and has
    // to stop at the cancelled flag.
    cache.release(entry);
    settle();
    EXPECT_FALSE(called);
    EXPECT_EQ(cache.entryCount(), 0u);
}

TEST_F(AnimatedImageCacheTests, FailuresAndSingleFramesGiveNoFrames) {
    struct Case {
        const char* name;
        std::string contents;
        bool hasHeader;
    };
    // A single frame has a header but no frame list, as there is nothing to animate. The huge
    // canvas doesn't even get a header, so it fails in `open` and not at the whole-cache limit.
    const std::vector<Case> cases = {
        {"not an image", "hello", false},
        {"single frame", asText(platform::testing::makeGif(2, 2, {GifFrame{}})), true},
        {"huge canvas", asText(platform::testing::makeGif(65535, 65535, {GifFrame{}, GifFrame{}})), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entry = cache.acquire(folder.write(c.name, c.contents));
        std::optional<bool> header;
        std::optional<bool> frames;
        entry->whenHeader([&](const AnimatedImageHeader* value) { header = value != nullptr; });
        entry->whenFrames([&](const std::vector<AnimationFrame>* value) { frames = value != nullptr; });
        settle();
        EXPECT_EQ(header, c.hasHeader);
        EXPECT_EQ(frames, false);
        cache.release(entry);
    }
    // A missing file fails the same way.
    const auto missing = cache.acquire(folder / "missing.gif");
    EXPECT_FALSE(missing->key().modified);
    std::optional<bool> header;
    missing->whenHeader([&](const AnimatedImageHeader* value) { header = value != nullptr; });
    settle();
    EXPECT_EQ(header, false);
    cache.release(missing);
}

// Frames 2 and 3 fail: each repeats the last good one, so there is still one per delay.
class FlakyAnimation final : public platform::AnimatedImage {
public:
    FlakyAnimation() { properties_.resize(4); }
    platform::ImageContainer container() const override { return platform::ImageContainer::gif; }
    std::int64_t width() const override { return 1; }
    std::int64_t height() const override { return 1; }
    std::optional<platform::RgbaImage> decodeFrame(std::size_t index) override {
        if (index == 2 || index == 3) return std::nullopt;
        auto image = platform::RgbaImage::create(1, 1);
        // The first byte carries the index, so the test can tell which frame it got.
        image->pixels()[0] = static_cast<std::uint8_t>(index);
        return image;
    }
};

TEST(AnimatedImageCacheDecodeTests, FailedFrameRepeatsThePreviousOne) {
    FlakyAnimation animation;
    AnimatedImageHeader header;
    header.firstFrame = std::make_shared<const platform::RgbaImage>(*animation.decodeFrame(0));
    header.delays = {0.1, 0.1, 0.1, 0.1};
    std::atomic<bool> cancelled{false};
    const auto frames = AnimatedImageCache::decodeAllFrames(animation, header, cancelled);
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 4u);
    EXPECT_EQ((*frames)[1]->pixels()[0], 1);
    // These compare pointers: a repeated frame shares the earlier image and takes no pixels of its
    // own.
    EXPECT_EQ((*frames)[2], (*frames)[1]);
    EXPECT_EQ((*frames)[3], (*frames)[1]);
    cancelled = true;
    EXPECT_FALSE(AnimatedImageCache::decodeAllFrames(animation, header, cancelled));
}

}  // namespace
}  // namespace vorlith
