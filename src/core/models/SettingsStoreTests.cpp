/*
 * Checks the settings' JSON form and the store that keeps them on disk. The first group works on
 * text and values alone: defaults, a round trip, and which odd values are tolerated. The fixture
 * group runs a store in a temporary folder with a fake clock, and covers missing, mistyped and
 * unreadable files as well as saves that fail. Expected names of moved files depend on both the
 * pinned zone and the clock's fixed time.
 */
#include "core/models/SettingsStore.h"

#include "platform/files/AtomicFile.h"
#include "platform/json/Json.h"
#include "testing/CaptureLogSink.h"
#include "testing/FakeClock.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>

namespace vorlith {
namespace {

namespace fs = std::filesystem;

// Views the text's own bytes without copying them, leaving out the terminating zero; the span is
// used only during the call.
AppSettings decode(const std::string& text) {
    return SettingsStore::decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class SettingsStoreTest : public ::testing::Test {
protected:
    // Names of moved-aside files carry a local time stamp; pin the zone.
    testing::ScopedTimeZone zone_{"UTC"};

    testing::TemporaryFolder folder_;
    AppPaths paths_{folder_.path()};
    // The fake clock starts at 2025-03-01 10:20:30 UTC and isn't moved here, which gives the stamp
    // 20250301-102030 in the expected names.
    testing::FakeClock clock_;
    // Declared last because it is built from `paths_` and keeps the address of `clock_`; both must
    // exist before it and outlive it.
    SettingsStore store_{paths_, clock_};
};

// The six are the false values below: pauseWhenIdle, launchAtLogin, userPaused, globalMuted,
// sceneMedia and lockScreenLive.
TEST(AppSettingsTest, DefaultsAreOnExceptTheSixOptIns) {
    const AppSettings settings;
    const auto json = settings.toJson();
    // The whole tree is compared, so a new key, a renamed key or a changed default fails here
    // until the expected text is updated.
    EXPECT_EQ(json, nlohmann::json::parse(R"({
        "pauseOnFullscreen": true, "pauseOnBattery": true, "pauseOnLock": true, "pauseOnLowPower": true,
        "pauseOnMaximized": true, "pauseOnThermal": true, "pauseWhenIdle": false, "idlePauseMinutes": 15,
        "launchAtLogin": false, "autoCheckUpdates": true, "userPaused": false, "globalMuted": false,
        "syncSystemWallpaper": true, "playScenesLive": true, "scenesTakeMouse": true, "sceneMedia": false,
        "lockScreenLive": false, "frameRate": "standard", "sceneQuality": "high", "displays": {}})"));
    EXPECT_EQ(AppSettings::idlePauseChoices, (std::array<int, 4>{5, 15, 30, 60}));
}

// Each value assigned here differs from its default. A field lost in writing or reading would come
// back as the default and break the equality below.
TEST(AppSettingsTest, EveryFieldSurvivesAWriteAndARead) {
    AppSettings settings;
    settings.pauseOnFullscreen = false;
    settings.pauseOnThermal = false;
    settings.pauseWhenIdle = true;
    settings.idlePauseMinutes = 60;
    settings.launchAtLogin = true;
    settings.userPaused = true;
    settings.globalMuted = true;
    settings.sceneMedia = true;
    settings.lockScreenLive = true;
    settings.scenesTakeMouse = false;
    settings.frameRate = FrameRate::fps15;
    settings.sceneQuality = SceneQuality::low;
    settings.displays["display-1"] = DisplayConfig{Uuid::random(), Uuid::random(), ScaleMode::center, 0.3, true};
    settings.displays["A/B"] = DisplayConfig::defaults(false);

    const auto bytes = SettingsStore::encode(settings);
    EXPECT_EQ(SettingsStore::decode(bytes), settings);
    // In the file the key reads "A\/B": slashes are escaped in keys as well as in values, and the
    // equality above shows that reading undoes it.
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("\"A\\/B\""), std::string::npos);
}

TEST(AppSettingsTest, TolerantKeysFallBackToTheirDefaults) {
    struct Case {
        const char* text;
        int idlePauseMinutes;
        FrameRate frameRate;
        SceneQuality sceneQuality;
    };
    // An idle time counts only when it is a number equal to one of the choices: 5.0 is taken as 5,
    // while 20, 60.5 and 1e300 give 15, as do text and booleans. Frame rate and quality must be
    // known strings, so the text "60" works and the number 60 doesn't. Each key falls back alone:
    // "ultra" resets the quality while "display" beside it is kept.
    const Case cases[] = {
        {R"({"idlePauseMinutes": 20})", 15, FrameRate::standard, SceneQuality::high},
        {R"({"idlePauseMinutes": 30})", 30, FrameRate::standard, SceneQuality::high},
        {R"({"idlePauseMinutes": 5.0})", 5, FrameRate::standard, SceneQuality::high},
        {R"({"idlePauseMinutes": "30"})", 15, FrameRate::standard, SceneQuality::high},
        {R"({"idlePauseMinutes": true})", 15, FrameRate::standard, SceneQuality::high},
        {R"({"idlePauseMinutes": 1e300})", 15, FrameRate::standard, SceneQuality::high},
        {R"({"idlePauseMinutes": 60.5})", 15, FrameRate::standard, SceneQuality::high},
        {R"({"frameRate": "24"})", 15, FrameRate::standard, SceneQuality::high},
        {R"({"frameRate": "60", "sceneQuality": "medium"})", 15, FrameRate::fps60, SceneQuality::medium},
        {R"({"frameRate": 60, "sceneQuality": ["low"]})", 15, FrameRate::standard, SceneQuality::high},
        {R"({"sceneQuality": "ultra", "frameRate": "display"})", 15, FrameRate::display, SceneQuality::high},
        {R"({"idlePauseMinutes": null, "frameRate": null, "sceneQuality": null})", 15, FrameRate::standard,
         SceneQuality::high},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        const auto settings = decode(testCase.text);
        EXPECT_EQ(settings.idlePauseMinutes, testCase.idlePauseMinutes);
        EXPECT_EQ(settings.frameRate, testCase.frameRate);
        EXPECT_EQ(settings.sceneQuality, testCase.sceneQuality);
    }
}

TEST(AppSettingsTest, MissingOrNullBooleansKeepTheirDefaultsAndEmptyDisplaysReadAsUnmuted) {
    // The null keeps pauseOnBattery on and the unknown key is ignored. In the displays, the
    // unknown scale mode "zoom" reads as fill, and d1 without a volume gets 1.0.
    const auto settings = decode(R"({"pauseOnBattery": null, "sceneMedia": true, "unknown": 1,
                                     "displays": {"d1": {}, "d2": {"scaleMode": "zoom", "volume": 0.5}}})");
    AppSettings expected;
    expected.sceneMedia = true;
    expected.displays["d1"] = DisplayConfig{std::nullopt, std::nullopt, ScaleMode::fill, 1.0, false};
    expected.displays["d2"] = DisplayConfig{std::nullopt, std::nullopt, ScaleMode::fill, 0.5, false};
    EXPECT_EQ(settings, expected);
}

TEST_F(SettingsStoreTest, NoFileGivesTheDefaultsAndCreatesNothing) {
    // Puts a value that isn't the default in memory and a file on disk, so the checks below show
    // that `load` resets the one and doesn't write the other again.
    store_.update([](AppSettings& settings) { settings.userPaused = true; });
    fs::remove(paths_.settingsFile());
    store_.load();
    EXPECT_EQ(store_.settings(), AppSettings());
    EXPECT_FALSE(fs::exists(paths_.settingsFile()));
}

TEST_F(SettingsStoreTest, UpdateSavesAndLoadReadsBack) {
    store_.update([](AppSettings& settings) {
        settings.globalMuted = true;
        settings.displays["d"] = DisplayConfig::defaults(false);
    });
    // A second store on the same path can only get these values from the file, not from the first
    // store's memory.
    SettingsStore reloaded(paths_, clock_);
    reloaded.load();
    EXPECT_EQ(reloaded.settings(), store_.settings());
    EXPECT_TRUE(reloaded.settings().globalMuted);
}

TEST_F(SettingsStoreTest, AMistypedValueMovesTheFileAsideAndEverySettingIsBackAtItsDefault) {
    // Unlike the tolerant keys, a wrong type for a boolean, a volume or the displays rejects the
    // whole file. The valid globalMuted beside it shows that good values aren't rescued either.
    // The last two texts are a root that isn't an object and JSON that breaks off.
    const char* cases[] = {
        R"({"pauseOnBattery": "yes", "globalMuted": true, "displays": {"d": {"volume": 0.2}}})",
        R"({"globalMuted": true, "displays": {"d": {"volume": "loud"}}})",
        R"({"globalMuted": true, "displays": {"d": {"isMuted": 1}}})",
        R"({"globalMuted": true, "displays": []})",
        R"({"globalMuted": true, "displays": {"d": 3}})",
        R"([true])",
        R"({"globalMuted": tru)",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // Each case needs its own folder: the clock stands still, so in a shared one the second
        // moved file would get the suffix "-2" and miss the expected name.
        testing::TemporaryFolder folder;
        AppPaths paths(folder.path());
        SettingsStore store(paths, clock_);
        // Makes the settings in memory differ from the defaults; otherwise the equality after
        // `load` would hold even if nothing had been reset.
        store.update([](AppSettings& settings) { settings.userPaused = true; });
        folder.write("settings.json", text);
        // Capturing starts after the setup, so the single error counted below comes from `load`.
        testing::CaptureLogSink log;

        store.load();

        EXPECT_EQ(store.settings(), AppSettings());
        EXPECT_FALSE(fs::exists(paths.settingsFile()));
        // The moved file keeps its text unchanged, so the user's old values can still be looked up
        // by hand.
        EXPECT_EQ(folder.read("settings.json.corrupt-20250301-102030"), text);
        const auto errors = log.messages(platform::LogLevel::error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with("settings.json is corrupt ("));
        EXPECT_TRUE(errors[0].ends_with("); moved to settings.json.corrupt-20250301-102030, using defaults"));
    }
}

TEST_F(SettingsStoreTest, AnUnreadableFileIsHandledLikeACorruptOne) {
    // A folder at the file's path exists but can't be read as a file, even by root, whom
    // permission bits wouldn't stop. It is then moved aside as a whole, like a file.
    fs::create_directories(paths_.settingsFile());
    testing::CaptureLogSink log;
    store_.load();
    EXPECT_EQ(store_.settings(), AppSettings());
    EXPECT_TRUE(fs::is_directory(folder_ / "settings.json.corrupt-20250301-102030"));
    EXPECT_TRUE(log.contains("settings.json is corrupt ("));
}

TEST_F(SettingsStoreTest, AFailedSaveIsOnlyLoggedAndTheChangeStays) {
    // A file can't take the place of a folder, here one that isn't empty, so each save to this
    // path fails.
    fs::create_directories(paths_.settingsFile() / "blocker");
    testing::CaptureLogSink log;

    EXPECT_NO_THROW(store_.update([](AppSettings& settings) { settings.pauseOnLock = false; }));

    EXPECT_FALSE(store_.settings().pauseOnLock);
    const auto errors = log.messages(platform::LogLevel::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Can't save settings.json: ")) << errors[0];
    // Called directly, `save` throws the error that `update` only logged.
    EXPECT_THROW(store_.save(), platform::FileError);
}

}  // namespace
}  // namespace vorlith
