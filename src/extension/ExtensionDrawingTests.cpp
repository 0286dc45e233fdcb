/*
 * Runs the extension as a separate program and judges its pictures by colour, reading the
 * framebuffers it shares with the test. The fixture writes flat stills and a grey video into the
 * extension's folder, and `publish` names them in a manifest before `launch`. A test then
 * connects, acquires framebuffers and samples their centre pixel, where red, blue or green means a
 * still and grey means the video. The extension draws in its own time, so later changes are
 * awaited by polling.
 */
#include "extension/simulator/AgentSimulator.h"

#include "lockscreen/LockScreenManifest.h"
#include "lockscreen/WallpaperExtensionState.h"
#include "platform/files/AtomicFile.h"
#include "platform/image/JpegEncoder.h"
#include "platform/notify/FileChangeNotifier.h"
#include "platform/runtime/MainLoop.h"
#include "testing/GreyVideos.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using platform::XpcValue;

// Channels are `int` so that differences can go negative and -1 can mark a picture that couldn't
// be read.
struct Colour {
    int red, green, blue;
};

// A flat JPEG still of `colour`.
void writeFlatStill(const std::filesystem::path& file, Colour colour) {
    auto picture = *platform::RgbaImage::create(64, 36);
    for (std::size_t index = 0; index < picture.pixels().size(); index += 4) {
        picture.pixels()[index] = static_cast<std::uint8_t>(colour.red);
        picture.pixels()[index + 1] = static_cast<std::uint8_t>(colour.green);
        picture.pixels()[index + 2] = static_cast<std::uint8_t>(colour.blue);
        picture.pixels()[index + 3] = 255;
    }
    platform::writeFileAtomically(file, platform::JpegEncoder::encode(picture, 95));
}

// The framebuffer's centre pixel, once the picture holds still long enough to be read.
Colour centreOf(const platform::SurfaceBuffer& buffer) {
    auto picture = buffer.read();
    if (!picture) return {-1, -1, -1};
    auto row = picture->row(picture->height() / 2);
    // Four bytes a pixel: at 64 by 36 this is row 18, column 32, so the channels start at byte
    // 128.
    const auto x = static_cast<std::size_t>(picture->width() / 2) * 4;
    return {row[x], row[x + 1], row[x + 2]};
}

// The margin of 12 a channel absorbs the loss of JPEG coding, yet keeps the stills apart: red and
// blue differ by 190. An unread picture's -1 fails too, being 31 away from the stills' lowest
// channel, 30.
bool near(Colour colour, Colour expected) {
    return std::abs(colour.red - expected.red) <= 12 && std::abs(colour.green - expected.green) <= 12 &&
           std::abs(colour.blue - expected.blue) <= 12;
}

// A frame of the grey test video after its first, which is black: grey, and neither
// black nor a still's colour.
bool isGreyFrame(Colour colour) {
    // Each still fails one of the two differences: even green, with 30, 200, 30, has a gap of 170.
    return std::abs(colour.red - colour.green) <= 6 && std::abs(colour.green - colour.blue) <= 6 &&
           testing::greyIndex(static_cast<std::uint8_t>(colour.red)) >= 1;
}

// Waits, re-reading the framebuffer, until `holds` is true of its centre; false after 15 s.
bool waitForCentre(const platform::SurfaceBuffer& buffer, const std::function<bool(Colour)>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (holds(centreOf(buffer))) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class ExtensionDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        folder = simulator.extensionFolder();
        platform::createDirectories(folder);
        writeFlatStill(folder / "display-1-aa.jpg", red);
        writeFlatStill(folder / "display-2-bb.jpg", blue);
        writeFlatStill(folder / "display-1-cc.jpg", green);
        // Stays false when the video can't be made, and the tests then skip rather than fail.
        haveVideo = testing::makeGreyVideo(folder / "grey.mp4", testing::GreyVideo{2});
    }

    // Writes a whole manifest. Only the first display varies: without `firstVideo` its `media`
    // stays unset, which leaves it a still alone, while the second keeps the same still and video.
    void publish(const std::string& firstStill, bool firstVideo) {
        LockScreenManifest manifest;
        manifest.primaryDisplay = "display-1";
        LockScreenManifest::Display first;
        first.still = (folder / firstStill).string();
        if (firstVideo) first.media = (folder / "grey.mp4").string();
        manifest.store("display-1", first);
        LockScreenManifest::Display second;
        second.still = (folder / "display-2-bb.jpg").string();
        second.media = (folder / "grey.mp4").string();
        manifest.store("display-2", second);
        manifest.write(folder / LockScreenManifest::fileName);
    }

    static XpcValue request(std::uint32_t display, const char* mode) {
        // 64 by 36 is the stills' own size, and what the test expects the framebuffer to measure.
        return AgentSimulator::creationRequest(display, mode, ActivityState::active, false, 64, 36, 1);
    }

    const Colour red{220, 30, 30}, blue{30, 30, 220}, green{30, 200, 30};
    // Declared before `simulator`, which is built from its path and, being destroyed first, is
    // gone before the folder.
    testing::TemporaryFolder home;
    AgentSimulator simulator{VORLITH_EXTENSION_FOR_TESTS, home.path()};
    std::filesystem::path folder;
    bool haveVideo = false;
};

