#include "platform/image/PixelMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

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

}  // namespace
}  // namespace vorlith::platform
