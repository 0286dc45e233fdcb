#include "core/import/GIFVideoConverter.h"

#include "platform/image/ImageTestFixtures.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vorlith {
namespace {

using platform::testing::GifFrame;
using platform::testing::makeAnimatedWebP;
using platform::testing::makeGif;

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A GIF whose canvas is `width` × `height` but whose frames are single pixels, so a
// canvas of any size costs a few bytes.
std::string tinyFramesGif(int width, int height, int frames) {
    return text(makeGif(width, height, std::vector<GifFrame>(static_cast<std::size_t>(frames), GifFrame{})));
}

void appendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The chunks of a PNG the header reader looks at, built byte by byte (CRCs left zero, as
// the reader does not check them): IHDR of `width` × `height`, an animation control chunk
// announcing `frames` frames when there are any, an empty IDAT and IEND.
std::string apng(std::uint32_t width, std::uint32_t height, std::uint32_t frames) {
    std::string bytes("\x89PNG\r\n\x1A\n", 8);
    appendBigEndian(bytes, 13);
    bytes += "IHDR";
    appendBigEndian(bytes, width);
    appendBigEndian(bytes, height);
    bytes += std::string{'\x08', '\x06', '\0', '\0', '\0'};  // 8-bit RGBA, no interlace
    appendBigEndian(bytes, 0);
    if (frames > 0) {
        appendBigEndian(bytes, 8);
        bytes += "acTL";
        appendBigEndian(bytes, frames);
        appendBigEndian(bytes, 0);  // plays forever
        appendBigEndian(bytes, 0);
    }
    appendBigEndian(bytes, 0);
    bytes += "IDAT";
    appendBigEndian(bytes, 0);
    appendBigEndian(bytes, 0);
    bytes += "IEND";
    appendBigEndian(bytes, 0);
    return bytes;
}

TEST(GIFVideoConverter, ConvertsAnimationsWhoseFramesReachOneHundredFiftyMebibytes) {
    testing::TemporaryFolder folder;
    struct Case {
        const char* name;
        std::string bytes;
        bool converts;
    };
    const std::vector<Case> cases = {
        {"exactly.gif", tinyFramesGif(1024, 768, 50), true},  // 157,286,400 bytes
        {"just-below.gif", tinyFramesGif(1024, 768, 49), false},
        {"two-large-frames.gif", tinyFramesGif(5000, 4000, 2), true},
        {"still.gif", tinyFramesGif(5000, 4000, 1), false},
        {"still.png", apng(4, 4, 0), false},
        {"animated-but-small.png", apng(4, 4, 3), false},
        {"animated-and-large.png", apng(3000, 3000, 5), true},  // 180,000,000 bytes
        {"one-frame-animation.png", apng(8000, 8000, 1), false},
        {"animated.webp",
         text(makeAnimatedWebP(4096, 4096, std::vector<platform::testing::WebPFrame>(3, platform::testing::WebPFrame{}))),
         true},
        {"not-an-image.gif", "GIF89a but nothing after", false},
        {"text.png", "hello", false},
        {"empty.gif", "", false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(GIFVideoConverter::shouldConvert(folder.write(testCase.name, testCase.bytes)), testCase.converts)
            << testCase.name;
    }
    EXPECT_FALSE(GIFVideoConverter::shouldConvert(folder / "missing.gif"));
    EXPECT_FALSE(GIFVideoConverter::shouldConvert(folder.path()));  // a folder
}

TEST(GIFVideoConverter, TheDecisionOnSizesNeverOverflows) {
    constexpr auto huge = std::numeric_limits<std::int64_t>::max();
    EXPECT_TRUE(GIFVideoConverter::shouldConvert(huge, huge, huge));
    EXPECT_TRUE(GIFVideoConverter::shouldConvert(1, 1, huge / 2));
    EXPECT_FALSE(GIFVideoConverter::shouldConvert(huge, huge, 1));
    EXPECT_FALSE(GIFVideoConverter::shouldConvert(0, huge, 5));
    EXPECT_FALSE(GIFVideoConverter::shouldConvert(-1, -1, 5));
    EXPECT_TRUE(GIFVideoConverter::shouldConvert(1024, 768, 50));
    EXPECT_FALSE(GIFVideoConverter::shouldConvert(1024, 768, 49));
}

}  // namespace
}  // namespace vorlith
