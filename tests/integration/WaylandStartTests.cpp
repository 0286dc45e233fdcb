// Vorlith's way to its wallpapers in a Wayland session waits on no new connection to the
// compositor: a compositor may take its time over each new client (KWin digests a program's
// whole executable before it answers one its menu entry gives restricted interfaces to,
// seconds on a busy machine), so the start shares GDK's connection for all it reads.
#include "harness/Eventually.h"
#include "harness/ItemIDs.h"
#include "harness/UserLibrary.h"
#include "harness/WaylandGate.h"
#include "harness/WaylandUserSession.h"
#include "harness/WaylandVorlith.h"

#include <gtest/gtest.h>

namespace vorlith::integration {
namespace wayland_start {
namespace {

TEST(WaylandStart, ACompositorThatAnswersNoConnectionAfterTheProbeAndGdksHoldsNothingOnTheWayToTheWallpapers) {
    WaylandUserSession session;
    VORLITH_REQUIRE_WAYLAND_SESSION(session);
    const auto ids = learnDisplayIDs(session);
    ASSERT_EQ(ids.size(), 2u) << session.read("Vorlith-first.log");
    chooseRedAndBlue(session, ids, "HEADLESS-1", "HEADLESS-2");

    // The program asks which protocols the compositor offers, then GTK connects: every
    // connection after those two stays unanswered.
    WaylandGate gate(session.compositor().socket(), session.home() / "gated-wayland", 2);
    WaylandVorlith app(session, "Vorlith.log", {{"WAYLAND_DISPLAY", gate.path().string()}});
    ASSERT_TRUE(app.logShows("Windowing: Wayland with layer-shell"));
    EXPECT_TRUE(eventually([&] { return app.displayIDs().size() == 2; }, std::chrono::seconds(60)))
        << "its displays are found on the connections it has";
    EXPECT_TRUE(session.shows(4, 4, 0xFF0000)) << "the first output shows its still";
    EXPECT_TRUE(session.shows(800 + 4, 4, 0x0000FF)) << "the second output shows its still";
    ::testing::Test::RecordProperty("ConnectionsLeftUnanswered", gate.held());
    EXPECT_EQ(app.quit(), 0) << "SIGTERM ends it";
}

}  // namespace
}  // namespace wayland_start
}  // namespace vorlith::integration
