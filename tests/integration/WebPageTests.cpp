// Web pages as wallpapers, seen from outside: drawn on the desktop, stopped while a
// full-screen window covers them, and hearing the system's sound through their spectrum.
#include "harness/Eventually.h"
#include "harness/FullScreenWindow.h"
#include "harness/ItemIDs.h"
#include "harness/Observations.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "testing/PulseAudioServer.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <signal.h>

#include <string>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

// Adds the page `html` to the library and chooses it for the first monitor.
void choosePageForFirstMonitor(const UserSession& session, const std::string& html) {
    UserLibrary library(session.vorlithData());
    const fs::path folder = library.addItem(pageID, "Page", "web", "index.html");
    UserLibrary::writeText(folder / "index.html", html);
    library.saveSettings({{"displays", {{session.screen()->monitor(0).key, {{"wallpaperID", pageID}}}}}});
}

// A page that counts the frames it draws and shows the count in its colour: red is the low
// byte, green the high one. Blue is 0x80 plus, in its low three bits, how often the page was
// hidden, and in the next three how many frames it drew while hidden (each up to 7).
constexpr const char* countingPage = R"(<!DOCTYPE html>
<html><body style="margin:0;height:100vh;background:#000080">
<script>
var frames = 0, hides = 0, drawnHidden = 0;
document.addEventListener('visibilitychange', function () { if (document.hidden) hides++; });
function tick() {
  frames++;
  if (document.hidden) drawnHidden++;
  var blue = 128 + Math.min(hides, 7) + 8 * Math.min(drawnHidden, 7);
  document.body.style.background =
    'rgb(' + (frames & 255) + ',' + ((frames >> 8) & 255) + ',' + blue + ')';
  requestAnimationFrame(tick);
}
requestAnimationFrame(tick);
</script></body></html>)";

// The frame count the counting page shows on a monitor, or -1 when it is not on it.
int pageFrames(const VirtualScreen& screen, std::size_t monitor) {
    const Rgb pixel = screen.corner(monitor);
    if ((pixel & 0xC0) != 0x80) return -1;
    return static_cast<int>(((pixel >> 8) & 0xFF) << 8 | (pixel >> 16));
}

// How often the counting page on a monitor was hidden, and how many frames it drew meanwhile.
struct PageHiding {
    int hides;
    int framesWhileHidden;
};
PageHiding pageHiding(const VirtualScreen& screen, std::size_t monitor) {
    const auto blue = static_cast<int>(screen.corner(monitor) & 0x3F);
    return {blue & 7, blue >> 3};
}

TEST(WebPageOnAScreen, IsDrawnAndStopsDrawingWhileAFullScreenWindowCoversIt) {
    if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
    UserSession session({.windowManager = true});
    ASSERT_TRUE(session.screen() && session.screen()->isRunning());
    VirtualScreen& screen = *session.screen();
    choosePageForFirstMonitor(session, countingPage);

    VorlithProcess app(session);
    int before = -1;
    ASSERT_TRUE(eventually([&] { return (before = pageFrames(screen, 0)) > 0; }, 90s))
        << "the page is drawn on the monitor; it shows " << std::hex << screen.corner(0);
    ASSERT_TRUE(eventually([&] { return pageFrames(screen, 0) > before; })) << "the page draws frames";
    EXPECT_EQ(pageHiding(screen, 0).hides, 0) << "the page was hidden before it was covered";
    screen.screenshot("Drawn");

    const std::size_t mark = app.logMark();
    FullScreenWindow film(screen, screen.monitor(0));
    ASSERT_TRUE(eventually([&] { return screen.corner(0) == 0x303030 && screen.centre(0) == 0x303030; }))
        << "the window covers the monitor";
    EXPECT_TRUE(app.logShows("Wallpaper on " + screen.monitor(0).key + " paused: fullscreen", mark));
    // The pause takes effect once the page's snapshot stands in for it and the page is hidden.
    EXPECT_TRUE(app.logShows("is paused: its snapshot shows and the page is hidden", mark, 60s));
    screen.screenshot("Covered");
    film.close();
    int after = -1;
    ASSERT_TRUE(eventually([&] { return (after = pageFrames(screen, 0)) >= 0; })) << "the page is back";
    EXPECT_TRUE(app.logShows("is shown again", mark));
    // The page itself says what it went through, once it draws again: hidden once, and no frame
    // drawn while hidden.
    EXPECT_TRUE(eventually([&] { return pageFrames(screen, 0) > after && pageHiding(screen, 0).hides >= 1; }))
        << "it draws again once uncovered, having been hidden; it shows " << std::hex << screen.corner(0);
    screen.screenshot("Uncovered");
    EXPECT_EQ(pageHiding(screen, 0).framesWhileHidden, 0) << "the page drew while paused";
    EXPECT_EQ(app.quit(), 0);
}

