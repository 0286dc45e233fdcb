/*
 * Exercises `WETexture` with bytes written in memory, first section by section and then as whole
 * textures. The helpers append to a `ByteWriter` in reading order: header, container head, mip
 * count, mip records and, for sprite sheets, a frame table. Section tests give such bytes to a
 * `WEBinaryReader` and call one reader. Decoding tests construct a whole `WETexture`, which parses
 * and decodes at once, or call `decodeBlocks` directly. Failures are compared by their full
 * message, so rewording an error means changing tests here.
 */
#include "core/we/WETexture.h"

#include "core/we/WEBinaryReader.h"
#include "core/we/WEFormatError.h"
#include "platform/image/ImageEncodingTestSupport.h"
#include "testing/AllocationPeak.h"
#include "testing/ByteWriter.h"
#include "testing/ErrorMessage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lz4.h>

namespace vorlith {
namespace {

using ::testing::HasSubstr;
using testing::ByteWriter;

// Texture header: magic, header version, format, flags, texture size, image size.
ByteWriter& texHeader(ByteWriter& w, std::int32_t format, std::int32_t flags, std::int32_t imageWidth,
                      std::int32_t imageHeight, const char* version = "TEXI0000") {
    // The two magics take 9 bytes each with their NULs and the six numbers take 24, so the header
    // is 42 bytes long without the preview colour.
    w.cString("TEXV0005")  // texture magic
        .cString(version)  // header version
        .i32(format)       // pixel format
        .i32(flags)        // flags
        .i32(0)
        .i32(0)                                             // texture size (unused)
        .i32(imageWidth)                                    // image width
        .i32(imageHeight);                                  // image height
    // Compared as a `string_view`, since `==` on two `const char*` would compare addresses.
    if (std::string_view(version) == "TEXI0001") w.i32(0);  // preview colour
    return w;
}

// A TEXB0003 container head: magic, image count, image format.
ByteWriter& container(ByteWriter& w, std::int32_t images, std::int32_t imageFormat) {
    return w.cString("TEXB0003").i32(images).i32(imageFormat);
}

// A TEXB0002+ mip record: width, height, LZ4 flag, decompressed size, data size, data.
ByteWriter& mip(ByteWriter& w, std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& data,
                bool lz4 = false, std::int32_t decompressed = 0) {
    // The data size is taken from `data`, while `decompressed` is written as given, so a test can
    // make the claim disagree with the data.
    return w.i32(width)
        .i32(height)
        .i32(lz4 ? 1 : 0)
        .i32(decompressed)
        .i32(static_cast<std::int32_t>(data.size()))
        .raw(data);
}

// A whole raw texture of one image with one mip.
std::vector<std::uint8_t> rawTexture(std::int32_t format, std::int32_t width, std::int32_t height,
                                     const std::vector<std::uint8_t>& data, std::int32_t imageWidth = 0,
                                     std::int32_t imageHeight = 0, std::int32_t flags = 0) {
    // With the default image size of 0 × 0 the picture isn't cropped, so a test sees the whole
    // mip.
    ByteWriter w;
    texHeader(w, format, flags, imageWidth, imageHeight);
    container(w, 1, -1);
    w.i32(1);  // image 0 mip count
    mip(w, width, height, data);
    return w.bytes();
}

std::vector<std::uint8_t> lz4Compress(const std::vector<std::uint8_t>& bytes) {
    // `LZ4_compressBound` gives the worst-case size, so compression can't fail for lack of room.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(bytes.size()))));
    const int size =
        LZ4_compress_default(reinterpret_cast<const char*>(bytes.data()), reinterpret_cast<char*>(out.data()),
                             static_cast<int>(bytes.size()), static_cast<int>(out.size()));
    // The unused tail must go, because the mip's data size is taken from this vector and LZ4 would
    // read the tail as further input.
    out.resize(static_cast<std::size_t>(size));
    return out;
}

std::vector<std::uint8_t> pixelsOf(const platform::RgbaImage& image) {
    return {image.pixels().begin(), image.pixels().end()};
}

std::string messageOf(const std::function<void()>& action) { return testing::messageOf<WEFormatError>(action); }

// --- Header and container ---

TEST(WETextureTests, HeaderMessagesAndLimits) {
    // The height stays at 4; the test varies the width, the flags and the two magics.
    const auto header = [](std::int32_t width, std::int32_t flags, const char* magic, const char* version) {
        ByteWriter w;
        w.cString(magic).cString(version).i32(0).i32(flags).i32(0).i32(0).i32(width).i32(4);
        return w.bytes();
    };
    // Each case spoils one thing: the width just above and just below its range, either magic, the
    // volume flag, and a magic whose 20 characters leave no NUL in the first 16 bytes.
    const struct {
        std::vector<std::uint8_t> bytes;
        std::string message;
    } cases[] = {
        {header(8193, 0, "TEXV0005", "TEXI0000"), "image width 8193 is outside 0...8192"},
        {header(-1, 0, "TEXV0005", "TEXI0000"), "image width -1 is outside 0...8192"},
        {header(4, 0, "TEXV0004", "TEXI0000"), "unsupported texture magic \"TEXV0004\""},
        {header(4, 0, "TEXV0005", "TEXI0002"), "unsupported texture header \"TEXI0002\""},
        {header(4, 0x40, "TEXV0005", "TEXI0000"), "volume textures aren't supported"},
        {header(4, 0, "TEXV0005TEXV0005TEXV", "TEXI0000"), "texture magic: no NUL within 16 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(messageOf([&] {
                      WEBinaryReader reader(c.bytes);
                      (void)WETexture::readHeader(reader);
                  }),
                  c.message);
    }
    // The upper limit of 8192 belongs to the range.
    EXPECT_EQ(WETexture::imageSize(header(8192, 0, "TEXV0005", "TEXI0000")), (Size{8192, 4}));
    // Zero is a legal side to read but yields no size.
    EXPECT_EQ(WETexture::imageSize(header(0, 0, "TEXV0005", "TEXI0000")), std::nullopt);
}

