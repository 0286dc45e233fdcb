/*
 * Exercises the decision to convert, the rounding of delays and whole conversions on small images
 * generated in memory. The conversion tests write a source into a temporary folder, convert it and
 * read the resulting movie back, so they check what a player would find rather than calls to the
 * writer. Frame times are compared exactly, in units of 1/6000 s, while pixels are compared with
 * wide margins because the video is lossy. Failure tests also check that no output remains.
 */
#include "core/import/GIFVideoConverter.h"

#include "platform/i18n/Localization.h"
#include "platform/image/ImageTestSupport.h"
#include "platform/movie/MovieWriter.h"
#include "platform/process/CancellationError.h"
#include "testing/MovieFacts.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace vorlith {
namespace {

using platform::testing::GifFrame;
using platform::testing::makeAnimatedWebP;
using platform::testing::makeGif;
using platform::testing::pngChunks;
using platform::testing::tinyFramesGif;

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Cases sit on both sides of the limit: 1024 × 768 × 4 is 3,145,728 bytes a frame, so 50 frames
// give exactly 157,286,400 and 49 give 154,140,672. Others show that size alone is not enough: a
// single 8000 × 8000 frame takes 256,000,000 bytes and is still refused. Unreadable content must
// answer false, not throw.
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
    // Paths that cannot be read as a file take the same route as damaged images: the reader's
    // error becomes false.
    EXPECT_FALSE(GIFVideoConverter::shouldConvert(folder / "missing.gif"));
    EXPECT_FALSE(GIFVideoConverter::shouldConvert(folder.path()));  // a folder
}

TEST(GIFVideoConverter, TheDecisionOnSizesNeverOverflows) {
    constexpr auto huge = std::numeric_limits<std::int64_t>::max();
    // Stops at the first factor: the maximum divided by itself is 1, and the starting 4 is already
    // larger.
    EXPECT_TRUE(GIFVideoConverter::shouldConvert(huge, huge, huge));
    // Here the last factor decides: the maximum divided by half of itself is 2, which is below the
    // 4 reached so far.
    EXPECT_TRUE(GIFVideoConverter::shouldConvert(1, 1, huge / 2));
    // A single frame is refused before any size is multiplied, however large the canvas.
    EXPECT_FALSE(GIFVideoConverter::shouldConvert(huge, huge, 1));
    EXPECT_FALSE(GIFVideoConverter::shouldConvert(0, huge, 5));
    EXPECT_FALSE(GIFVideoConverter::shouldConvert(-1, -1, 5));
    EXPECT_TRUE(GIFVideoConverter::shouldConvert(1024, 768, 50));
    EXPECT_FALSE(GIFVideoConverter::shouldConvert(1024, 768, 49));
}

TEST(GIFVideoConverter, DelaysBecomeUnitsOfOneSixThousandthOfASecond) {
    // 0.07 × 6000 is 420. Products such as this may fall just beside the whole number in floating
    // point, which is why the code rounds instead of truncating.
    EXPECT_EQ(GIFVideoConverter::presentationUnits(0.07), 420);
    EXPECT_EQ(GIFVideoConverter::presentationUnits(0.0105), 63);
    EXPECT_EQ(GIFVideoConverter::presentationUnits(0.1), 600);
    EXPECT_EQ(GIFVideoConverter::presentationUnits(1.0 / 12000), 1);  // half a unit: away from zero
    EXPECT_EQ(GIFVideoConverter::presentationUnits(-1), 0);
    // Clamped to one day before the multiplication, so the result is the cap and the cast stays in
    // range.
    EXPECT_EQ(GIFVideoConverter::presentationUnits(1e300), 86400LL * 6000);
}

// An odd-sized GIF whose frames differ in delay (70 ms, none, 0, 10 ms, 2 s) and disposal.
std::vector<std::uint8_t> variedGif() {
    // The sixth value is the delay in hundredths of a second, so 7 is 70 ms and 200 is 2 s;
    // `std::nullopt` leaves the delay out.
    return makeGif(101, 75,
                   {
                       {0, 0, 10, 10, 1, 7, DISPOSAL_UNSPECIFIED},  // red square, rest transparent
                       {10, 10, 20, 20, 2, std::nullopt, DISPOSAL_UNSPECIFIED},
                       {0, 0, 101, 75, 3, 0, DISPOSE_BACKGROUND},
                       {5, 5, 5, 5, 1, 1, DISPOSE_PREVIOUS},
                       {50, 40, 51, 35, 2, 200, DISPOSE_DO_NOT},
                   });
}

// The time scale in the movie header (`mvhd`) of an MP4 file, 0 when there is none.
std::uint32_t movieHeaderTimeScale(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // Finds the first occurrence of the four letters by plain search instead of walking the boxes,
    // which is enough for the small files made here.
    const auto at = bytes.find("mvhd");
    if (at == std::string::npos) return 0;
    // version, flags, then two dates of 4 bytes each (8 in version 1) before the scale.
    const std::size_t scale = at + 4 + 4 + (bytes[at + 4] == 1 ? 16 : 8);
    // Guards against a file that ends inside the field.
    if (scale + 4 > bytes.size()) return 0;
    std::uint32_t value = 0;
    // The number is stored big-endian: the bytes 00 00 17 70 build up to 0x1770, which is 6000.
    // The cast to an unsigned byte keeps values from 0x80 up from being sign-extended.
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[scale + i]);
    return value;
}

