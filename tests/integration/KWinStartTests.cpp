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

#include <chrono>

namespace vorlith::integration {
namespace kwin_start {
namespace {

constexpr int outputWidth = 640, outputHeight = 480;
// How long the test waits for the displays after the program's first line, and again for
// their wallpapers: a start held by a read of the window list took 24 to 68 seconds. KWin
// checks each new connection of a program its menu entry trusts, so an optimised build started
// from the entry takes about a second to find them (bench/KWinStartBench), and the sanitized
// test build, whose executable KWin reads whole, on a busy machine up to 15 seconds: the wait
// is wider than a person's.
constexpr auto kPromptly = 20s;

TEST(KWinStart, FromItsMenuEntryItFindsItsDisplaysShowsTheirWallpapersAndEndsOnSIGTERM) {
    WaylandUserSession session(
        testing::HeadlessKWin::Options{.outputCount = 2,
                                       .outputSize = {outputWidth, outputHeight},
                                       .menuEntries = {{"vorlith.desktop", installedMenuEntry()}}});
    VORLITH_REQUIRE_WAYLAND_SESSION(session);
    const auto ids = learnDisplayIDs(session);
    ASSERT_EQ(ids.size(), 2u) << session.read("Vorlith-first.log");
    chooseRedAndBlue(session, ids, "Virtual-0", "Virtual-1");

    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        WaylandVorlith app(session, "Vorlith-" + std::to_string(start) + ".log");
        // From its first line: the process's own loading is not what is measured.
        ASSERT_TRUE(app.logShows("Windowing: Wayland with layer-shell"));
        ASSERT_TRUE(app.logShows("Window list: KWin's")) << "the entry opened KWin's window list to it";
        const auto started = std::chrono::steady_clock::now();
        const auto found = [&] { return app.displayIDs().size() == 2; };
        if (!eventually(found, kPromptly)) {
            // How late: a busy machine's slow start, or a start held until something answered.
            const bool late = eventually(found, 90s);
            ADD_FAILURE()
                << "its displays are not found within " << kPromptly.count() << " s; "
                << (late ? "they were after " : "nor after ")
                << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()
                << " s";
        }
        ::testing::Test::RecordProperty("MillisecondsToDisplays" + std::to_string(start),
                                        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           std::chrono::steady_clock::now() - started)
                                                           .count()));
        EXPECT_TRUE(session.shows(4, 4, 0xFF0000, kPromptly)) << "the first output shows its still";
        EXPECT_TRUE(session.shows(outputWidth + 4, 4, 0x0000FF, kPromptly)) << "the second output shows its still";
        EXPECT_EQ(app.quit(), 0) << "SIGTERM ends it";
    }
}

}  // namespace
}  // namespace kwin_start
}  // namespace vorlith::integration
