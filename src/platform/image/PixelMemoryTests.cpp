#include "platform/image/PixelMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace vorlith::platform {
namespace {

TEST(PixelMemoryTests, SmallAndMappedBuffersArriveZeroedAndWritable) {
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096}, PixelMemory::mappedFrom - 1,
                                    PixelMemory::mappedFrom, PixelMemory::mappedFrom * 3 + 5}) {
        SCOPED_TRACE(bytes);
        auto* memory = static_cast<std::uint8_t*>(PixelMemory::allocateZeroed(bytes));
        ASSERT_NE(memory, nullptr);
        EXPECT_TRUE(std::all_of(memory, memory + bytes, [](std::uint8_t b) { return b == 0; }));
        if (bytes >= PixelMemory::mappedFrom) {
            // Mapped buffers start on a huge page, so all of their pages can be huge ones.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % PixelMemory::mappedFrom, 0u);
        }
        std::fill(memory, memory + bytes, std::uint8_t{0xA5});
        EXPECT_EQ(memory[bytes - 1], 0xA5);
        PixelMemory::release(memory, bytes);
    }
}

TEST(PixelMemoryTests, PixelBytesAreZerosThatCopyAndGrow) {
    PixelBytes bytes(PixelMemory::mappedFrom + 7);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
    bytes.back() = 9;
    PixelBytes copy = bytes;
    EXPECT_EQ(copy.back(), 9);
    copy.resize(copy.size() * 2);
    EXPECT_EQ(copy[bytes.size() - 1], 9);
    EXPECT_EQ(copy.back(), 0);
}

// A released mapping serves the next buffer of about its size: the same pages, zeroed again
// when zeros are asked for, as they are when a vector made for overwriting grows or is copied.
TEST(PixelMemoryTests, AReleasedMappingServesTheNextBufferOfAboutItsSize) {
    PixelMemory::setKeptFor(std::chrono::hours(1));
    PixelMemory::releaseKept();
    const std::size_t bytes = PixelMemory::mappedFrom * 4;
    auto* first = static_cast<std::uint8_t*>(PixelMemory::allocateForOverwrite(bytes));
    ASSERT_NE(first, nullptr);
    std::fill(first, first + bytes, std::uint8_t{0x5A});
    PixelMemory::release(first, bytes);
    EXPECT_GE(PixelMemory::keptNow(), bytes);

    auto* again = static_cast<std::uint8_t*>(PixelMemory::allocateZeroed(bytes - 100));
    EXPECT_EQ(again, first);
    EXPECT_EQ(PixelMemory::keptNow(), 0u);
    EXPECT_TRUE(std::all_of(again, again + bytes - 100, [](std::uint8_t b) { return b == 0; }));
    std::fill(again, again + bytes - 100, std::uint8_t{0x5A});
    PixelMemory::release(again, bytes - 100);

    // A buffer under half the kept mapping's size takes fresh pages instead.
    auto* small = static_cast<std::uint8_t*>(PixelMemory::allocateForOverwrite(bytes / 3));
    EXPECT_NE(small, first);
    PixelMemory::release(small, bytes / 3);

    PixelBytes made = pixelBytesForOverwrite(bytes);
    EXPECT_EQ(made.data(), first);
    made.resize(bytes * 2);
    EXPECT_TRUE(std::all_of(made.begin() + static_cast<std::ptrdiff_t>(bytes), made.end(),
                            [](std::uint8_t b) { return b == 0; }));
    PixelBytes copy = pixelBytesForOverwrite(16);
    copy.assign(16, 1);
    PixelBytes copied = copy;
    copied.resize(32);
    EXPECT_EQ(copied.back(), 0);
    PixelMemory::releaseKept();
    EXPECT_EQ(PixelMemory::keptNow(), 0u);
}

// What is kept stays within its bounds: a mapping over them is given back at once, and the
// oldest kept ones make room for a newer one.
TEST(PixelMemoryTests, KeptMappingsStayWithinTheirBounds) {
    PixelMemory::setKeptFor(std::chrono::hours(1));
    PixelMemory::releaseKept();
    const std::size_t tooLarge = PixelMemory::keptBytes;
    void* large = PixelMemory::allocateForOverwrite(tooLarge);
    ASSERT_NE(large, nullptr);
    PixelMemory::release(large, tooLarge);
    EXPECT_EQ(PixelMemory::keptNow(), 0u);

    std::vector<void*> buffers;
    const std::size_t bytes = PixelMemory::mappedFrom * 2;
    for (std::size_t index = 0; index < PixelMemory::keptMappings + 2; ++index)
        buffers.push_back(PixelMemory::allocateForOverwrite(bytes));
    for (void* buffer : buffers) PixelMemory::release(buffer, bytes);
    EXPECT_LE(PixelMemory::keptNow(), PixelMemory::keptBytes);
    EXPECT_GT(PixelMemory::keptNow(), 0u);
    // The newest are the ones kept.
    void* reused = PixelMemory::allocateForOverwrite(bytes);
    EXPECT_NE(std::find(buffers.end() - PixelMemory::keptMappings, buffers.end(), reused), buffers.end());
    PixelMemory::release(reused, bytes);
    PixelMemory::releaseKept();
}

// A program at rest holds no released mapping: one unused for its time is given back, and
// not before. The times are the test's own, so nothing waits for them to pass.
TEST(PixelMemoryTests, AKeptMappingUnusedForItsTimeIsGivenBack) {
    constexpr auto keptFor = std::chrono::hours(1);
    PixelMemory::setKeptFor(keptFor);
    PixelMemory::releaseKept();
    const std::size_t bytes = PixelMemory::mappedFrom * 2;
    void* buffer = PixelMemory::allocateForOverwrite(bytes);
    ASSERT_NE(buffer, nullptr);
    const auto beforeRelease = std::chrono::steady_clock::now();
    PixelMemory::release(buffer, bytes);
    const auto afterRelease = std::chrono::steady_clock::now();
    const std::size_t kept = PixelMemory::keptNow();
    ASSERT_GE(kept, bytes);

    PixelMemory::giveBackUnused(beforeRelease + keptFor - std::chrono::nanoseconds(1));
    EXPECT_EQ(PixelMemory::keptNow(), kept) << "given back before its time";
    PixelMemory::giveBackUnused(afterRelease + keptFor);
    EXPECT_EQ(PixelMemory::keptNow(), 0u) << "kept past its time";
    PixelMemory::setKeptFor(PixelMemory::keptFor);
}

// The process's own thread gives mappings back as their time comes, with no call of ours:
// one kept for no time at all is gone as soon as that thread hears of it.
TEST(PixelMemoryTests, TheThreadOfTheKeptMappingsGivesThemBackItself) {
    PixelMemory::releaseKept();
    PixelMemory::setKeptFor(std::chrono::milliseconds(0));
    const std::size_t bytes = PixelMemory::mappedFrom * 2;
    PixelMemory::release(PixelMemory::allocateForOverwrite(bytes), bytes);
    // Bounded only so that a thread that never comes fails here instead of hanging the run.
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (PixelMemory::keptNow() != 0 && std::chrono::steady_clock::now() < giveUpAt)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(PixelMemory::keptNow(), 0u) << "the thread never gave the mapping back";
    PixelMemory::setKeptFor(PixelMemory::keptFor);
}

}  // namespace
}  // namespace vorlith::platform