TEST(GIFVideoConverter, WritesEveryFrameForItsOwnDelayInAnEvenSizedHevcFile) {
    testing::TemporaryFolder folder;
    const auto source = folder.write("varied.gif", text(variedGif()));
    const auto output = folder / "video.mp4";
    std::vector<double> reports;
    GIFVideoConverter::convert(source, output, [&](double fraction) { reports.push_back(fraction); });

    // The first sample point lies inside the 10 × 10 red square of frame 0, the second outside it.
    const auto facts = testing::readMovieFacts(output, {{2, 2}, {60, 60}});
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->codec, "hevc");
    EXPECT_EQ(facts->codecTag, 0x31637668u);  // "hvc1"
    EXPECT_EQ(facts->width, 100);             // 101 × 75 rounded down to even sides
    EXPECT_EQ(facts->height, 74);
    EXPECT_EQ(facts->timeScale, 6000);
    EXPECT_EQ(movieHeaderTimeScale(output), 6000u) << "the movie header counts in the same units";
    // The first frame lasts 420 units. The missing delay, the 0 and the 10 ms each come out as 0.1
    // s, or 600 units, giving 1020, 1620 and 2220.
    EXPECT_EQ(facts->times, (std::vector<std::int64_t>{0, 420, 1020, 1620, 2220}));
    EXPECT_EQ(facts->end(), 2220 + 12000);  // the last frame lasts its own 2 s
    // With five frames each one advances by 20 percent, so none is skipped.
    EXPECT_EQ(reports, (std::vector<double>{0.2, 0.4, 0.6, 0.8, 1.0}));
    // The first frame: its red square, and black where it is transparent.
    ASSERT_EQ(facts->firstFramePixels.size(), 2u);
    EXPECT_GT(facts->firstFramePixels[0][0], 200);
    EXPECT_LT(facts->firstFramePixels[0][1], 60);
    // Not compared with 0, since lossy encoding may shift black slightly.
    for (int component : facts->firstFramePixels[1]) EXPECT_LT(component, 30);
}

TEST(GIFVideoConverter, ConvertsAnimatedWebPAndPadsTinyAnimationsToTheEncodersSmallestPicture) {
    testing::TemporaryFolder folder;
    const auto webp =
        folder.write("w.webp", text(makeAnimatedWebP(40, 30, std::vector<platform::testing::WebPFrame>(3))));
    // The empty callback shows that progress is optional.
    GIFVideoConverter::convert(webp, folder / "w.mp4", {});
    auto facts = testing::readMovieFacts(folder / "w.mp4");
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->times.size(), 3u);
    EXPECT_EQ(facts->width, 40);

    // Width 3 rounds down to 2 and height stays 2, both then raised to the minimum. Two delays of
    // 0.05 s are 300 units each, hence the end at 600.
    const auto tiny = folder.write("tiny.gif", text(makeGif(3, 2, {{0, 0, 3, 2, 1, 5}, {0, 0, 1, 1, 2, 5}})));
    GIFVideoConverter::convert(tiny, folder / "tiny.mp4", {});
    facts = testing::readMovieFacts(folder / "tiny.mp4");
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->width, platform::MovieWriter::minimumSide);
    EXPECT_EQ(facts->height, platform::MovieWriter::minimumSide);
    EXPECT_EQ(facts->end(), 600);
}

TEST(GIFVideoConverter, ReportsOncePerWholePercent) {
    testing::TemporaryFolder folder;
    // 250 frames are more than 100 percent steps, so most frames must pass without a report while
    // all of them still reach the video.
    std::vector<GifFrame> frames(250, GifFrame{0, 0, 16, 16, 1, 2});
    for (std::size_t index = 0; index < frames.size(); index += 2) frames[index].colour = 2;
    const auto source = folder.write("many.gif", text(makeGif(16, 16, frames)));
    std::vector<double> reports;
    GIFVideoConverter::convert(source, folder / "many.mp4", [&](double fraction) { reports.push_back(fraction); });
    ASSERT_EQ(reports.size(), 100u);
    EXPECT_DOUBLE_EQ(reports.back(), 1.0);
    EXPECT_EQ(testing::readMovieFacts(folder / "many.mp4")->times.size(), 250u);
}

TEST(GIFVideoConverter, BadInputAndCancellationLeaveNoFile) {
    // The expected message below is the Chinese text, so the language is fixed first.
    Localization::setLanguage(Language::chinese);
    testing::TemporaryFolder folder;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The last case is refused for its size: a width of 1 is below the 2 that an even-sided
    // picture needs.
    const std::vector<Case> unreadable = {
        {"text.gif", "not an image at all"},
        {"truncated.gif", text(variedGif()).substr(0, 40)},
        {"one-pixel-wide.gif", text(makeGif(1, 40, {{0, 0, 1, 40, 1, 5}, {0, 0, 1, 40, 2, 5}}))},
    };
    for (const auto& testCase : unreadable) {
        const auto output = folder / (std::string(testCase.name) + ".mp4");
        try {
            GIFVideoConverter::convert(folder.write(testCase.name, testCase.bytes), output, {});
            ADD_FAILURE() << testCase.name << " converted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.message(), "无法读取此动图") << testCase.name;
        }
        EXPECT_FALSE(std::filesystem::exists(output)) << testCase.name;
    }

    const auto source = folder.write("varied.gif", text(variedGif()));
    std::atomic<bool> cancelled = false;
    const auto output = folder / "cancelled.mp4";
    // The flag is set by the first report, after frame 1 of 5, so the check at the end of that
    // loop pass throws while the video is still incomplete.
    EXPECT_THROW(GIFVideoConverter::convert(
                     source, output, [&](double) { cancelled = true; }, &cancelled),
                 platform::CancellationError);
    EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace vorlith
