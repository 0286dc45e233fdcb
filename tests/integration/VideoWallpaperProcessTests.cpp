// A video on the desktop of the running application, watched from outside on the screen.
#include "harness/Eventually.h"
#include "harness/ItemIDs.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "testing/GreyVideos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vorlith::integration {
namespace {

// A silent video of three frames at two a second plays on the desktop and loops, each
// frame, the last one too, on screen long enough to be seen on every pass.
TEST(VideoWallpaperOnAScreen, ShowsTheLastFrameOfASilentVideoOnEveryPass) {
    UserSession session;
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    const auto folder = library.addItem(videoID, "Grey", "video", "clip.mp4");
    // Frames far apart in brightness (dark, middle, light grey), so the colours the desktop
    // shows them in tell them apart whatever conversion they went through.
    ASSERT_TRUE(testing::runFFmpeg({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=black:s=64x48:r=2:d=1.5",
                                    "-vf", "geq=lum='16+100*N':cb=128:cr=128", "-c:v", "libx264", "-qp", "0",
                                    "-pix_fmt", "yuv420p", (folder / "clip.mp4").string()}));
    library.saveSettings({{"displays", {{screen.monitor(0).key, {{"wallpaperID", videoID}}}}}});

    VorlithProcess app(session);
    // The frames in the order they appear at the monitor's centre.
    std::vector<int> shown;
    const auto lastFrames = [&] { return std::count(shown.begin(), shown.end(), 2); };
    eventually(
        [&] {
            const auto red = screen.corner(0) >> 16;
            const int index = red < 60 ? 0 : red < 170 ? 1 : 2;
            if (shown.empty() || shown.back() != index) shown.push_back(index);
            return lastFrames() >= 3;
        },
        60s);
    screen.screenshot("GreyVideo");
    EXPECT_GE(lastFrames(), 3) << "frames seen: " << ::testing::PrintToString(shown);
    EXPECT_GE(std::count(shown.begin(), shown.end(), 0), 2) << ::testing::PrintToString(shown);
    EXPECT_TRUE(app.isRunning());
    EXPECT_EQ(app.quit(), 0);
}

// A video whose edit list shows the second half of its media and then the first frame plays
// what the list presents, pass after pass: frames 2, 3, 0, and never frame 1.
TEST(VideoWallpaperOnAScreen, PlaysWhatTheEditListPresentsOnEveryPass) {
    UserSession session;
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    const auto folder = library.addItem(videoID, "Edited", "video", "edited.mp4");
    // Four frames at two a second, stored in presentation order, far apart in brightness.
    const auto file = folder / "edited.mp4";
    ASSERT_TRUE(testing::runFFmpeg({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=black:s=64x48:r=2:d=2",
                                    "-vf", "geq=lum='16+60*N':cb=128:cr=128", "-c:v", "libx264", "-qp", "0", "-bf", "0",
                                    "-pix_fmt", "yuv420p", file.string()}));
    ASSERT_TRUE(testing::setVideoEdits(file, {{1.0, 1.0}, {0.0, 0.5}}));
    library.saveSettings({{"displays", {{screen.monitor(0).key, {{"wallpaperID", videoID}}}}}});

    VorlithProcess app(session);
    std::vector<int> shown;
    const auto seams = [&] {
        int count = 0;
        for (std::size_t i = 1; i < shown.size(); ++i) count += shown[i - 1] == 0 && shown[i] == 2;
        return count;
    };
    eventually(
        [&] {
            const auto red = screen.corner(0) >> 16;
            const int index = red < 35 ? 0 : red < 105 ? 1 : red < 175 ? 2 : 3;
            if (shown.empty() || shown.back() != index) shown.push_back(index);
            return seams() >= 3;
        },
        60s);
    screen.screenshot("EditedVideo");
    EXPECT_GE(seams(), 3) << "frames seen: " << ::testing::PrintToString(shown);
    // After the first picture (the one shown before the edits apply, at most), every change
    // follows the list: 2 to 3, 3 to 0, 0 to 2.
    const auto first = std::find(shown.begin(), shown.end(), 2);
    ASSERT_NE(first, shown.end()) << ::testing::PrintToString(shown);
    for (auto at = first + 1; at != shown.end(); ++at) {
        const int expected = *(at - 1) == 2 ? 3 : *(at - 1) == 3 ? 0 : 2;
        EXPECT_EQ(*at, expected) << "after " << *(at - 1) << " in " << ::testing::PrintToString(shown);
    }
    EXPECT_TRUE(app.isRunning());
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace vorlith::integration
