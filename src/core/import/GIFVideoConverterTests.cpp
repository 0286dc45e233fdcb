#include "core/import/GIFVideoConverter.h"

#include "platform/image/ImageTestSupport.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vorlith {
namespace {

using platform::testing::makeAnimatedWebP;
using platform::testing::pngChunks;
using platform::testing::tinyFramesGif;

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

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
        {"still.png", pngChunks(4, 4, 0), false},
        {"animated-but-small.png", pngChunks(4, 4, 3), false},
        {"animated-and-large.png", pngChunks(3000, 3000, 5), true},  // 180,000,000 bytes
        {"one-frame-animation.png", pngChunks(8000, 8000, 1), false},
        {"animated.webp",
         text(makeAnimatedWebP(4096, 4096,
                               std::vector<platform::testing::WebPFrame>(3, platform::testing::WebPFrame{}))),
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