TEST(WETextureTests, ContainerStartsAfterTheHeaderOfEitherVersion) {
    // Both versions must leave the reader exactly at the container, or the magic after the header
    // would be misread.
    for (const char* version : {"TEXI0000", "TEXI0001"}) {
        ByteWriter w;
        texHeader(w, 0, 0, 1, 1, version);
        WEBinaryReader reader(w.span());
        EXPECT_EQ(WETexture::readHeader(reader), (WETexture::Header{0, 0, 1, 1}));
        // 42 is 9 + 9 + 6 * 4; the later version adds 4 bytes for the preview colour.
        EXPECT_EQ(reader.offset(), std::string_view(version) == "TEXI0000" ? 42 : 46);
    }
}

TEST(WETextureTests, EveryContainerVersionReadsItsFields) {
    // These four bytes serve for mips of all sizes, because `readImages` doesn't compare the data
    // with the sides.
    const std::vector<std::uint8_t> data{1, 2, 3, 4};
    // TEXB0001: no image format, no LZ4 fields: 12 bytes of mip record.
    ByteWriter v1;
    v1.cString("TEXB0001")
        .i32(1)  // magic, image count
        .i32(1)  // mip count
        .i32(1)
        .i32(1)
        .i32(4)
        .raw(data);  // width, height, data size, data
    // TEXB0004: image format, two variants with conditions, then images of 3 mips.
    ByteWriter v4;
    // The two conditions differ in length, one letter and none, so skipping variants works only if
    // the reader follows the NULs.
    v4.cString("TEXB0004")
        .i32(2)
        .i32(-1)  // magic, image count, image format
        .i32(2)   // variant count
        .fill(12)
        .cString("a")  // variant 0 and its condition
        .fill(12)
        .cString("");  // variant 1 and its condition
    // The sides run 4, 2, 1, which lets the checks below tell the mips of an image apart.
    for (int image = 0; image < 2; ++image) {
        v4.i32(3);  // mip count
        for (int m = 0; m < 3; ++m) mip(v4, 4 >> m, 4 >> m, data);
    }
    v4.u8(0xEE);  // a trailing byte that nothing reads

    WEBinaryReader r1(v1.span());
    const auto images1 = WETexture::readImages(r1, true);
    // This version stores no image format, so the value is the default.
    EXPECT_EQ(images1.imageFormat, -1);
    ASSERT_EQ(images1.images.size(), 1u);
    EXPECT_FALSE(images1.images[0][0].lz4);
    EXPECT_EQ(images1.images[0][0].decompressedSize, 0);
    // The whole record has been consumed, so no field was assumed that this version lacks.
    EXPECT_EQ(r1.remaining(), 0);

    WEBinaryReader all(v4.span());
    const auto images4 = WETexture::readImages(all, true);
    ASSERT_EQ(images4.images.size(), 2u);
    EXPECT_EQ(images4.images[1].size(), 3u);
    // The third mip of the second image is 4 >> 2 = 1 wide, so it was read in step after
    // everything before it.
    EXPECT_EQ(images4.images[1][2].width, 1);

    // The overload without `allMips` keeps one mip per image but must still pass the data of the
    // other two.
    WEBinaryReader first(v4.span());
    const auto firstMips = WETexture::readImages(first);
    ASSERT_EQ(firstMips.mips.size(), 2u);
    // Width 4 shows that the first mip of the second image was kept, not its last.
    EXPECT_EQ(firstMips.mips[1].width, 4);
    EXPECT_EQ(first.remaining(), 1);  // left just after the last mip's data
}

