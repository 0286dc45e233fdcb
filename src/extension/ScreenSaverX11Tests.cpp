/*
 * Tests the screen saver from outside, as a locker would use it. One test covers the parsing of
 * window IDs. The other fills a temporary home with a manifest, a red still and a grey video,
 * starts the real executable on an X window and reads screenshots until the video is seen to
 * advance, then ends the process with SIGTERM. Because the still is red and the video grey, the
 * colour of one pixel tells which of them is showing.
 */
#include "lockscreen/LockScreenManifest.h"
#include "platform/files/AtomicFile.h"
#include "platform/image/JpegEncoder.h"
#include "platform/screensaver/ScreenSaverWindow.h"
#include "platform/windowing/GtkOnXvfbTestSupport.h"
#include "testing/GreyVideos.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace vorlith {
namespace {

using namespace std::chrono_literals;

TEST(ScreenSaverWindowID, ReadsDecimalAndHexadecimalIDsOnly) {
    using platform::ScreenSaverWindow;
    EXPECT_EQ(ScreenSaverWindow::parseWindowID("4194311"), 4194311u);
    EXPECT_EQ(ScreenSaverWindow::parseWindowID("0x400007"), 0x400007u);
    // Zero is refused although it is a number, and 99999999999 is more than 32 bits can hold.
    for (const char* bad : {"", "0", "0x", "12ab", "-5", "0x1g", "99999999999", " 12"})
        EXPECT_FALSE(ScreenSaverWindow::parseWindowID(bad)) << bad;
}

class ScreenSaverModule : public platform::testing::GtkOnXvfbTest {
protected:
    // The centre pixel of a screenshot.
    static std::array<int, 3> centre(const std::vector<std::uint8_t>& rgba) {
        // Four bytes per pixel, row by row: (54 * 192 + 96) * 4 = 41856.
        const std::size_t at = (static_cast<std::size_t>(height / 2) * width + width / 2) * 4;
        return {rgba[at], rgba[at + 1], rgba[at + 2]};
    }
    static constexpr int width = 192;
    static constexpr int height = 108;
};

TEST_F(ScreenSaverModule, PlaysTheLockScreenVideoInTheLockersWindowAndEndsOnSigterm) {
    testing::TemporaryFolder home;
    const auto folder = home.path() / ".local" / "share" / "Vorlith" / "WallpaperExtension";
    platform::createDirectories(folder);
    if (!testing::makeGreyVideo(folder / "grey.mp4", testing::GreyVideo{2})) GTEST_SKIP() << "no ffmpeg";
    auto still = *platform::RgbaImage::create(64, 36);
    for (std::size_t index = 0; index < still.pixels().size(); index += 4) {
        still.pixels()[index] = 220;
        still.pixels()[index + 3] = 255;
    }
    platform::writeFileAtomically(folder / "display-1-aa.jpg", platform::JpegEncoder::encode(still, 95));
    LockScreenManifest manifest;
    manifest.primaryDisplay = "display-1";
    LockScreenManifest::Display entry;
    entry.still = (folder / "display-1-aa.jpg").string();
    entry.media = (folder / "grey.mp4").string();
    manifest.store("display-1", entry);
    manifest.write(folder / LockScreenManifest::fileName);

    // The locker's window.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);

    std::vector<std::string> variables;
    // The child must find the temporary home, so both variables that could lead it to the user's
    // real data are dropped before HOME is set again.
    for (char** variable = environ; *variable; ++variable) {
        std::string_view text(*variable);
        if (!text.starts_with("HOME=") && !text.starts_with("XDG_DATA_HOME=")) variables.emplace_back(text);
    }
    variables.push_back("HOME=" + home.path().string());
    variables.push_back("XSCREENSAVER_WINDOW=" + std::to_string(window));
    std::vector<char*> environment;
    // These pointers lead into the strings of variables, so nothing may be added to that vector
    // from here until the spawn.
    for (auto& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    std::string program = VORLITH_EXTENSION_EXECUTABLE;
    char* arguments[] = {program.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, environment.data()), 0);

    // The frame of the grey video a pixel shows, or -1 for anything else (the still's red).
    auto frameOf = [](std::array<int, 3> pixel) {
        // Decoding and colour conversion may shift the channels slightly, so a difference of up to
        // 6 still counts as grey.
        if (std::abs(pixel[0] - pixel[1]) > 6 || std::abs(pixel[1] - pixel[2]) > 6) return -1;
        return testing::greyIndex(static_cast<std::uint8_t>(pixel[0]));
    };
    auto waitFor = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(30ms);
        // Checked once more after the loop, so a condition met right at the deadline still passes.
        return done();
    };
    // Two frames far enough apart to tell by eye in the screenshots.
    std::vector<std::uint8_t> first, second;
    EXPECT_TRUE(waitFor([&] {
        first = screenshot(window, width, height, "screensaver-first.png");
        return frameOf(centre(first)) >= 2;
    }));
    EXPECT_TRUE(waitFor([&] {
        second = screenshot(window, width, height, "screensaver-second.png");
        // Measured from the frame the first wait ended on: if that was frame 2, this needs frame
        // 12 or later. A video stuck on one picture fails here.
        return frameOf(centre(second)) >= frameOf(centre(first)) + 10;
    }));
    EXPECT_NE(first, second);

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A process killed by the signal would not count as exited, so this proves that SIGTERM led to
    // an orderly end.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    XDestroyWindow(display, window);
}

}  // namespace
}  // namespace vorlith
