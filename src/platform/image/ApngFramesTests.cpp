/*
 * Checks frame splitting, timing, compositing and refusal of bad files on APNGs built in memory.
 * Each frame is one flat colour: imageData takes its compressed data out of an ordinary encoded
 * PNG, and makeApng wraps that in animation chunks. Most tests then ask for frames and compare
 * single pixels. Expected colours are premultiplied, as the canvas stores them, while the colours
 * given to makeApng are not.
 */
#include "platform/image/ApngFrames.h"

#include "platform/image/ImageEncodingTestSupport.h"
#include "platform/image/ImageError.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace vorlith::platform {
namespace {

using Colour = std::array<std::uint8_t, 4>;

// The tests fill this by position, so the order of the fields matters. Left-out values mean no
// disposal, plain replacement and a delay of 1/10 second.
struct TestFrame {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Colour colour{};
    std::uint8_t dispose = 0;
    std::uint8_t blend = 0;
    std::uint16_t delayNumerator = 1;
    std::uint16_t delayDenominator = 10;
};

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    // Type and data are joined first because the CRC is taken over both as one run of bytes.
    std::vector<std::uint8_t> body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, ApngFrames::crc32(body));
}

// The concatenated IDAT data of a flat-coloured PNG made by libpng.
std::vector<std::uint8_t> imageData(std::uint32_t width, std::uint32_t height, Colour colour) {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t i = 0; i < width * height; ++i) rgba.insert(rgba.end(), colour.begin(), colour.end());
    const auto png = testing::encodePng(rgba, width, height);
    std::vector<std::uint8_t> out;
    // Starts after the 8-byte signature and steps by the data length plus 12 bytes for length,
    // type and CRC.
    for (std::size_t offset = 8; offset + 12 <= png.size();) {
        const std::uint32_t length = (std::uint32_t{png[offset]} << 24) | (std::uint32_t{png[offset + 1]} << 16) |
                                     (std::uint32_t{png[offset + 2]} << 8) | png[offset + 3];
        if (std::string_view(reinterpret_cast<const char*>(png.data() + offset + 4), 4) == "IDAT") {
            out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(offset + 8),
                       png.begin() + static_cast<std::ptrdiff_t>(offset + 8 + length));
        }
        offset += 12 + length;
    }
    return out;
}

// An RGBA APNG whose first frame is the default image.
std::vector<std::uint8_t> makeApng(std::uint32_t width, std::uint32_t height, const std::vector<TestFrame>& frames) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put32(header, width);
    put32(header, height);
    // Bit depth 8 and colour type 6 (RGBA). This must agree with the encoded pictures, since their
    // compressed data is reused under this header.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk(out, "IHDR", header);
    std::vector<std::uint8_t> control;
    put32(control, static_cast<std::uint32_t>(frames.size()));
    put32(control, 0);
    chunk(out, "acTL", control);
    // fcTL and fdAT chunks share one count, and IDAT has no number: two frames give fcTL 0, IDAT,
    // fcTL 1, fdAT 2.
    std::uint32_t sequence = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const TestFrame& frame = frames[i];
        std::vector<std::uint8_t> fcTL;
        put32(fcTL, sequence++);
        // The chunk stores the size before the position, the reverse of TestFrame.
        for (const std::uint32_t value : {frame.width, frame.height, frame.x, frame.y}) put32(fcTL, value);
        put16(fcTL, frame.delayNumerator);
        put16(fcTL, frame.delayDenominator);
        fcTL.push_back(frame.dispose);
        fcTL.push_back(frame.blend);
        chunk(out, "fcTL", fcTL);
        const auto data = imageData(frame.width, frame.height, frame.colour);
        // The first frame goes into IDAT, so it must fill the canvas or ApngFrames refuses the
        // file.
        if (i == 0) {
            chunk(out, "IDAT", data);
        } else {
            std::vector<std::uint8_t> fdAT;
            put32(fdAT, sequence++);
            fdAT.insert(fdAT.end(), data.begin(), data.end());
            chunk(out, "fdAT", fdAT);
        }
    }
    chunk(out, "IEND", {});
    return out;
}

// Returns the four bytes as stored, so a half transparent pixel of a composited frame reads as
// premultiplied.
Colour pixel(const RgbaImage& image, std::int64_t x, std::int64_t y) {
    const auto row = image.row(y);
    const auto at = static_cast<std::size_t>(x * 4);
    return {row[at], row[at + 1], row[at + 2], row[at + 3]};
}

constexpr Colour red{255, 0, 0, 255};
constexpr Colour green{0, 255, 0, 255};
constexpr Colour blue{0, 0, 255, 255};
constexpr Colour clear{0, 0, 0, 0};

// The delays are 1/2, 7/0 and 0/10. ApngFrames stores 0 for the last one, so the 0.1 expected
// there comes from frameDelay.
TEST(ApngFramesTests, OpensThroughAnimatedImageWithDelays) {
    const auto bytes = makeApng(
        4, 4, {{0, 0, 4, 4, red, 0, 0, 1, 2}, {0, 0, 2, 2, green, 0, 0, 7, 0}, {0, 0, 1, 1, blue, 0, 0, 0, 10}});
    const auto image = AnimatedImage::open(bytes);
    EXPECT_EQ(image->container(), ImageContainer::png);
    EXPECT_EQ(image->width(), 4);
    ASSERT_EQ(image->frameCount(), 3u);
    EXPECT_DOUBLE_EQ(AnimatedImage::frameDelay(&image->properties(0)), 0.5);
    EXPECT_DOUBLE_EQ(AnimatedImage::frameDelay(&image->properties(1)), 0.07);  // zero denominator: hundredths
    EXPECT_DOUBLE_EQ(AnimatedImage::frameDelay(&image->properties(2)), 0.1);   // zero delay
}

