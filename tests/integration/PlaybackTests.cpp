// What a person sees of each kind of wallpaper once the application runs: pictures that
// animate at their declared pace and videos that advance and loop.
#include "harness/Eventually.h"
#include "harness/ItemIDs.h"
#include "harness/Observations.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "platform/image/ImageTestSupport.h"
#include "testing/GreyVideos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

TEST(AnimatedImageOnAScreen, ShowsItsFramesInOrderAtTheDeclaredPace) {
    UserSession session;
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    // Red, green, blue, each for 0.4 s, again and again.
    constexpr int centiseconds = 40;
    const fs::path folder = library.addItem(gifID, "Lights", "gif", "lights.gif");
    UserLibrary::writeBytes(folder / "lights.gif", platform::testing::makeGif(16, 16,
                                                                              {
                                                                                  {0, 0, 16, 16, 1, centiseconds},
                                                                                  {0, 0, 16, 16, 2, centiseconds},
                                                                                  {0, 0, 16, 16, 3, centiseconds},
                                                                              }));
    library.saveSettings({{"displays", {{screen.monitor(0).key, {{"wallpaperID", gifID}}}}}});

    VorlithProcess app(session);
    const std::vector<Rgb> cycle{0xFF0000, 0x00FF00, 0x0000FF};
    auto shown = [&] { return screen.corner(0); };
    ASSERT_TRUE(eventually([&] { return shown() == 0xFF0000; })) << "the first frame is on screen";
    screen.screenshot("FirstFrame");

    // Each change moves forward through the cycle: to the next frame, or past one when the
    // machine was too busy to show it in time (the animation keeps to its clock). The frames
    // passed take their declared time: not less, but for the moment it takes to see a change.
    std::vector<Rgb> seen{0xFF0000};
    std::chrono::steady_clock::time_point firstChange;
    while (seen.size() < 9) {
        Rgb now = seen.back();
        ASSERT_TRUE(eventually([&] { return (now = shown()) != seen.back(); }, 10s))
            << "the picture stays on frame " << seen.size() - 1;
        if (seen.size() == 1) firstChange = std::chrono::steady_clock::now();
        seen.push_back(now);
        if (seen.size() == 3) screen.screenshot("ThirdFrame");
    }
    const auto elapsed = std::chrono::steady_clock::now() - firstChange;
    long framesPassed = 0;
    for (std::size_t i = 2; i < seen.size(); ++i) {
        const auto from = std::find(cycle.begin(), cycle.end(), seen[i - 1]) - cycle.begin();
        const auto to = std::find(cycle.begin(), cycle.end(), seen[i]) - cycle.begin();
        ASSERT_LT(to, 3) << "change " << i << " shows a colour of no frame: " << std::hex << seen[i];
        const long step = ((to - from) % 3 + 3) % 3;
        EXPECT_GE(step, 1) << "change " << i;
        framesPassed += step;
    }
    ::testing::Test::RecordProperty(
        "framesAndMilliseconds",
        std::to_string(framesPassed) + " in " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    EXPECT_GE(elapsed, std::chrono::milliseconds((framesPassed - 1) * centiseconds * 10))
        << framesPassed << " frames came faster than their declared delays";
    EXPECT_EQ(app.quit(), 0);
}

TEST(VideoOnAScreen, AdvancesFrameByFrameAndLoopsWithoutAForeignFrameAtTheSeam) {
    UserSession session;
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    const fs::path folder = library.addItem(videoID, "Greys", "video", "grey.mp4");
    // Two seconds whose every frame is a grey of its own.
    ASSERT_TRUE(testing::makeGreyVideo(folder / "grey.mp4", testing::GreyVideo{2}));
    library.saveSettings({{"displays", {{screen.monitor(0).key, {{"wallpaperID", videoID}}}}}});

    VorlithProcess app(session);
    // Frame 0 is near black, like a screen that shows nothing: only a lighter grey is the video.
    int first = -1;
    ASSERT_TRUE(eventually([&] { return (first = greyFrameShown(screen, 0)) > 0; }, 60s))
        << "a grey of the video fills the monitor; its centre shows " << std::hex << screen.corner(0);
    screen.screenshot("Playing");

    // Watch it through the end of the clip and past its start again.
    std::vector<int> frames{first};
    bool looped = false;
    ASSERT_TRUE(eventually(
        [&] {
            const int now = greyFrameShown(screen, 0);
            if (now != frames.back()) {
                frames.push_back(now);
                if (now >= 0 && frames.size() > 2 && now < frames[frames.size() - 2]) looped = true;
            }
            return looped && frames.size() > 6 && frames.back() > 2;
        },
        60s))
        << "the video neither advanced nor looped";
    screen.screenshot("AfterTheSeam");
    std::string shown;
    for (int frame : frames) shown += std::to_string(frame) + " ";
    ::testing::Test::RecordProperty("frames", shown);
    for (int frame : frames) EXPECT_GE(frame, 0) << "a colour that is no frame of the video showed: " << shown;
    int forward = 0, back = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) (frames[i] > frames[i - 1] ? forward : back)++;
    EXPECT_EQ(back, 1) << "it went back once, at the seam: " << shown;
    EXPECT_GT(forward, 3) << shown;
    EXPECT_TRUE(app.isRunning());
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace vorlith::integration