TEST(WETextureTests, ContainerMessages) {
    // Each body writes just far enough for the reader to reach the field that fails.
    const auto build = [](const std::function<void(ByteWriter&)>& body) {
        ByteWriter w;
        body(w);
        return w.bytes();
    };
    // The counts and the image format are tried just outside their ranges: 0 images, format 36,
    // and 33 or 0 mips.
    const struct {
        std::vector<std::uint8_t> bytes;
        std::string message;
    } cases[] = {
        {build([](ByteWriter& w) { w.cString("TEXB0005"); }), "unsupported image container \"TEXB0005\""},
        {build([](ByteWriter& w) { w.cString("TEXB0003").i32(0); }), "image count 0 is outside 1...100"},
        {build([](ByteWriter& w) { w.cString("TEXB0003").i32(1).i32(36); }), "image format 36 is outside -1...35"},
        {build([](ByteWriter& w) { w.cString("TEXB0003").i32(1).i32(-1).i32(33); }),
         "image 0 mip count 33 is outside 1...32"},
        {build([](ByteWriter& w) { w.cString("TEXB0003").i32(1).i32(-1).i32(0); }),
         "image 0 mip count 0 is outside 1...32"},
        {build([](ByteWriter& w) {
             // After the magic come one image, raw format, one mip, sides 1 × 1, no LZ4,
             // decompressed size 0 and a data size of 9, but a single byte follows.
             w.cString("TEXB0003").i32(1).i32(-1).i32(1).i32(1).i32(1).i32(0).i32(0).i32(9).u8(1);
         }),
         "image 0 mip 0 data: needs 9 bytes, 1 left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(messageOf([&] {
                      WEBinaryReader reader(c.bytes);
                      (void)WETexture::readImages(reader, true);
                  }),
                  c.message);
    }
}

// --- Frame tables: the still reader against the engine reader ---

ByteWriter frameTable(const char* magic, double x, double y, double width, double widthY, double heightX, double height,
                      float time = 0.1f) {
    // Writes one frame for image 0. The values arrive as doubles and are stored in the encoding of
    // the given magic, so TEXS0001 drops any fraction.
    ByteWriter w;
    w.cString(magic).i32(1);                                     // magic, frame count
    // Only this version has the 8-byte sprite size between the count and the frames.
    if (std::string_view(magic) == "TEXS0003") w.i32(0).i32(0);  // sprite size
    w.i32(0).f32(time);                                          // image, frame time
    for (double value : {x, y, width, widthY, heightX, height}) {
        if (std::string_view(magic) == "TEXS0001") {
            w.i32(static_cast<std::int32_t>(value));
        } else {
            w.f32(static_cast<float>(value));
        }
    }
    return w;
}

TEST(WETextureTests, FirstFrameTurnsNegativeExtentsAndRefusesRotationAndZeroSize) {
    // An image count of 1 makes 0 the only valid frame image.
    const auto still = [](const ByteWriter& w) {
        WEBinaryReader reader(w.span());
        return WETexture::readFirstFrame(reader, 1);
    };
    // A mirrored frame: x 64 and width -64 span 0 to 64, so the rect starts at 0.
    EXPECT_EQ(still(frameTable("TEXS0001", 64, 0, -64, 0, 0, 32)).rect, (Rect{0, 0, 64, 32}));
    // The rect comes out right only if the sprite size before it has been skipped.
    EXPECT_EQ(still(frameTable("TEXS0003", 1, 2, 3, 0, 0, 4)).rect, (Rect{1, 2, 3, 4}));
    // A float table is needed here, as an integer one would store 0.5 as 0 and the frame would
    // pass.
    EXPECT_EQ(messageOf([&] { (void)still(frameTable("TEXS0002", 0, 0, 64, 0, 0.5, 64)); }),
              "rotated sprite frames aren't supported");
    // A zero width is refused for a still picture, though the engine reader accepts one.
    EXPECT_EQ(messageOf([&] { (void)still(frameTable("TEXS0002", 0, 0, 0, 0, 0, 64)); }),
              "sprite frame [0.0, 0.0, 0.0, 0.0, 0.0, 64.0] is out of range");
    // One above the limit. The integers are printed as reals because both encodings are held as
    // doubles.
    EXPECT_EQ(messageOf([&] { (void)still(frameTable("TEXS0001", 8193, 0, 1, 0, 0, 1)); }),
              "sprite frame [8193.0, 0.0, 1.0, 0.0, 0.0, 1.0] is out of range");
    EXPECT_EQ(messageOf([&] { (void)still(frameTable("TEXS0004", 0, 0, 1, 0, 0, 1)); }),
              "unsupported frame table \"TEXS0004\"");
}

