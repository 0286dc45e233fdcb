/*
 * Checks the ring through its public calls: buffers go in with write, and windows come back
 * through readNewest together with the caller's mark. Samples are numbered, positive on the left
 * and negative on the right, so a wrong slot, a swapped side or a lost frame shows up as a wrong
 * number. The cases cover input without a whole frame, the channel layouts, repeated reads and a
 * write larger than the ring.
 */
#include "platform/audio/AudioRingBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace vorlith::platform {
namespace {

// Frames numbered from `first`: left sample n, right sample −n.
std::vector<float> numberedInterleaved(std::size_t frames, std::size_t channels, float first = 1.0f) {
    // Channels beyond the second stay zero, so a wrong stride would bring zeros into the result.
    std::vector<float> samples(frames * channels, 0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i * channels] = first + static_cast<float>(i);
        if (channels > 1) samples[i * channels + 1] = -(first + static_cast<float>(i));
    }
    return samples;
}

AudioBuffer bufferOf(const std::vector<float>& samples, std::uint32_t channels) {
    // The buffer only points into `samples`, so the vector must outlive every write that uses it.
    return {channels, static_cast<std::uint32_t>(samples.size() * sizeof(float)), samples.data()};
}

struct RingRead {
    bool fresh;
    std::vector<float> left;
    std::vector<float> right;
};

RingRead readNewest(AudioRingBuffer& ring, std::size_t count, std::int64_t& mark) {
    // The fill value 7 differs from the zeros the ring returns for unwritten frames, so a test can
    // tell an untouched array from one filled with silence.
    RingRead read{false, std::vector<float>(count, 7.0f), std::vector<float>(count, 7.0f)};
    read.fresh = ring.readLatest(read.left, read.right, mark);
    return read;
}

TEST(AudioRingBuffer, BuffersThatHoldNoWholeFrameAppendNothing) {
    std::vector<float> samples{1, 2, 3, 4, 5};
    const struct {
        const char* name;
        std::vector<AudioBuffer> buffers;
    } cases[] = {
        {"no buffers", {}},
        {"no channels", {{0, 20, samples.data()}}},
        {"no data", {{2, 20, nullptr}}},
        {"less than one interleaved frame", {{6, 20, samples.data()}}},
        {"an empty buffer", {{2, 0, samples.data()}}},
    };
    // The six-channel case has data but no whole frame: a frame takes 6 * 4 = 24 bytes and the
    // buffer holds 20, so the division gives no frames.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        AudioRingBuffer ring;
        ring.write(testCase.buffers);
        EXPECT_EQ(ring.framesWritten(), 0);
        std::int64_t mark = 0;
        EXPECT_FALSE(readNewest(ring, 4, mark).fresh);
    }
}

TEST(AudioRingBuffer, ChannelLayoutsReachTheLeftAndRightRings) {
    // Six interleaved channels: channel 0 left, channel 1 right, 240 bytes = 10 frames.
    auto six = numberedInterleaved(10, 6);
    // Mono: the one channel goes to both sides.
    std::vector<float> mono{1, 2, 3};
    // Two planar buffers of different sizes: the smaller decides.
    std::vector<float> planarLeft{1, 2, 3, 4};
    // The left buffer has 16 bytes and the right 12, so 12 / 4 = 3 frames are stored and the left
    // sample 4 is dropped.
    std::vector<float> planarRight{-1, -2, -3};
    const struct {
        const char* name;
        std::vector<AudioBuffer> buffers;
        std::vector<float> left;
        std::vector<float> right;
    } cases[] = {
        {"interleaved, six channels", {bufferOf(six, 6)}, {8, 9, 10}, {-8, -9, -10}},
        {"mono", {bufferOf(mono, 1)}, {1, 2, 3}, {1, 2, 3}},
        {"planar of unequal sizes", {bufferOf(planarLeft, 1), bufferOf(planarRight, 1)}, {1, 2, 3}, {-1, -2, -3}},
        {"mono with an empty second buffer", {bufferOf(mono, 1), {1, 12, nullptr}}, {1, 2, 3}, {1, 2, 3}},
    };
    // The last case has one channel and a second buffer without data, so it takes the interleaved
    // path with a stride of one and both sides get the mono samples.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        AudioRingBuffer ring;
        ring.write(testCase.buffers);
        std::int64_t mark = 0;
        // The window is as long as the expected result, so for ten frames of six channels it holds
        // just the last three, numbered 8 to 10.
        auto read = readNewest(ring, testCase.left.size(), mark);
        ASSERT_TRUE(read.fresh);
        EXPECT_EQ(read.left, testCase.left);
        EXPECT_EQ(read.right, testCase.right);
        EXPECT_EQ(mark, ring.framesWritten());
    }
    AudioRingBuffer ring;
    ring.write(std::vector<AudioBuffer>{bufferOf(six, 6)});
    EXPECT_EQ(ring.framesWritten(), 10);  // 240 bytes / 24 bytes per frame
}