// Where GDK draws with OpenGL (as it does on a GPU; here GDK's OpenGL is left on over the
// software rasteriser), the page is composited and, covering the whole window, drawn straight
// to the screen without the window's back buffer: the window drops it, and the page shows and
// goes on drawing there.
TEST(WebPageOnAScreen, IsDrawnStraightToTheScreenWhenComposited) {
    if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
    UserSession session({.windowManager = true});
    ASSERT_TRUE(session.screen() && session.screen()->isRunning());
    VirtualScreen& screen = *session.screen();
    choosePageForFirstMonitor(session, countingPage);

    // Named, even empty, GDK's OpenGL setting is the person's, and the program leaves it.
    VorlithProcess app(session, {{"GDK_GL", ""}});
    int before = -1;
    ASSERT_TRUE(eventually([&] { return (before = pageFrames(screen, 0)) > 0; }, 90s))
        << "the page is drawn on the monitor; it shows " << std::hex << screen.corner(0);
    EXPECT_TRUE(eventually([&] { return pageFrames(screen, 0) > before; })) << "and goes on drawing";
    // Drawn either way, the picture is the same: the window says when it drops its back buffer
    // for a composited page that covers it.
    EXPECT_TRUE(app.logShows("drops its back buffer: a page covering it draws straight to the screen"))
        << "the page is drawn through the window's back buffer";
    screen.screenshot("Composited");
    EXPECT_EQ(app.quit(), 0);
}

// A page that listens to the system's sound: blue while the spectrum is silent, green once a
// band is loud.
constexpr const char* listeningPage = R"(<!DOCTYPE html>
<html><body style="margin:0;height:100vh;background:#0000ff">
<script>
window.wallpaperRegisterAudioListener(function (bands) {
  var loudest = 0;
  for (var i = 0; i < bands.length; i++) loudest = Math.max(loudest, bands[i]);
  if (loudest > 0.05) document.body.style.background = '#00ff00';
});
</script></body></html>)";

TEST(WebPageOnAScreen, SeesTheSystemsSoundInItsSpectrum) {
    if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
    if (!testing::PulseAudioServer::isInstalled()) GTEST_SKIP() << "no PulseAudio";
    UserSession session({.sound = true});
    ASSERT_TRUE(session.screen() && session.screen()->isRunning());
    VirtualScreen& screen = *session.screen();
    choosePageForFirstMonitor(session, listeningPage);

    VorlithProcess app(session);
    ASSERT_TRUE(eventually([&] { return screen.corner(0) == 0x0000FF; }, 90s))
        << "the page is drawn; its corner shows " << std::hex << screen.corner(0);
    screen.screenshot("Silence");

    // Music somewhere on the desktop: a tone played to the default output.
    const fs::path tone = session.home() / "tone.wav";
    testing::PulseAudioServer::writeTone(tone, session.sound()->sampleRate(), 20, 440, 660, 0.5);
    const pid_t player = session.sound()->play(tone);
    EXPECT_TRUE(eventually([&] { return screen.corner(0) == 0x00FF00; }, 60s)) << "the page never heard the sound";
    screen.screenshot("Hearing");
    ::kill(player, SIGTERM);
    testing::PulseAudioServer::wait(player);
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace vorlith::integration
