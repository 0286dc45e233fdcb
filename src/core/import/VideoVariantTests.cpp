/*
 * Pins down how VideoVariant chooses a smaller copy of a video, names it on disk and decides
 * whether copies may be made now. Tables of plain values drive static calls, so the tests need no
 * video file and share no state. In the tables for `target` and `fromFileName`, std::nullopt is an
 * ordinary expected answer: no copy to make, or a name that is not a variant's. The file name
 * tests belong together, since writing must round-trip and reading must refuse other spellings of
 * the same numbers.
 */
#include "core/import/VideoVariant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorlith {
namespace {

// Stands for "no limit" in the cap argument. A cap of 0 is not the same thing: it is refused as
// unusable input.
constexpr std::int64_t noCap = VideoVariant::noFrameRateCap;

// One call of `target` and its answer. The rows are filled by position in the order of the call's
// arguments, so a new field has to be added to each row at the same place.
struct TargetCase {
    std::int64_t sourceWidth, sourceHeight;
    double sourceRate;
    std::int64_t displayWidth, displayHeight;
    ScaleMode mode;
    double quality;
    std::int64_t cap;
    std::optional<VideoVariant> expected;
};

TEST(VideoVariantTarget, PicksTheCopyWorthMaking) {
    // The rows fix the size arithmetic. On a 1920-wide display quality 0.75 gives 1440, while on a
    // 3840-wide one it would give 2880, more than the 1920 source has, so no copy is expected.
    // Sides come out even and go to the nearest even number: 1441x811 halved is 720.5x405.5 and
    // becomes 720x406, and 721 lies midway and becomes 722. A side does not grow past the source,
    // so 1921 at full quality becomes 1920, and 2 is the smallest side.
    const TargetCase cases[] = {
        {3840, 2160, 60, 1920, 1080, ScaleMode::fill, 1.0, noCap, std::nullopt},
        {3840, 2160, 60, 1920, 1080, ScaleMode::fill, 0.75, noCap, VideoVariant{1440, 810, 60}},
        {3840, 2160, 60, 1920, 1080, ScaleMode::fit, 0.5, noCap, VideoVariant{960, 540, 60}},
        {1920, 1080, 30, 2560, 1440, ScaleMode::fill, 0.5, noCap, VideoVariant{1280, 720, 30}},
        {1920, 1080, 30, 3840, 2160, ScaleMode::fill, 0.75, noCap, std::nullopt},
        {1920, 1080, 60, 1920, 1080, ScaleMode::fill, 1.0, 30, VideoVariant{1920, 1080, 30}},
        {1920, 1080, 29.97, 1920, 1080, ScaleMode::fill, 1.0, 30, std::nullopt},
        {1920, 1080, 60, 1920, 1080, ScaleMode::fill, 1.0, 59, std::nullopt},
        {1921, 1081, 60, 1920, 1080, ScaleMode::fill, 1.0, 30, VideoVariant{1920, 1080, 30}},
        {1921, 1081, 24, 5120, 2880, ScaleMode::center, 0.5, noCap, VideoVariant{960, 540, 24}},
        {1441, 811, 30, 1441, 811, ScaleMode::fill, 0.5, noCap, VideoVariant{720, 406, 30}},
        {1442, 812, 30, 1442, 812, ScaleMode::fill, 0.5, noCap, VideoVariant{722, 406, 30}},
        {100, 100, 30, 1, 1, ScaleMode::fill, 0.5, noCap, VideoVariant{2, 2, 30}},
        // A share of exactly 0.75 is still made.
        {1920, 1080, 40, 1920, 1080, ScaleMode::fill, 1.0, 30, VideoVariant{1920, 1080, 30}},
        // The cap at exactly 0.99 of the source rate lowers nothing.
        {1920, 1080, 100, 1920, 1080, ScaleMode::fill, 1.0, 99, std::nullopt},
    };
    for (const auto& c : cases) {
        // A failed expectation does not end the loop, so the trace tells which row it came from.
        // Mode and cap are not in it: the 60 fps rows capped at 30 and at 59 differ only in what
        // they expect.
        SCOPED_TRACE(::testing::Message() << c.sourceWidth << "x" << c.sourceHeight << "@" << c.sourceRate << " on "
                                          << c.displayWidth << "x" << c.displayHeight << " q" << c.quality);
        EXPECT_EQ(VideoVariant::target(c.sourceWidth, c.sourceHeight, c.sourceRate, c.displayWidth, c.displayHeight,
                                       c.mode, c.quality, c.cap),
                  c.expected);
    }
}

TEST(VideoVariantTarget, RefusesUnusableInputs) {
    // NaN compares false with every number, so a test such as `rate <= 0` lets it through. That is
    // why it has rows of its own beside zero, negative and infinite values.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Each row spoils one input of an otherwise usable call, so a refusal can be traced to that
    // input alone.
    const TargetCase cases[] = {
        {1, 1080, 30, 1920, 1080, ScaleMode::fill, 0.5, noCap, std::nullopt},
        {1920, 1, 30, 1920, 1080, ScaleMode::fill, 0.5, noCap, std::nullopt},
        {1920, 1080, 0, 1920, 1080, ScaleMode::fill, 0.5, noCap, std::nullopt},
        {1920, 1080, -30, 1920, 1080, ScaleMode::fill, 0.5, noCap, std::nullopt},
        {1920, 1080, infinity, 1920, 1080, ScaleMode::fill, 0.5, noCap, std::nullopt},
        {1920, 1080, nan, 1920, 1080, ScaleMode::fill, 0.5, noCap, std::nullopt},
        {1920, 1080, 30, 0, 1080, ScaleMode::fill, 0.5, noCap, std::nullopt},
        {1920, 1080, 30, 1920, 0, ScaleMode::fill, 0.5, noCap, std::nullopt},
        {1920, 1080, 30, 1920, 1080, ScaleMode::fill, 0, noCap, std::nullopt},
        {1920, 1080, 30, 1920, 1080, ScaleMode::fill, nan, noCap, std::nullopt},
        {1920, 1080, 30, 1920, 1080, ScaleMode::fill, 0.5, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoVariant::target(c.sourceWidth, c.sourceHeight, c.sourceRate, c.displayWidth, c.displayHeight,
                                       c.mode, c.quality, c.cap),
                  std::nullopt);
}

TEST(VideoVariantTarget, CenterIgnoresTheDisplaySize) {
    // With fill, a 1x1 display brings the copy down to 2x2. Here the same tiny display must still
    // give half of the source, 960x540, as must one wider than the source.
    for (const std::int64_t side : {1, 640, 7680})
        EXPECT_EQ(VideoVariant::target(1920, 1080, 30, side, side, ScaleMode::center, 0.5, noCap),
                  (VideoVariant{960, 540, 30}));
}

TEST(VideoVariantFileName, WritesAndReadsTheCanonicalName) {
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ((VideoVariant{1440, 810, 60}).fileName(), "1440x810@60.mov");
    EXPECT_EQ((VideoVariant{-2, 0, 7}).fileName(), "-2x0@7.mov");
    EXPECT_EQ(VideoVariant::fromFileName("1440x810@60.mov"), (VideoVariant{1440, 810, 60}));
    // The name carries any three 64-bit numbers unchanged, even ones no video could have. The last
    // row holds both limits, which catches a reader that parses the digits first and negates them
    // afterwards.
    const VideoVariant roundTrips[] = {
        {2, 2, 1},
        {1920, 1080, 30},
        {-5, 7, -1},
        {0, 0, 0},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 9}};
    for (const auto& v : roundTrips) EXPECT_EQ(VideoVariant::fromFileName(v.fileName()), v) << v.fileName();
}

TEST(VideoVariantFileName, RefusesEveryOtherName) {
    // A name is accepted in its one canonical spelling, so leading zeros, plus signs and inner
    // spaces are refused although the numbers would be readable. The twenty nines exceed the
    // 64-bit range and must give nothing instead of a wrapped value. The ".partial-" name ends in
    // ".mov" like a finished copy and must still not pass for one.
    const char* refused[] = {
        "1440x810@60.mp4",
        "1440x810@60.mov.tmp",
        "1440x810@60.movx",
        "1440x810.mov",
        "1440x810@.mov",
        "1440810@60.mov",
        "1440x810x2@60.mov",
        "01440x810@60.mov",
        "1440x810@060.mov",
        "+1440x810@60.mov",
        "1440x810@+60.mov",
        "1440x810@60.partial-1A2B3C4D.mov",
        "1440x810@60@1.mov",
        "@1440x810@60.mov",
        "1440xx810@60.mov",
        "x1440x810@60.mov",
        "1440x810@6 0.mov",
        ".mov",
        "",
        "99999999999999999999x1@1.mov",
        "thumb.jpg",
    };
    for (const char* name : refused) EXPECT_EQ(VideoVariant::fromFileName(name), std::nullopt) << name;
}

TEST(VideoVariantCanMake, StopsOnBatteryOnlyWhenPausingOnBattery) {
    // Three settings, then three conditions in the same order, then the answer.
    struct Case {
        bool pauseOnBattery, pauseOnLowPower, pauseOnThermal, onBattery, lowPower, thermal, expected;
    };
    // Low power and thermal pressure stop the work even with their settings off, as the fourth and
    // fifth rows show. Battery power alone depends on its setting: the second row stops, the third
    // goes on.
    const Case cases[] = {
        {true, true, true, false, false, false, true},    {true, true, true, true, false, false, false},
        {false, true, true, true, false, false, true},    {false, false, false, false, true, false, false},
        {false, false, false, false, false, true, false}, {true, true, true, false, true, true, false},
    };
    for (const auto& c : cases) {
        AppSettings settings;
        settings.pauseOnBattery = c.pauseOnBattery;
        settings.pauseOnLowPower = c.pauseOnLowPower;
        settings.pauseOnThermal = c.pauseOnThermal;
        SystemConditions conditions;
        conditions.onBattery = c.onBattery;
        conditions.lowPowerMode = c.lowPower;
        conditions.thermalPressure = c.thermal;
        EXPECT_EQ(VideoVariant::canMake(settings, conditions), c.expected)
            << c.pauseOnBattery << c.onBattery << c.lowPower << c.thermal;
    }
}

}  // namespace
}  // namespace vorlith