TEST(AudioRingBuffer, ReadsTheNewestFramesOnlyWhenSomeArrived) {
    AudioRingBuffer ring;
    std::int64_t mark = 0;
    EXPECT_FALSE(readNewest(ring, 4, mark).fresh) << "nothing written yet";

    auto two = numberedInterleaved(2, 2);
    ring.write(std::vector<AudioBuffer>{bufferOf(two, 2)});
    auto first = readNewest(ring, 4, mark);
    ASSERT_TRUE(first.fresh);
    EXPECT_EQ(first.left, (std::vector<float>{0, 0, 1, 2})) << "zeros where fewer frames were written";
    EXPECT_EQ(first.right, (std::vector<float>{0, 0, -1, -2}));
    EXPECT_EQ(mark, 2);

    // A second read without a write between leaves the arrays and the mark alone.
    auto second = readNewest(ring, 4, mark);
    EXPECT_FALSE(second.fresh);
    EXPECT_EQ(second.left, std::vector<float>(4, 7.0f));
    EXPECT_EQ(mark, 2);

    // Reads overlap when fewer frames than the window arrived.
    auto one = numberedInterleaved(1, 2, 3.0f);
    // One new frame is enough to make the whole window readable again: frames 1 and 2 are returned
    // a second time, with frame 3 after them and one zero still in front.
    ring.write(std::vector<AudioBuffer>{bufferOf(one, 2)});
    EXPECT_EQ(readNewest(ring, 4, mark).left, (std::vector<float>{0, 1, 2, 3}));
}

TEST(AudioRingBuffer, MoreFramesThanTheCapacityKeepOnlyTheNewest) {
    AudioRingBuffer ring;
    // Numbering from zero makes each left sample equal to its frame's position in the stream.
    // Floats hold whole numbers of this size exactly, so comparing for equality works.
    auto many = numberedInterleaved(10'000, 2, 0.0f);
    ring.write(std::vector<AudioBuffer>{bufferOf(many, 2)});
    // The count includes the 10,000 - 8192 = 1808 frames that were never copied.
    EXPECT_EQ(ring.framesWritten(), 10'000);

    std::int64_t mark = 0;
    auto read = readNewest(ring, 2048, mark);
    ASSERT_TRUE(read.fresh);
    std::vector<float> expected(2048);
    // The window starts at 10,000 - 2048 = 7952.
    std::iota(expected.begin(), expected.end(), 7952.0f);
    EXPECT_EQ(read.left, expected) << "frames 7952 ... 9999";

    // The write index sits at 10,000 mod 8192 = 1808: three more frames follow frame 9999.
    auto more = numberedInterleaved(3, 2, 10'000.0f);
    ring.write(std::vector<AudioBuffer>{bufferOf(more, 2)});
    auto after = readNewest(ring, 4, mark);
    // The window joins both writes: frame 9999 lies in slot 1807 and the three new ones in slots
    // 1808 to 1810.
    EXPECT_EQ(after.left, (std::vector<float>{9999, 10'000, 10'001, 10'002}));
    EXPECT_EQ(mark, 10'003);
}

}  // namespace
}  // namespace vorlith::platform