// Each case: what frame 1 (a 2 × 2 square at 1,1 over a red canvas) leaves, seen at frame 2
// (a 1 × 1 blue pixel at 0,0 blended over).
TEST(ApngFramesTests, DisposeAndBlendOperations) {
    // squareColour is what the file holds; the other two are what the canvas should show inside
    // the square after frame 1 and after frame 2.
    struct Case {
        const char* name;
        std::uint8_t dispose;
        std::uint8_t blend;
        Colour squareColour;
        Colour frame1Square;
        Colour frame2Square;
    };
    // Stored alone it becomes 0, 128, 0, 128. Blended over opaque red, 127 parts of the red remain
    // and the alpha adds up to 255.
    const Colour halfGreen{0, 255, 0, 128};
    const std::vector<Case> cases = {
        {"none, source", 0, 0, green, green, green},
        {"background", 1, 0, green, green, clear},
        {"previous", 2, 0, green, green, red},
        {"source keeps transparency", 0, 0, halfGreen, Colour{0, 128, 0, 128}, Colour{0, 128, 0, 128}},
        {"over mixes", 0, 1, halfGreen, Colour{127, 128, 0, 255}, Colour{127, 128, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so no canvas carries over from the one before.
        ApngFrames frames(makeApng(
            4, 4, {{0, 0, 4, 4, red}, {1, 1, 2, 2, c.squareColour, c.dispose, c.blend}, {0, 0, 1, 1, blue, 0, 1}}));
        const auto first = frames.decodeFrame(1);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->alpha(), RgbaImage::Alpha::premultiplied);
        EXPECT_EQ(pixel(*first, 1, 1), c.frame1Square);
        EXPECT_EQ(pixel(*first, 0, 0), red);
        // Continues from the canvas of frame 1, whose dispose operation is carried out only now,
        // before the blue pixel is drawn.
        const auto second = frames.decodeFrame(2);
        ASSERT_TRUE(second);
        // 2,2 lies in the square but away from the blue pixel, so it shows the effect of disposal
        // alone.
        EXPECT_EQ(pixel(*second, 2, 2), c.frame2Square);
        EXPECT_EQ(pixel(*second, 0, 0), blue);
        // 3,3 is just outside the square, which spans 1 to 2, so it must stay red whatever the
        // dispose operation.
        EXPECT_EQ(pixel(*second, 3, 3), red);
        // Going back starts again from the first frame.
        const auto again = frames.decodeFrame(0);
        ASSERT_TRUE(again);
        EXPECT_EQ(pixel(*again, 1, 1), red);
        EXPECT_EQ(frames.decodeFrame(3), std::nullopt);
    }
}

// A file without animation chunks has no frame control, so its IDAT data must become the single
// frame. The pixel at 2,1 is the last of the six.
TEST(ApngFramesTests, PlainPngIsOneFrame) {
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 6; ++i) rgba.insert(rgba.end(), blue.begin(), blue.end());
    ApngFrames frames(testing::encodePng(rgba, 3, 2));
    ASSERT_EQ(frames.frameCount(), 1u);
    const auto frame = frames.decodeFrame(0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 3);
    EXPECT_EQ(pixel(*frame, 2, 1), blue);
}

TEST(ApngFramesTests, BrokenFrameFailsAndLaterRequestsRestart) {
    auto bytes = makeApng(4, 4, {{0, 0, 4, 4, red}, {0, 0, 4, 4, green}});
    // Spoil the zlib header of frame 1's data, right after its fdAT sequence number.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t fdAT = text.find("fdAT");
    ASSERT_NE(fdAT, std::string_view::npos);
    // The type name takes four bytes and the sequence number four more, so the compressed data
    // begins at 8. The file still opens, because the constructor does not decompress, and
    // frameStream writes a new CRC, so it is the data itself that fails to decode.
    bytes[fdAT + 8] = 0xFF;
    bytes[fdAT + 9] = 0xFF;
    ApngFrames frames(bytes);
    // Frame 0 is drawn on the way and succeeds; the failure at frame 1 still discards the canvas,
    // so the next request has to build it again.
    EXPECT_EQ(frames.decodeFrame(1), std::nullopt);
    const auto first = frames.decodeFrame(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(pixel(*first, 0, 0), red);
}

TEST(ApngFramesTests, BadFilesAreRefusedBeforeDecoding) {
    // A header claiming 65535 × 65535 over a few bytes of data.
    const auto huge = makeApng(65535, 65535, {});
    const auto good = makeApng(4, 4, {{0, 0, 4, 4, red}, {0, 0, 2, 2, green}});
    // Half the file ends well before IEND, so the chunk walk runs out of bytes wherever the cut
    // falls.
    const std::vector<std::uint8_t> truncated(good.begin(),
                                              good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    // A square 2 wide on a canvas of 4 may start at 2 at most, so 3 is out of bounds.
    const auto outside = makeApng(4, 4, {{0, 0, 4, 4, red}, {3, 3, 2, 2, green}});
    // 3 is one past the highest dispose value, 2.
    const auto badDispose = makeApng(4, 4, {{0, 0, 4, 4, red}, {0, 0, 2, 2, green, 3, 0}});
    for (const auto* file : {&huge, &truncated, &outside, &badDispose}) {
        // Only the constructor runs here, so the error has to come before any frame is requested.
        EXPECT_THROW(ApngFrames{*file}, ImageError);
    }
}

}  // namespace
}  // namespace vorlith::platform
