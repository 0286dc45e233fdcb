// The lock screen as a person meets it on Linux: with the lock-screen setting on, the
// application publishes what each monitor shows, and the screen-saver module a screen locker
// starts (xsecurelock, XScreenSaver) draws it into the window the locker hands it.
#include "harness/ChildProcess.h"
#include "harness/Eventually.h"
#include "harness/LockScreenHome.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>

#include <cstdio>
#include <string>

namespace vorlith::integration {
namespace {

TEST(LockScreenOnTwoScreens, TheScreenSaverModuleDrawsWhatTheApplicationPublishedIntoTheLockersWindow) {
    if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
    UserSession session;
    ASSERT_TRUE(session.screen() && session.screen()->isRunning());
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    // The person turned the lock screen on earlier.
    LockScreenHome home(library, screen, true);

    VorlithProcess app(session);
    ASSERT_TRUE(eventually([&] { return home.desktopShowsWallpapers(); }));
    ASSERT_TRUE(eventually([&] { return home.stillsPublished(); }, 60s))
        << "the application published a still for each monitor";

    // The locker's window over the whole screen, grey until the module draws.
    Display* display = screen.display();
    const Window locker =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(screen.width()),
                            static_cast<unsigned>(screen.height()), 0, 0, 0x404040);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display, locker, CWOverrideRedirect, &attributes);
    XMapRaised(display, locker);
    XSync(display, False);
    ASSERT_TRUE(eventually([&] { return screen.centre(0) == 0x404040 && screen.centre(1) == 0x404040; }));

    Environment environment = session.environment();
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", locker);
    environment["XSCREENSAVER_WINDOW"] = id;
    ChildProcess module({VORLITH_EXTENSION_EXECUTABLE}, environment, session.home() / "screen-saver.log");
    ASSERT_TRUE(module.started());
    // The stills are JPEGs: near the colours, not exactly them.
    EXPECT_TRUE(eventually(
        [&] {
            return nearly(screen.centre(0), LockScreenHome::firstColour) &&
                   nearly(screen.centre(1), LockScreenHome::secondColour);
        },
        60s))
        << "the locker's window shows " << std::hex << screen.centre(0) << " and " << screen.centre(1);
    screen.screenshot("Locked");

    module.signal(SIGTERM);
    EXPECT_EQ(module.waitForExit(), 0);
    XDestroyWindow(display, locker);
    XSync(display, False);
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace vorlith::integration