TEST(WETextureTests, EngineFramesKeepRotationAndZeroSizeAndClampNegativeTimes) {
    const auto engine = [](const ByteWriter& w) {
        WEBinaryReader reader(w.span());
        return WETexture::readFrames(reader, 1);
    };
    // Height 0 and heightX 0.25 would both be refused by `readFirstFrame`. Here they are kept, and
    // only the time of -1 changes, to 0.
    const auto rotated = engine(frameTable("TEXS0002", 0, 0, 64, 0, 0.25, 0, -1.0f));
    ASSERT_EQ(rotated.size(), 1u);
    EXPECT_EQ(rotated[0], (WETextureFrame{0, 0.0, 0, 0, 64, 0, 0.25, 0}));
    // The rect itself is in range; the infinite time alone causes the error, and the message lists
    // the rect.
    EXPECT_EQ(messageOf([&] { (void)engine(frameTable("TEXS0002", 0, 0, 1, 0, 0, 1, INFINITY)); }),
              "sprite frame [0.0, 0.0, 1.0, 0.0, 0.0, 1.0] is out of range");
    ByteWriter badImage;
    // The table stops after the image index, so the range check has to throw before the time and
    // rect are read.
    badImage.cString("TEXS0001").i32(1).i32(1);  // magic, count, image 1 of 1
    EXPECT_EQ(messageOf([&] { (void)engine(badImage); }), "frame image 1 is outside 0...0");
}

// --- Decoding ---