TEST_F(ExtensionDrawing, TwoDisplaysShowTheirStillsThenTheirVideoAndFollowTheManifest) {
    if (!haveVideo) GTEST_SKIP() << "no ffmpeg to make the test video";
    publish("display-1-aa.jpg", true);
    simulator.launch();
    auto connection = simulator.connect();
    const auto firstID = AgentSimulator::surfaceID(Uuid::random());
    const auto secondID = AgentSimulator::surfaceID(Uuid::random());

    // The desktop ("default") shows stills only.
    auto first = connection->acquireFramebuffer(firstID, request(1, "default"));
    auto second = connection->acquireFramebuffer(secondID, request(2, "default"));
    EXPECT_EQ(first.width(), 64u);
    EXPECT_EQ(first.height(), 36u);
    EXPECT_NE(first.contextId(), second.contextId());
    EXPECT_TRUE(near(centreOf(first), red));
    EXPECT_TRUE(near(centreOf(second), blue));
    auto snapshot = connection->call("snapshotWithId:reply:", {secondID});
    // Descriptors travel beside the reply's values, so they are fetched separately. `map` then
    // takes over the one the snapshot came with.
    auto snapshotDescriptors = connection->takeDescriptors();
    ASSERT_EQ(snapshot[0].text, "WallpaperSnapshotXPC");
    ASSERT_EQ(snapshotDescriptors.size(), 1u);
    auto still = platform::SurfaceBuffer::map(std::move(snapshotDescriptors[0]));
    EXPECT_TRUE(near(centreOf(still), blue));

    // Locked, each display's player plays the video over its still.
    // Opening a video reads the file first; a loaded machine may take a while.
    connection->call("updateWithId:request:reply:", {firstID, request(1, "locked")}, 60s);
    connection->call("updateWithId:request:reply:", {secondID, request(2, "locked")}, 60s);
    EXPECT_TRUE(waitForCentre(first, isGreyFrame));
    EXPECT_TRUE(waitForCentre(second, isGreyFrame));
    // Frames keep coming.
    const auto before = first.sequence();
    // The colour is ignored here and the sequence number counts. From 10, say, it has to reach 15,
    // which a picture drawn once can't do.
    EXPECT_TRUE(waitForCentre(first, [&](Colour) { return first.sequence() > before + 4; }));

    // A new still and no video for the first display: it drops the video and shows the
    // new still; the second plays on.
    publish("display-1-cc.jpg", false);
    platform::MainLoop loop;
    // Posted after the manifest is written, so that the extension finds the new one when told. The
    // loop is only there to construct the notifier and is never run.
    platform::FileChangeNotifier(folder, loop).post(LockScreenManifest::changedNotification);
    EXPECT_TRUE(waitForCentre(first, [&](Colour colour) { return near(colour, green); }));
    EXPECT_TRUE(isGreyFrame(centreOf(second)));

    EXPECT_EQ(simulator.terminate(), 0);
}

TEST_F(ExtensionDrawing, SafeModeShowsStillsOnly) {
    if (!haveVideo) GTEST_SKIP() << "no ffmpeg to make the test video";
    publish("display-1-aa.jpg", true);
    // The answered call proves that a run was up before it is killed. Three such ends make the
    // fourth launch choose safe mode.
    for (int run = 0; run < 3; ++run) {
        simulator.launch();
        simulator.connect()->call("isChoiceDownloadedWith:reply:", {XpcValue::object("WallpaperChoiceIDXPC")});
        simulator.kill();
    }
    simulator.launch();
    auto connection = simulator.connect();
    // Display 1 has a video in the manifest and is locked, the case in which a normal run plays
    // it.
    auto first = connection->acquireFramebuffer(AgentSimulator::surfaceID(Uuid::random()), request(1, "locked"));
    auto state = WallpaperExtensionState::load(folder / WallpaperExtensionState::fileName);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->safeMode);
    EXPECT_TRUE(near(centreOf(first), red));
    // A playing video would bring a new picture every frame; the still stays alone.
    const auto sequence = first.sequence();
    // The loop below leaves at the first new picture, so only a passing run takes the full 1.5 s.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (first.sequence() == sequence && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(first.sequence(), sequence);
    EXPECT_TRUE(near(centreOf(first), red));
    EXPECT_EQ(simulator.terminate(), 0);
}

}  // namespace
}  // namespace vorlith
