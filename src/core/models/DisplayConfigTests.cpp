/*
 * Covers the enum names and numbers, the defaults, and the JSON form of one display's settings.
 * The decoding tests start from text and go through one helper, so they exercise the parser
 * together with fromJson. Their inputs fall into three groups: values that are kept, values that
 * fall back to a default and values that throw.
 */
#include "core/models/DisplayConfig.h"

#include "platform/i18n/Localization.h"
#include "platform/json/Json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorlith {
namespace {

DisplayConfig decode(const std::string& text) {
    auto document = platform::JsonDocument::parse(text);
    return DisplayConfig::fromJson(document.root());
}

TEST(DisplayConfigTest, FramesPerSecondFollowsTheChoiceAndTheDisplay) {
    struct Case {
        FrameRate rate;
        int displayMaximum;
        int expected;
    };
    // Each choice at 120, then maximums of zero or less, which count as 60, then a maximum of 24,
    // which lowers both 30 and 60.
    const Case cases[] = {
        {FrameRate::standard, 120, 30}, {FrameRate::fps15, 120, 15},    {FrameRate::fps30, 120, 30},
        {FrameRate::fps60, 120, 60},    {FrameRate::display, 120, 120}, {FrameRate::display, 0, 60},
        {FrameRate::display, -5, 60},   {FrameRate::standard, 0, 30},   {FrameRate::standard, 24, 24},
        {FrameRate::fps60, 24, 24},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(framesPerSecond(testCase.rate, testCase.displayMaximum), testCase.expected)
            << toString(testCase.rate) << " at " << testCase.displayMaximum;
    }
    for (auto rate : allFrameRates) EXPECT_EQ(capsVideos(rate), rate != FrameRate::standard);
}

TEST(DisplayConfigTest, RawStringsScalesAndLabels) {
    EXPECT_EQ(toString(FrameRate::fps15), "15");
    EXPECT_EQ(frameRateFromString("display"), FrameRate::display);
    // framesPerSecond can return 24 on a slow display, but no choice has that name.
    EXPECT_FALSE(frameRateFromString("24"));
    // The round trips run over every listed value, so two rows sharing a raw name would fail here.
    for (auto rate : allFrameRates) EXPECT_EQ(frameRateFromString(toString(rate)), rate);
    for (auto mode : allScaleModes) EXPECT_EQ(scaleModeFromString(toString(mode)), mode);
    for (auto quality : allSceneQualities) EXPECT_EQ(sceneQualityFromString(toString(quality)), quality);
    EXPECT_EQ(scale(SceneQuality::high), 1.0);
    EXPECT_EQ(scale(SceneQuality::medium), 0.75);
    EXPECT_EQ(scale(SceneQuality::low), 0.5);

    Localization::setLanguage(Language::chinese);
    EXPECT_EQ(displayName(ScaleMode::center), "居中");
    Localization::setLanguage(Language::english);
    EXPECT_EQ(displayName(ScaleMode::stretch), "Stretch");
    // Clears the language set above so that it does not carry over into later tests. A failed
    // EXPECT does not return early, so this still runs.
    Localization::setLanguage(std::nullopt);
}

TEST(DisplayConfigTest, OnlyThePrimaryDisplayStartsWithSound) {
    EXPECT_TRUE(DisplayConfig::defaults(false).isMuted);
    EXPECT_FALSE(DisplayConfig::defaults(true).isMuted);
    EXPECT_EQ(DisplayConfig::defaults(true), DisplayConfig{});
}

TEST(DisplayConfigTest, EncodesIdsOnlyWhenSet) {
    DisplayConfig config{Uuid::fromString("0F0E0D0C-0B0A-4908-8706-050403020100"), std::nullopt, ScaleMode::fit, 0.5,
                         true};
    // Compares whole objects, so a playlistID key written as null would fail.
    EXPECT_EQ(config.toJson(), nlohmann::json::parse(R"({"wallpaperID": "0F0E0D0C-0B0A-4908-8706-050403020100",
        "scaleMode": "fit", "volume": 0.5, "isMuted": true})"));
    EXPECT_EQ(decode(config.toJson().dump()), config);
}

TEST(DisplayConfigTest, ReadsMissingKeysAsUnmutedDefaultsAndAnUnknownScaleAsFill) {
    EXPECT_EQ(decode("{}"), (DisplayConfig{std::nullopt, std::nullopt, ScaleMode::fill, 1.0, false}));
    auto zoomed = decode(R"({"scaleMode": "zoom", "volume": 0.25, "isMuted": true,
                             "playlistID": "0F0E0D0C-0B0A-4908-8706-050403020100"})");
    EXPECT_EQ(zoomed.scaleMode, ScaleMode::fill);
    EXPECT_EQ(zoomed.volume, 0.25);
    EXPECT_TRUE(zoomed.isMuted);
    EXPECT_TRUE(zoomed.playlistID);
    // Null counts as a missing key, and a scale mode that is a number is tolerated like an unknown
    // name.
    EXPECT_EQ(decode(R"({"scaleMode": 3, "volume": null, "isMuted": null})"), DisplayConfig{});
}

TEST(DisplayConfigTest, MistypedSoundOrIdsDoNotDecode) {
    // Types are not converted: true is not a volume and 0 is not a Boolean. The last input is an
    // array where an object is needed.
    for (const char* text : {R"({"volume": "loud"})", R"({"volume": true})", R"({"isMuted": "no"})",
                             R"({"isMuted": 0})", R"({"wallpaperID": "x"})", R"({"playlistID": 7})", R"([])"}) {
        EXPECT_THROW(decode(text), platform::JsonError) << text;
    }
}

}  // namespace
}  // namespace vorlith
