// GoogleTest before Xlib, whose macros (None, Status…) would rewrite its headers.
#include <gtest/gtest.h>

#include "platform/desktop/RootWindowDesktopImageBackend.h"

#include "platform/desktop/DesktopImagePlacement.h"
#include "platform/image/JpegEncoder.h"
#include "platform/x11/XvfbTestSupport.h"
#include "testing/TemporaryFolder.h"

#include "platform/desktop/RootWindowTestSupport.h"

#include <fstream>

namespace vorlith::platform {
namespace {

using testing::rootPictureColor;

// Two monitors side by side in the top-left corner of the root window.
std::optional<PixelRect> twoMonitors(std::uint32_t number) {
    // The second area starts at x = 64, just past the first one's last column, 63, so the tests
    // can check pixels on either side of the border. A number outside the list counts as a monitor
    // that is not connected.
    if (number == 1) return PixelRect{0, 0, 64, 32};
    if (number == 2) return PixelRect{64, 0, 64, 32};
    return std::nullopt;
}

// A checkerboard of 8 × 8 cells, blue where the two cell numbers add up to an even number and red
// where they are odd: (64, 0) gives 8 + 0, blue, and (72, 0) gives 9 + 0, red. The colour is
// constant within a cell, which matches the setter's painting of whole 8 × 8 blocks, so the
// function predicts each painted pixel exactly.
unsigned long userPattern(int x, int y) { return ((x / 8 + y / 8) % 2) ? 0xFF0000 : 0x0000FF; }

// Hands its own path back, so a test can write the picture and keep its name in one statement.
std::filesystem::path writeSolidJpeg(const std::filesystem::path& file, std::uint8_t red, std::uint8_t green,
                                     std::uint8_t blue) {
    auto image = RgbaImage::create(32, 16);
    auto pixels = image->pixels();
    for (std::size_t index = 0; index < pixels.size(); index += 4) {
        pixels[index] = red;
        pixels[index + 1] = green;
        pixels[index + 2] = blue;
        pixels[index + 3] = 255;
    }
    auto bytes = JpegEncoder::encode(*image, 95);
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before a caller passes the path on.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}

// Allows each channel to be off by up to 8, because JPEG does not keep colours exactly: for
// 0x00C800 a green from 192 to 208 passes. The channels become int before the subtraction, so a
// darker one gives a negative difference instead of wrapping around.
bool near(unsigned long color, unsigned long expected) {
    for (int shift : {0, 8, 16}) {
        const int difference = static_cast<int>((color >> shift) & 0xFF) - static_cast<int>((expected >> shift) & 0xFF);
        if (difference > 8 || difference < -8) return false;
    }
    return true;
}

// Follows one round trip: a foreign picture is read, each monitor gets a picture of its own, and
// the first monitor is then given back what was read at the start.
TEST(RootWindowDesktopImageBackendTest, SetsReadsAndGivesTheUsersPictureBack) {
    VORLITH_REQUIRE_XVFB();
    ::vorlith::testing::TemporaryFolder folder;
    testing::setRootPictureAsAnotherSetter(userPattern);
    auto backend =
        RootWindowDesktopImageBackend::open({.originalsFolder = folder / "originals", .monitorArea = twoMonitors});
    ASSERT_TRUE(backend);
    const DesktopDisplay first{"A", 1, "Virtual-1"};
    const DesktopDisplay second{"B", 2, "Virtual-2"};

    // Someone else's picture is kept as a file, cut to the monitor, to be set back 1:1.
    const auto original = backend->desktopImageURL(first);
    ASSERT_TRUE(original);
    EXPECT_EQ(original->parent_path(), folder / "originals");
    // Read before the first set, since afterwards the backend reports the options of the new
    // picture.
    const auto originalOptions = backend->desktopImageOptions(first);
    EXPECT_EQ(placement(originalOptions), DesktopImagePlacement::centered);

    const auto still = writeSolidJpeg(folder / "A-0123abcd.jpg", 0, 200, 0);
    backend->setDesktopImageURL(still, first, options(DesktopImagePlacement::zoom));
    EXPECT_EQ(backend->desktopImageURL(first), still);
    EXPECT_EQ(placement(backend->desktopImageOptions(first)), DesktopImagePlacement::zoom);
    EXPECT_TRUE(near(rootPictureColor(10, 10), 0x00C800));
    // The last pixel of the first monitor's 64 × 32 area; the next column already belongs to the
    // second monitor.
    EXPECT_TRUE(near(rootPictureColor(63, 31), 0x00C800));
    EXPECT_EQ(rootPictureColor(64, 0), userPattern(64, 0)) << "the other monitor keeps its picture";
    EXPECT_EQ(rootPictureColor(72, 0), userPattern(72, 0));

    // Fitting a wide still into the monitor leaves bands of the fill colour.
    const auto wide = writeSolidJpeg(folder / "wide.jpg", 250, 250, 250);
    backend->setDesktopImageURL(wide, second,
                                {{desktopImageScalingKey, std::uint64_t{3}},
                                 {desktopImageAllowClippingKey, false},
                                 {desktopImageFillColorKey, DesktopColor{0, 0, 1, 1}}});
    EXPECT_EQ(backend->desktopImageURL(second), wide);
    // The centre of the second monitor: 64 + 32 across and 16 down. 0xFA is the 250 written above.
    EXPECT_TRUE(near(rootPictureColor(96, 16), 0xFAFAFA));
    EXPECT_EQ(backend->desktopImageURL(first), still) << "each monitor's picture is known on its own";

    // The pixels are compared exactly here, not with near(), because the kept original is a PNG,
    // which loses nothing, and is put back unscaled.
    backend->setDesktopImageURL(*original, first, originalOptions);
    for (int y : {0, 8, 16, 31})
        for (int x : {0, 9, 40, 63}) EXPECT_EQ(rootPictureColor(x, y), userPattern(x, y)) << x << "," << y;
}

TEST(RootWindowDesktopImageBackendTest, RefusesMissingScreensAndPictures) {
    VORLITH_REQUIRE_XVFB();
    ::vorlith::testing::TemporaryFolder folder;
    testing::setRootPictureAsAnotherSetter(userPattern);
    auto backend = RootWindowDesktopImageBackend::open({.originalsFolder = folder.path(), .monitorArea = twoMonitors});
    ASSERT_TRUE(backend);
    const DesktopDisplay unplugged{"Z", 9, "DP-9"};
    const auto picture = writeSolidJpeg(folder / "a.jpg", 1, 2, 3);
    EXPECT_FALSE(backend->desktopImageURL(unplugged));
    EXPECT_TRUE(backend->desktopImageOptions(unplugged).empty());
    EXPECT_THROW(backend->setDesktopImageURL(picture, unplugged, {}), DisplayNotFound);
    // Taken before the two failing sets, so the last check shows that neither of them changed the
    // root picture at this point.
    const auto before = rootPictureColor(0, 0);
    EXPECT_THROW(backend->setDesktopImageURL(folder / "missing.jpg", {"A", 1, ""}, {}), DesktopImageError);
    // This file exists, so the refusal has to come from its content, unlike the missing one above.
    EXPECT_THROW(backend->setDesktopImageURL(folder.write("broken.jpg", "not a picture"), {"A", 1, ""}, {}),
                 DesktopImageError);
    EXPECT_EQ(rootPictureColor(0, 0), before);
}

}  // namespace
}  // namespace vorlith::platform
