/*
 * Runs the monitor against fake MPRIS services on a private message bus, with a real main loop and
 * a pool of two threads. Each fake player owns a bus name and serves fixed properties, which the
 * transport reads and the signals object watches. Work finishes on other threads, so the test runs
 * the main context until the expected title appears and checks the remaining fields after that.
 */
#include "app/system/NowPlayingMonitor.h"

#include "platform/nowplaying/MprisPlayers.h"
#include "platform/runtime/MainLoop.h"
#include "testing/FakeBusServices.h"
#include "testing/MainContextRun.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::FakeBusService;
using testing::PrivateTestBus;

// The type codes here have to match the variants that BusPlayer supplies: a string, a 64-bit
// integer and a dictionary from string to variant.
constexpr const char* mprisPlayerXml =
    "<interface name='org.mpris.MediaPlayer2.Player'>"
    "<property name='PlaybackStatus' type='s' access='read'/>"
    "<property name='Position' type='x' access='read'/>"
    "<property name='Metadata' type='a{sv}' access='read'/></interface>";

// The result is a floating reference, so whoever receives it has to take ownership. The builder
// takes over the two inner values in the same way.
GVariant* trackMetadata(const char* trackPath, const char* title) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(trackPath));
    g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(title));
    return g_variant_builder_end(&builder);
}

struct BusPlayer {
    FakeBusService service;
    BusPlayer(PrivateTestBus& bus, const char* name, const char* status, const char* trackPath, const char* title)
        : service(bus, name) {
        // MPRIS counts positions in microseconds, so 1'000'000 is the 1.0 second that the test
        // expects from the monitor.
        service.addObject("/org/mpris/MediaPlayer2", mprisPlayerXml,
                          {{"PlaybackStatus", g_variant_new_string(status)},
                           {"Position", g_variant_new_int64(1'000'000)},
                           {"Metadata", trackMetadata(trackPath, title)}});
    }
};

// The real monitor over MPRIS: the application's main loop and worker pool, two players on
// a private bus.
TEST(NowPlayingMonitorBusTest, FollowsTheBestPlayerThroughTrackChangesAndItsExit) {
    if (!PrivateTestBus::isAvailable()) GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateTestBus bus;
    // Held by pointer so that the test can destroy it midway, which takes the player off the bus
    // while the other stays.
    auto rhythmbox =
        std::make_unique<BusPlayer>(bus, "org.mpris.MediaPlayer2.rhythmbox", "Playing", "/track/1", "First song");
    BusPlayer spotify(bus, "org.mpris.MediaPlayer2.spotify", "Paused", "/spotify/7", "Paused tune");

    platform::MainLoop loop;
    platform::WorkerPool workers(2);
    NowPlayingMonitor monitor(loop, workers, std::make_shared<platform::MprisPlayers>(bus.address()),
                              std::make_unique<platform::MprisSignals>(bus.address()));
    auto title = [&] { return monitor.media()->title; };
    monitor.setActive(true);
    // Later steps change this player's track and then remove it, so the test stops here if the
    // first title does not arrive.
    ASSERT_TRUE(testing::runMainContextUntil([&] { return title() == "First song"; })) << title();
    EXPECT_EQ(monitor.media()->playback, WESceneMedia::Playback::playing);
    EXPECT_EQ(monitor.media()->position, 1.0);

    // A track change is announced and read at once, well before the next poll would come.
    rhythmbox->service.setProperty("/org/mpris/MediaPlayer2", "Metadata", trackMetadata("/track/2", "Second song"));
    ASSERT_TRUE(testing::runMainContextUntil([&] { return title() == "Second song"; })) << title();

    // The playing player leaves: the paused one is what plays now.
    rhythmbox.reset();
    ASSERT_TRUE(testing::runMainContextUntil([&] { return title() == "Paused tune"; })) << title();
    EXPECT_EQ(monitor.media()->playback, WESceneMedia::Playback::paused);
    monitor.setActive(false);
}

}  // namespace
}  // namespace vorlith
