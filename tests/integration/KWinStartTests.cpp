// Vorlith started the way a person starts it in a KDE Plasma session on Wayland: from its
// installed menu entry, which opens KWin's window list to it. Reading that list must never
// hold the program: it finds its displays and shows their wallpapers as soon as it starts,
// and a SIGTERM ends it.
#include "harness/Eventually.h"
#include "harness/InstalledMenuEntry.h"
#include "harness/ItemIDs.h"
#include "harness/UserLibrary.h"
#include "harness/WaylandUserSession.h"
#include "harness/WaylandVorlith.h"

#include <gtest/gtest.h>

namespace vorlith::integration {
namespace kwin_start {
namespace {

constexpr int outputWidth = 640, outputHeight = 480;
// How long the test waits for the displays after the program's first line, and again for
// their wallpapers: a start held by a read of the window list took 24 to 68 seconds. An
// optimised build takes about half a second to find them; the sanitized test build on a
// busy machine up to 15 seconds, so the wait is wider than a person's.
constexpr auto kPromptly = 20s;

TEST(KWinStart, FromItsMenuEntryItFindsItsDisplaysShowsTheirWallpapersAndEndsOnSIGTERM) {
    WaylandUserSession session(
        testing::HeadlessKWin::Options{.outputCount = 2,
                                       .outputSize = {outputWidth, outputHeight},
                                       .menuEntries = {{"vorlith.desktop", installedMenuEntry()}}});
    VORLITH_REQUIRE_WAYLAND_SESSION(session);
    const auto ids = learnDisplayIDs(session);
    ASSERT_EQ(ids.size(), 2u) << session.read("Vorlith-first.log");
    UserLibrary library(session.vorlithData());
    library.addStill(redID, "Red", 0xFF0000);
    library.addStill(blueID, "Blue", 0x0000FF);
    library.saveSettings(
        {{"displays",
          {{ids.at("Virtual-0"), {{"wallpaperID", redID}}}, {ids.at("Virtual-1"), {{"wallpaperID", blueID}}}}}});

    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        WaylandVorlith app(session, "Vorlith-" + std::to_string(start) + ".log");
        // From its first line: the process's own loading is not what is measured.
        ASSERT_TRUE(app.logShows("Windowing: Wayland with layer-shell"));
        ASSERT_TRUE(app.logShows("Window list: KWin's")) << "the entry opened KWin's window list to it";
        EXPECT_TRUE(eventually([&] { return app.displayIDs().size() == 2; }, kPromptly)) << "its displays are found";
        EXPECT_TRUE(session.shows(4, 4, 0xFF0000, kPromptly)) << "the first output shows its still";
        EXPECT_TRUE(session.shows(outputWidth + 4, 4, 0x0000FF, kPromptly)) << "the second output shows its still";
        EXPECT_EQ(app.quit(), 0) << "SIGTERM ends it";
    }
}

}  // namespace
}  // namespace kwin_start
}  // namespace vorlith::integration