TEST(WETextureTests, RawFormatsExpandToRgba) {
    // Goes through the whole texture, so parsing, size checks and expansion are all covered by
    // each case.
    const auto decode = [](std::int32_t format, std::int32_t width, std::int32_t height,
                           std::vector<std::uint8_t> data) {
        return pixelsOf(WETexture(rawTexture(format, width, height, data)).image());
    };
    // One byte per pixel becomes grey with full alpha.
    EXPECT_EQ(decode(WETexture::r8, 2, 1, {0x80, 0x00}),
              (std::vector<std::uint8_t>{0x80, 0x80, 0x80, 0xFF, 0, 0, 0, 0xFF}));
    // The second byte is alpha, not a colour.
    EXPECT_EQ(decode(WETexture::rg88, 1, 1, {0x10, 0x20}), (std::vector<std::uint8_t>{0x10, 0x10, 0x10, 0x20}));
    // A 2 × 2 picture needs 16 bytes, so the last four must be ignored rather than refused.
    std::vector<std::uint8_t> twenty(20);
    for (std::size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(decode(WETexture::rgba8888, 2, 2, twenty),
              std::vector<std::uint8_t>(twenty.begin(), twenty.begin() + 16));
    // One byte too few is an error that names both numbers.
    EXPECT_EQ(messageOf([&] { (void)decode(WETexture::rgba8888, 2, 2, std::vector<std::uint8_t>(15)); }),
              "format 0 at 2\u00D72 needs 16 bytes, the mip has 15");
    // The data would be long enough for rgba8888, so the format number alone is what fails.
    EXPECT_EQ(messageOf([&] { (void)decode(5, 2, 2, std::vector<std::uint8_t>(16)); }), "unsupported texture format 5");
    // The section reader accepts a side of 0; it is `rawRGBA` that refuses it, before looking at
    // the format.
    EXPECT_EQ(messageOf([&] { (void)decode(0, 0, 2, {}); }), "image size 0\u00D72 is out of range");
}

std::vector<std::uint8_t> decodeOneBlock(std::int64_t format, const std::vector<std::uint8_t>& block,
                                         std::int64_t width = 4, std::int64_t height = 4) {
    // Prefilled with 0xAB so that a pixel the decoder fails to write stands out. `block` may hold
    // several blocks when the sides exceed 4, and `out` has exactly the picture's size.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width * height * 4), 0xAB);
    WETexture::decodeBlocks(block, width, height, format, out);
    return out;
}

// `index` counts pixels row by row, so in a 4-wide block pixel 6 is row 1, column 2.
std::array<std::uint8_t, 4> pixelAt(const std::vector<std::uint8_t>& out, std::size_t index) {
    return {out[index * 4], out[index * 4 + 1], out[index * 4 + 2], out[index * 4 + 3]};
}

TEST(WETextureTests, Dxt1ColourModes) {
    // c0 = 0xF800 (red) above c1 = 0x001F (blue): four colours; indices 0,1,2,3 in row 0.
    const auto four = decodeOneBlock(WETexture::dxt1, {0x00, 0xF8, 0x1F, 0x00, 0b11100100, 0, 0, 0});
    // The index byte 0b11100100 is read two bits at a time from the low end, giving 0, 1, 2, 3 for
    // the four pixels of row 0.
    EXPECT_EQ(pixelAt(four, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(four, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    // Index 2 is two thirds of colour 0 and one third of colour 1: red 2 * 255 / 3 = 170, blue 255
    // / 3 = 85. Index 3 is the reverse.
    EXPECT_EQ(pixelAt(four, 2), (std::array<std::uint8_t, 4>{170, 0, 85, 255}));
    EXPECT_EQ(pixelAt(four, 3), (std::array<std::uint8_t, 4>{85, 0, 170, 255}));
    // c0 = c1: three colours; index 2 equals colour 0 and index 3 is transparent black.
    const auto three = decodeOneBlock(WETexture::dxt1, {0x12, 0x84, 0x12, 0x84, 0b11100100, 0, 0, 0});
    // In the three-colour mode index 2 is the mean of both colours, and the mean of two equal
    // colours is that colour.
    EXPECT_EQ(pixelAt(three, 2), pixelAt(three, 0));
    // Alpha is 0 here; the four-colour mode above gives 255 for the same index.
    EXPECT_EQ(pixelAt(three, 3), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    // Pixel (row 1, column 2) takes index bits 8 + 4: set them to 1 (colour 1).
    const auto shifted = decodeOneBlock(WETexture::dxt1, {0x00, 0xF8, 0x1F, 0x00, 0, 0b00010000, 0, 0});
    // Bit 12 is bit 4 of the second index byte, and pixel 6 is row 1, column 2.
    EXPECT_EQ(pixelAt(shifted, 6), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    // The neighbour to the left keeps index 0, so the bit didn't spill over.
    EXPECT_EQ(pixelAt(shifted, 5), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

TEST(WETextureTests, Dxt5AlphaTablesAndDxt3ExplicitAlpha) {
    // Builds a block whose first eight pixels use alpha indices 0 to 7 in turn, so the returned
    // alphas are the whole table for the two endpoints.
    const auto alphas = [](std::uint8_t a0, std::uint8_t a1) {
        // Row 0 alpha indices 0..3 and row 1 indices 4..7, three bits each from bit 16.
        std::uint64_t bits = 0;
        for (std::uint64_t i = 0; i < 8; ++i) bits |= i << (16 + 3 * i);  // pixel i of rows 0 and 1 reads bits 16 + 3i
        std::vector<std::uint8_t> block(16, 0);
        block[0] = a0;
        block[1] = a1;
        // Takes the bits out in little-endian order from byte 2 on, leaving the endpoints in bytes
        // 0 and 1 untouched. The colour half stays zero, as only alpha is checked.
        for (int b = 2; b < 8; ++b) block[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(bits >> (8 * b));
        const auto out = decodeOneBlock(WETexture::dxt5, block);
        std::vector<int> table;
        for (std::size_t p = 0; p < 8; ++p) table.push_back(out[p * 4 + 3]);
        return table;
    };
    // With the first endpoint larger, the six values between go in sevenths and are rounded: index
    // 2 is 6 * 255 / 7 = 218.6, so 219, and index 3 is 5 * 255 / 7 = 182.1, so 182.
    EXPECT_EQ(alphas(255, 0), (std::vector<int>{255, 0, 219, 182, 146, 109, 73, 36}));
    // With the first endpoint not larger, four values go in fifths, 51 apart, and indices 6 and 7
    // are fixed at 0 and 255.
    EXPECT_EQ(alphas(0, 255), (std::vector<int>{0, 255, 51, 102, 153, 204, 0, 255}));

    // dxt3: pixel (row 1, column 1) reads bits 20..23 of the alpha word; 0xA gives 170.
    std::vector<std::uint8_t> dxt3(16, 0);
    // Byte 2 holds bits 16 to 23, so its high half is the four bits of pixel 5. 0xA times 17 is
    // 170, which stretches 0 to 15 onto 0 to 255.
    dxt3[2] = 0xA0;
    const auto out = decodeOneBlock(WETexture::dxt3, dxt3);
    EXPECT_EQ(out[5 * 4 + 3], 170);
    EXPECT_EQ(out[0 * 4 + 3], 0);
}

TEST(WETextureTests, PartialBlocksAtTheEdgesAreDropped) {
    // 5 × 3 dxt5: two blocks. Colour all from c0 = white in block 0 and c0 = red in block 1.
    std::vector<std::uint8_t> blocks(32, 0);
    // Both endpoints are 255 and the alpha indices are zero, so each pixel of the block is opaque.
    // The second block starts at byte 16.
    blocks[0] = blocks[1] = 255;  // block 0 alpha 255
    blocks[8] = 0xFF;
    blocks[9] = 0xFF;               // block 0 c0 white
    blocks[16] = blocks[17] = 255;  // block 1 alpha 255
    blocks[24] = 0x00;
    blocks[25] = 0xF8;  // block 1 c0 red
    const auto out = decodeOneBlock(WETexture::dxt5, blocks, 5, 3);
    ASSERT_EQ(out.size(), 5u * 3 * 4);
    for (std::size_t y = 0; y < 3; ++y) {
        // Column 3 is the last column of the first block and column 4 the first of the second.
        // That block's other three columns and the fourth row of both lie outside the picture and
        // must not land in neighbouring pixels.
        EXPECT_EQ(pixelAt(out, y * 5 + 3), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
        EXPECT_EQ(pixelAt(out, y * 5 + 4), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    }
}

TEST(WETextureTests, Lz4PayloadsDecodeAndImplausibleSizesFailBeforeAllocating) {
    // 64 pixels of 4 bytes, the content of an 8 × 8 rgba8888 mip.
    std::vector<std::uint8_t> pixels(64 * 4);
    // A pattern that repeats every 7 bytes gives LZ4 something to compress.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 7);
    const auto packed = lz4Compress(pixels);
    // The claimed size is free, so it can contradict the data. Width 8 makes an 8 × 8 mip, and any
    // other width gets a height of 1.
    const auto lz4Texture = [&](std::int32_t width, std::int32_t claimed, const std::vector<std::uint8_t>& data) {
        ByteWriter w;
        texHeader(w, WETexture::rgba8888, 0, 0, 0);
        container(w, 1, -1);
        w.i32(1);  // mip count
        mip(w, width, width == 8 ? 8 : 1, data, true, claimed);
        return w.bytes();
    };
    // The claim of 256 equals both what the data holds and what the mip needs.
    EXPECT_EQ(pixelsOf(WETexture(lz4Texture(8, 256, packed)).image()), pixels);

    const auto n = WEFormatText::integer(static_cast<std::int64_t>(packed.size()));
    // One more than the largest size accepted for this many compressed bytes, 255 * n + 64.
    const std::int64_t tooLarge = 255 * static_cast<std::int64_t>(packed.size()) + 65;
    EXPECT_EQ(messageOf([&] { (void)WETexture(lz4Texture(8, 0, packed)); }),
              "LZ4 size 0 is out of range for " + n + " compressed bytes");
    EXPECT_EQ(messageOf([&] { (void)WETexture(lz4Texture(8, static_cast<std::int32_t>(tooLarge), packed)); }),
              "LZ4 size " + WEFormatText::integer(tooLarge) + " is out of range for " + n + " compressed bytes");
    // One byte less than the data unpacks to. The decoder refuses to overrun the target, which
    // counts as 0 bytes, and that error comes before the mip is found too short.
    EXPECT_EQ(messageOf([&] { (void)WETexture(lz4Texture(8, 255, packed)); }),
              "LZ4 data gave 0 bytes, the header says 255");

    // A 1 × 1 mip claiming 1 GiB with enough compressed bytes to pass the 255-fold bound:
    // refused against the 4 bytes the image needs, before anything is allocated.
    const std::vector<std::uint8_t> filler(4210753, 0);
    EXPECT_EQ(messageOf([&] { (void)WETexture(lz4Texture(1, 1073741824, filler)); }),
              "LZ4 size 1073741824 is more than the 4 bytes of a 1\u00D71 mip");
}

TEST(WETextureTests, Lz4RgbaMipsDecodeStraightIntoThePicture) {
    // The peak can't be measured without the hooks, so the test is skipped rather than passed.
    if (!testing::AllocationPeak::available()) GTEST_SKIP() << "needs the sanitizer runtime's allocation hooks";
    // The picture takes 512 * 512 * 4 = 1,048,576 bytes, far above the 64 KiB allowance below, so
    // a second buffer of that size would break the limit.
    constexpr std::int32_t side = 512;
    std::vector<std::uint8_t> pixels(std::size_t{side} * side * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i / 4096) + (i % 3));
    const auto packed = lz4Compress(pixels);
    ByteWriter w;
    texHeader(w, WETexture::rgba8888, 0, side, side);
    container(w, 1, -1);
    w.i32(1);  // mip count
    mip(w, side, side, packed, true, static_cast<std::int32_t>(pixels.size()));
    // Declared outside the measured scope, so the picture is still there for the comparison at the
    // end.
    std::optional<WETexture> texture;
    {
        // Started after the input has been built, so the pixels and the compressed copy made above
        // don't count.
        testing::AllocationPeak peak;
        texture.emplace(w.bytes());
        // The picture and a little bookkeeping: no second buffer of decompressed bytes.
        EXPECT_LE(peak.peakBytes(), pixels.size() + 64 * 1024);
    }
    // Makes sure that the saving in memory didn't cost any content.
    EXPECT_EQ(pixelsOf(texture->image()), pixels);
}

TEST(WETextureTests, CropToTheHeaderSize) {
    const auto texture = [](std::int32_t imageWidth, std::int32_t imageHeight) {
        // The mip is 16 × 8 and stays the same; only the size stated in the header varies.
        return WETexture(rawTexture(WETexture::r8, 16, 8, std::vector<std::uint8_t>(128, 9), imageWidth, imageHeight));
    };
    // The header size is smaller on both sides, so the mip is cut down to it.
    EXPECT_EQ(texture(10, 5).image().width(), 10);
    EXPECT_EQ(texture(10, 5).image().height(), 5);
    EXPECT_EQ(texture(0, 0).image().width(), 16);        // no crop
    EXPECT_EQ(texture(2000, 2000).image().height(), 8);  // larger than the mip: unchanged
}

TEST(WETextureTests, SpriteSheetsCropToTheirFirstFrameOrSayItMissesThePicture) {
    // Only the frame's x and width vary; its y of 1 and height of 2 always lie within the picture.
    const auto sheet = [](double x, double width) {
        ByteWriter w;
        texHeader(w, WETexture::r8, 0x4, 0, 0);
        container(w, 1, -1);
        w.i32(1);  // mip count
        std::vector<std::uint8_t> data(16);
        // Each pixel holds its own index, so the first value of a cropped picture tells where the
        // crop began.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
        mip(w, 4, 4, data);
        w.raw(frameTable("TEXS0002", x, 1, width, 0, 0, 2).span());
        return w.bytes();
    };
    // The edges are rounded outwards, 0.5 down to 0 and 2.5 up to 3, so partly covered columns are
    // kept and the width is 3.
    const WETexture cropped(sheet(2.5, -2));  // x from 0.5 to 2.5: integral 0...3
    EXPECT_EQ(cropped.image().width(), 3);
    EXPECT_EQ(cropped.image().height(), 2);
    // Row 1 of a 4-wide picture starts at pixel 4.
    EXPECT_EQ(cropped.image().pixels()[0], 4);  // row 1, column 0
    // The frame spans 10 to 12 and misses the 4-wide picture altogether, which the message shows
    // as an infinite origin with no size.
    EXPECT_EQ(messageOf([&] { (void)WETexture(sheet(10, 2)); }),
              "crop (inf, inf, 0.0, 0.0) is outside the 4\u00D74 image");
    // The frame spans 4 to 6 and merely touches the right edge, so the overlap has a position but
    // a width of 0. That must be refused as well.
    EXPECT_EQ(messageOf([&] { (void)WETexture(sheet(4, 2)); }),
              "crop (4.0, 1.0, 0.0, 2.0) is outside the 4\u00D74 image");
}

TEST(WETextureTests, VideoTexturesReturnTheirMp4Data) {
    const auto video = [](std::int32_t flags, std::int32_t imageFormat, std::vector<std::uint8_t> data) {
        ByteWriter w;
        texHeader(w, 0, flags, 0, 0);
        container(w, 1, imageFormat);
        w.i32(1);  // mip count
        // The mip has sides 0 × 0, which a raw texture would be refused for; video data is
        // returned without regard to them.
        mip(w, 0, 0, data);
        return w.bytes();
    };
    const std::vector<std::uint8_t> mp4{0, 0, 0, 12, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'};
    // Image format 35 is enough by itself, with no flag set.
    const WETexture texture(video(0, 35, mp4));
    ASSERT_TRUE(texture.isVideo());
    EXPECT_EQ(texture.video(), mp4);
    // Now the 0x20 flag alone marks the video. Its 7 bytes end inside the box type, one short of
    // what `isMp4` needs.
    EXPECT_EQ(messageOf([&] {
                  (void)WETexture(video(0x20, -1, {0, 0, 0, 12, 'f', 't', 'y'}));
              }),
              "video texture isn't MP4 data");
}

TEST(WETextureTests, EmbeddedImagesAreChargedAndCorruptOnesThrow) {
    // 4 × 2 pixels of 4 bytes. PNG is lossless, so the decoded picture can be compared byte for
    // byte.
    std::vector<std::uint8_t> rgba(4 * 2 * 4, 77);
    const auto png = platform::testing::encodePng(rgba, 4, 2);
    const auto embedded = [](const std::vector<std::uint8_t>& file) {
        ByteWriter w;
        texHeader(w, 0, 0, 0, 0);
        // Image format 1 is neither raw nor video, so the mip's data is taken as an image file.
        container(w, 1, 1);
        w.i32(1);  // mip count
        mip(w, 4, 2, file);
        return w.bytes();
    };
    std::vector<std::int64_t> charged;
    const WETexture texture(embedded(png), [&](std::int64_t pixels) { charged.push_back(pixels); });
    EXPECT_EQ(pixelsOf(texture.image()), rgba);
    // A single charge of 4 * 2 = 8 pixels, not of bytes.
    EXPECT_EQ(charged, (std::vector<std::int64_t>{8}));

    // Noise, so the entropy-coded data outweighs the tables and a cut lands inside it.
    std::vector<std::uint8_t> rgb(64 * 64 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    auto jpeg = platform::testing::encodeJpeg(rgb, 64, 64);
    // Cutting off the last quarter leaves the start of the file, so the size can still be read and
    // the failure comes from decoding.
    jpeg.resize(jpeg.size() * 3 / 4);
    EXPECT_EQ(messageOf([&] { (void)WETexture(embedded(jpeg)); }), "embedded image can't be decoded");
    auto brokenPng = png;
    // The closing chunk of a PNG is 12 bytes long, so removing 20 also damages the chunk before
    // it.
    brokenPng.resize(brokenPng.size() - 20);
    EXPECT_EQ(messageOf([&] { (void)WETexture(embedded(brokenPng)); }), "embedded image can't be decoded");
    // Three bytes match no image format, so this fails one step earlier, at reading the size.
    EXPECT_EQ(messageOf([&] { (void)WETexture(embedded({1, 2, 3})); }), "embedded image can't be read");

    // A header claiming 9000 × 9000 pixels: refused before the budget is charged.
    ByteWriter bomb;
    // Only the signature and the size chunk are written, which is enough for the size to be read.
    // The bytes 0x23 0x28 are 35 * 256 + 40 = 9000, above the limit of 8192.
    bomb.raw(std::string_view("\x89PNG\r\n\x1A\n", 8))  // signature
        .u8(0)
        .u8(0)
        .u8(0)
        .u8(13)
        .raw(std::string_view("IHDR"))  // IHDR length and type
        .u8(0)
        .u8(0)
        .u8(0x23)
        .u8(0x28)  // width 9000, big-endian
        .u8(0)
        .u8(0)
        .u8(0x23)
        .u8(0x28)  // height 9000, big-endian
        .u8(8)
        .u8(6)
        .u8(0)
        .u8(0)
        .u8(0)
        .u32(0);  // depth, colour type, methods, CRC
    // The vector still holds the 8 from the first texture, which would spoil the final check.
    charged.clear();
    EXPECT_EQ(
        messageOf([&] { (void)WETexture(embedded(bomb.bytes()), [&](std::int64_t p) { charged.push_back(p); }); }),
        "embedded image size 9000\u00D79000 is out of range");
    // Stays empty only if the size check comes before the charge.
    EXPECT_TRUE(charged.empty());
}

TEST(WETextureTests, SpendErrorsPassThroughBeforeDecoding) {
    // A type unrelated to `WEFormatError`, so the test fails if the error is caught and translated
    // on its way out.
    struct OutOfBudget {};
    const auto texture = rawTexture(WETexture::r8, 2, 2, std::vector<std::uint8_t>(4));
    // The texture is valid and would decode, so the throw can come only from `spend`. This covers
    // the raw path, while the test above covers charging for embedded images.
    EXPECT_THROW(WETexture(texture, [](std::int64_t) { throw OutOfBudget{}; }), OutOfBudget);
}

}  // namespace
}  // namespace vorlith
