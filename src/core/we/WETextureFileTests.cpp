/*
 * Builds small texture files in memory and checks what `WETextureFile` keeps of them and what its
 * decoding calls return or throw. One test covers construction: mips, frames, flags and the video
 * exception. The other asks single mips for pixels, pictures or video data and compares the exact
 * messages. Most failures there come from a file that was constructed successfully, since payloads
 * aren't examined until asked for.
 */
#include "core/we/WETextureFile.h"

#include "core/we/WEFormatError.h"
#include "testing/ByteWriter.h"
#include "testing/ErrorMessage.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::ByteWriter;

// Header (TEXI0000), a TEXB0003 container of `images` images with `mips` mips each, then
// an optional frame table.
std::vector<std::uint8_t> textureFile(std::int32_t format, std::int32_t flags, std::int32_t imageFormat,
                                      const std::vector<std::uint8_t>& data, std::int32_t width, std::int32_t height,
                                      int images = 1, int mips = 1, bool frames = false) {
    ByteWriter w;
    w.cString("TEXV0005")
        .cString("TEXI0000")  // magics
        .i32(format)
        .i32(flags)  // format, flags
        .i32(0)
        .i32(0)  // texture size
        .i32(0)
        .i32(0)  // image size
        .cString("TEXB0003")
        .i32(images)
        .i32(imageFormat);  // container, image count, image format
    // Images and mips all carry the same `data`, whatever their sides, which shrink by half per
    // level: 4, 2, 1.
    for (int i = 0; i < images; ++i) {
        w.i32(mips);  // mip count
        // The two zeros after the sides are the LZ4 flag and the decompressed size, so the mips
        // are stored plain.
        for (int m = 0; m < mips; ++m)
            w.i32(width >> m).i32(height >> m).i32(0).i32(0).i32(static_cast<std::int32_t>(data.size())).raw(data);
    }
    if (frames) {
        // The negative time and the nonzero heightX are deliberate: the first must be clamped, the
        // second kept.
        w.cString("TEXS0002")
            .i32(1)  // magic, frame count
            .i32(0)
            .f32(-1.0f)  // image, time
            .f32(0)
            .f32(0)
            .f32(4)
            .f32(0)
            .f32(0.25f)
            .f32(4);  // x, y, width, widthY, heightX, height
    }
    return w.bytes();
}

std::string messageOf(const std::function<void()>& action) { return testing::messageOf<WEFormatError>(action); }

TEST(WETextureFileTests, KeepsEveryMipAndFrame) {
    // 0x4 announces the frame table and 0x1 asks for point sampling.
    const WETextureFile file(
        textureFile(WETextureFile::r8, 0x4 | 0x1, -1, std::vector<std::uint8_t>(16), 4, 4, 2, 3, true));
    ASSERT_EQ(file.images().size(), 2u);
    ASSERT_EQ(file.images()[1].size(), 3u);
    EXPECT_EQ(file.images()[1][0].width(), 4);
    EXPECT_EQ(file.images()[1][2].width(), 1);
    ASSERT_TRUE(file.isSpriteSheet());
    // The stored time of -1 has become 0, and the 0.25 has survived.
    EXPECT_EQ(file.frames()[0], (WETextureFile::Frame{0, 0.0, 0, 0, 4, 0, 0.25, 4}));
    EXPECT_TRUE(file.pointSampled());
    EXPECT_FALSE(file.clampsUVs());
    // The flag promises a frame table, but the file ends after its mip, so construction itself
    // throws.
    EXPECT_EQ(messageOf([] { WETextureFile(textureFile(0, 0x4, -1, std::vector<std::uint8_t>(4), 1, 1)); }),
              "frame table magic: no NUL within 16 bytes");
    // Image format 35 makes this a video, so the constructor must not look for the table that 0x4
    // announces. Eight bytes is the least `isMp4` accepts.
    const WETextureFile video(textureFile(0, 0x4, 35, {0, 0, 0, 8, 'f', 't', 'y', 'p'}, 0, 0));
    EXPECT_TRUE(video.isVideo());
    EXPECT_FALSE(video.isSpriteSheet());
    EXPECT_EQ(video.video().size(), 8u);
}

TEST(WETextureFileTests, PixelsRgbaAndTheirMessages) {
    // One dxt1 block takes 8 bytes; the other four must be cut off.
    const WETextureFile dxt(textureFile(WETextureFile::dxt1, 0, -1, std::vector<std::uint8_t>(12, 1), 4, 4));
    EXPECT_EQ(dxt.pixels(dxt.images()[0][0]).size(), 8u);
    // Six bytes are too few, yet construction succeeds and only `pixels` complains.
    const WETextureFile shortDxt(textureFile(WETextureFile::dxt1, 0, -1, std::vector<std::uint8_t>(6), 4, 4));
    EXPECT_EQ(messageOf([&] { (void)shortDxt.pixels(shortDxt.images()[0][0]); }),
              "format 7 at 4\u00D74 needs 8 bytes, the mip has 6");
    const WETextureFile unknown(textureFile(5, 0, -1, std::vector<std::uint8_t>(6), 2, 2));
    EXPECT_EQ(messageOf([&] { (void)unknown.pixels(unknown.images()[0][0]); }),
              "format 5 at 2\u00D72 can't be uploaded");
    // Image format 0 isn't raw, so even the known pixel format 0 can't be uploaded.
    const WETextureFile embedded(textureFile(0, 0, 0, std::vector<std::uint8_t>(6), 2, 2));
    EXPECT_EQ(messageOf([&] { (void)embedded.pixels(embedded.images()[0][0]); }),
              "format 0 at 2\u00D72 can't be uploaded");
    EXPECT_EQ(messageOf([&] { (void)embedded.rgba(embedded.images()[0][0]); }), "not raw pixels");
    EXPECT_EQ(messageOf([&] { (void)embedded.video(); }), "not a video texture");
    EXPECT_EQ(messageOf([&] { (void)dxt.embeddedImage(dxt.images()[0][0], {}); }), "no embedded image");

    // Each byte becomes an opaque grey pixel.
    const WETextureFile r8(textureFile(WETextureFile::r8, 0, -1, {0x00, 0xFF}, 2, 1));
    const auto rgba = r8.rgba(r8.images()[0][0]);
    EXPECT_EQ(std::vector<std::uint8_t>(rgba.pixels().begin(), rgba.pixels().end()),
              (std::vector<std::uint8_t>{0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The 0x20 flag alone marks this as video although its image format is raw. The box type isn't
    // the expected one.
    const WETextureFile notMp4(textureFile(0, 0x20, -1, {0, 0, 0, 8, 'm', 'o', 'o', 'v'}, 0, 0));
    EXPECT_EQ(messageOf([&] { (void)notMp4.video(); }), "video texture isn't MP4 data");
}

}  // namespace
}  // namespace vorlith
