#include "platform/image/RgbaImage.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorlith::platform {
namespace {

TEST(RgbaImageTests, StorageSizeRefusesEmptyHugeAndOverflowingSizes) {
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t width, height;
        std::optional<std::size_t> bytes;
    } cases[] = {
        {1, 1, 4},
        {8192, 8192, std::size_t{8192} * 8192 * 4},
        {16384, 16384, std::size_t{1} << 30},  // exactly the cap
        {16385, 16384, std::nullopt},
        {0, 5, std::nullopt},
        {5, -1, std::nullopt},
        {big, big, std::nullopt},  // would overflow if multiplied first
        {std::int64_t{1} << 32, std::int64_t{1} << 32, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(RgbaImage::storageSize(c.width, c.height), c.bytes);
    }
    EXPECT_FALSE(RgbaImage::create(0, 1));
}

TEST(RgbaImageTests, CroppedCopiesTheRowsOfThePartAndRefusesPartsOutside) {
    auto image = *RgbaImage::create(3, 2);
    for (std::size_t i = 0; i < image.pixels().size(); ++i) image.pixels()[i] = static_cast<std::uint8_t>(i);
    const auto part = image.cropped(1, 1, 2, 1);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->width(), 2);
    EXPECT_EQ(std::vector<std::uint8_t>(part->pixels().begin(), part->pixels().end()),
              (std::vector<std::uint8_t>{16, 17, 18, 19, 20, 21, 22, 23}));
    EXPECT_FALSE(image.cropped(2, 0, 2, 1));
    EXPECT_FALSE(image.cropped(-1, 0, 1, 1));
    EXPECT_FALSE(image.cropped(0, 0, 0, 1));
}

}  // namespace
}  // namespace vorlith::platform
