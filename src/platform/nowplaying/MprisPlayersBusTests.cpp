/*
 * Checks the MPRIS reader and its signals against fake players on a private message bus, so no
 * real player is needed. A test publishes a player, has runningPID find it and only then queries
 * state, track or artwork, since those need the connection found there. Where no bus daemon is
 * available, the parts that need one are skipped. The signal test also has to run the main
 * context, because announcements are delivered from it.
 */
#include "platform/nowplaying/MprisPlayers.h"

#include "testing/FakeBusServices.h"
#include "testing/MainContextRun.h"
#include "testing/TemporaryFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vorlith::platform {
namespace {

using vorlith::testing::FakeBusService;
using vorlith::testing::PrivateTestBus;

constexpr const char* playerInterfaceXml =
    "<interface name='org.mpris.MediaPlayer2.Player'>"
    "<property name='PlaybackStatus' type='s' access='read'/>"
    "<property name='Position' type='x' access='read'/>"
    "<property name='Metadata' type='a{sv}' access='read'/></interface>";

// g_variant_new_strv copies the strings, so the local vector may go away on return. The result is
// floating, and the builder takes it over.
GVariant* strings(std::initializer_list<const char*> items) {
    std::vector<const char*> list(items);
    return g_variant_new_strv(list.data(), static_cast<gssize>(list.size()));
}

// Artists are lists and the album is a plain string, so both forms joinedText accepts are covered.
// A null artUrl leaves the key out, while an empty one adds it with an empty text. trackPath must
// be a valid object path.
GVariant* metadataOf(const char* trackPath, const char* title, const char* artUrl) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(trackPath));
    g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(title));
    g_variant_builder_add(&builder, "{sv}", "xesam:artist", strings({"Ann", "Bo"}));
    g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string("Album"));
    g_variant_builder_add(&builder, "{sv}", "xesam:albumArtist", strings({"Band"}));
    g_variant_builder_add(&builder, "{sv}", "xesam:genre", strings({"Pop", "Rock"}));
    g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(215'000'000));
    if (artUrl) g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(artUrl));
    return g_variant_builder_end(&builder);
}

// An MPRIS player on the private bus, as a media player publishes itself.
struct FakePlayer {
    FakeBusService service;
    FakePlayer(PrivateTestBus& bus, const std::string& name, const char* status, std::int64_t position,
               GVariant* metadata)
        : service(bus, name) {
        std::map<std::string, GVariant*> properties{{"PlaybackStatus", g_variant_new_string(status)},
                                                    {"Position", g_variant_new_int64(position)}};
        // Without metadata the property stays declared in the XML but gets no value, which plays a
        // player that does not supply it.
        if (metadata) properties["Metadata"] = metadata;
        service.addObject("/org/mpris/MediaPlayer2", playerInterfaceXml, properties);
    }
};

// Owns a player's name and never answers a call, as a player stuck in a loop does.
class SilentPlayer {
public:
    SilentPlayer(const std::string& address, const std::string& name) {
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!connection_) return;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        // Without this filter GDBus would itself answer a call to an unknown object with an error,
        // and the reader would see that instead of silence.
        filter_ = g_dbus_connection_add_filter(
            connection_,
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
                // Only incoming method calls are swallowed, so the replies this connection waits
                // for still pass. A filter owns the message it is given: dropping one means
                // releasing it and returning null.
                if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    g_object_unref(message);
                    return nullptr;
                }
                return message;
            },
            nullptr, nullptr);
    }
    // Closing the connection also makes the bus release the name.
    ~SilentPlayer() {
        if (!connection_) return;
        g_dbus_connection_remove_filter(connection_, filter_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    explicit operator bool() const { return connection_ != nullptr; }

private:
    GDBusConnection* connection_ = nullptr;
    guint filter_ = 0;
};

// Identifiers that runningPID accepts. The first leads to the music player, which can be any MPRIS
// name that is not Spotify's.
constexpr const char* musicID = "com.apple.Music";
constexpr const char* spotifyID = "com.spotify.client";

TEST(MprisPlayersBusTest, ReadsEveryFieldOfTheMusicPlayerAndSpotify) {
    if (!PrivateTestBus::isAvailable()) GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateTestBus bus;
    FakePlayer rhythmbox(bus, "org.mpris.MediaPlayer2.rhythmbox", "Playing", 12'500'000,
                         metadataOf("/org/mpris/MediaPlayer2/Track/1", "Song", "https://i.scdn.co/image/x"));
    FakePlayer spotify(bus, "org.mpris.MediaPlayer2.spotify", "Paused", -5, metadataOf("/spotify/track/9", "Tune", ""));
    MprisPlayers players(bus.address());

    const auto musicPID = players.runningPID(musicID);
    // The fake lives in this process, so the bus reports the test's own pid.
    ASSERT_EQ(musicPID, static_cast<std::int32_t>(::getpid()));
    EXPECT_EQ(players.state(NowPlayingPlayer::music, *musicPID),
              (NowPlayingState{NowPlayingState::Playback::playing, 12.5, "/org/mpris/MediaPlayer2/Track/1"}));
    // The two artists are joined to "Ann, Bo", and the length of 215'000'000 microseconds becomes
    // 215.0 seconds.
    EXPECT_EQ(players.track(NowPlayingPlayer::music, *musicPID),
              (NowPlayingTrack{"Song", "Ann, Bo", "Album", "Band", "Pop, Rock", 215.0, false}));
    // This is not a file: address, so it is handed on as it is and nothing is fetched.
    EXPECT_EQ(players.artwork(NowPlayingPlayer::music, *musicPID),
              NowPlayingArtwork::address("https://i.scdn.co/image/x"));
    EXPECT_EQ(players.permission(NowPlayingPlayer::music, true), nowPlayingPermitted);

    const auto spotifyPID = players.runningPID(spotifyID);
    ASSERT_TRUE(spotifyPID);
    // A negative position counts as none; an empty art address as no artwork.
    EXPECT_EQ(players.state(NowPlayingPlayer::spotify, *spotifyPID),
              (NowPlayingState{NowPlayingState::Playback::paused, std::nullopt, "/spotify/track/9"}));
    EXPECT_EQ(players.artwork(NowPlayingPlayer::spotify, *spotifyPID), NowPlayingArtwork::none());
    // An identifier of neither player is turned away before the bus is asked.
    EXPECT_EQ(players.runningPID("org.example.other"), std::nullopt);
}

TEST(MprisPlayersBusTest, AbsentValuesVanishingPlayersAndStoppedOnes) {
    if (!PrivateTestBus::isAvailable()) GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateTestBus bus;
    MprisPlayers players(bus.address());
    EXPECT_EQ(players.runningPID(musicID), std::nullopt);
    // The pid given does not matter: the failed lookup stored no connection, so the query throws
    // without making a call.
    EXPECT_THROW(players.state(NowPlayingPlayer::music, 1), NowPlayingFailure);

    // The null leaves Metadata unset, and position 0 must come back as 0.0, not as missing.
    auto vlc = std::make_unique<FakePlayer>(bus, "org.mpris.MediaPlayer2.vlc", "Playing", 0, nullptr);
    const auto pid = players.runningPID(musicID);
    ASSERT_TRUE(pid);
    // No metadata at all: a track of empty texts, no track id and no artwork.
    EXPECT_EQ(players.state(NowPlayingPlayer::music, *pid),
              (NowPlayingState{NowPlayingState::Playback::playing, 0.0, std::nullopt}));
    EXPECT_EQ(players.track(NowPlayingPlayer::music, *pid), NowPlayingTrack{});
    EXPECT_EQ(players.artwork(NowPlayingPlayer::music, *pid), NowPlayingArtwork::none());

    // The Position property is still there, but a stopped player must report the default state
    // without it.
    vlc->service.setProperty("/org/mpris/MediaPlayer2", "PlaybackStatus", g_variant_new_string("Stopped"));
    EXPECT_EQ(players.state(NowPlayingPlayer::music, *pid), NowPlayingState{});

    // The player quits between finding it and reading it.
    vlc.reset();
    // runningPID is not called again first: the query goes to the stored unique connection, which
    // has left the bus, and must fail as gone.
    try {
        (void)players.state(NowPlayingPlayer::music, *pid);
        ADD_FAILURE() << "a player that quit answered";
    } catch (const NowPlayingFailure& failure) {
        EXPECT_EQ(failure, NowPlayingFailure::gone());
    }
    EXPECT_EQ(players.runningPID(musicID), std::nullopt);
}

TEST(MprisPlayersBusTest, APlayerThatNeverAnswersTimesOut) {
    if (!PrivateTestBus::isAvailable()) GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateTestBus bus;
    SilentPlayer silent(bus.address(), "org.mpris.MediaPlayer2.spotify");
    ASSERT_TRUE(silent);
    MprisPlayers players(bus.address());
    // The bus daemon answers the owner and pid questions itself, so finding the silent player
    // works; only a call to the player waits.
    const auto pid = players.runningPID(spotifyID);
    ASSERT_TRUE(pid);
    try {
        (void)players.state(NowPlayingPlayer::spotify, *pid);
        ADD_FAILURE() << "a silent player answered";
    } catch (const NowPlayingFailure& failure) {
        EXPECT_EQ(failure, NowPlayingFailure::timedOut());
    }
}

TEST(MprisPlayersBusTest, ArtworkFilesAreReadOnlyWhenRegularAndSmallEnough) {
    vorlith::testing::TemporaryFolder folder;
    const auto picture = folder.path() / "cover.png";
    // The temporary stream is closed at the end of the statement, so the 13 bytes are in the file
    // for the reads below.
    std::ofstream(picture) << "picture bytes";
    EXPECT_EQ(MprisPlayers::readArtworkFile(picture, 100),
              (std::vector<std::uint8_t>{'p', 'i', 'c', 't', 'u', 'r', 'e', ' ', 'b', 'y', 't', 'e', 's'}));
    // The cap is inclusive: 13 bytes pass with a cap of 13 and are refused with 12.
    EXPECT_EQ(MprisPlayers::readArtworkFile(picture, 13)->size(), 13U);
    EXPECT_EQ(MprisPlayers::readArtworkFile(picture, 12), std::nullopt);
    EXPECT_EQ(MprisPlayers::readArtworkFile(folder.path() / "missing.png", 100), std::nullopt);
    // A directory can be opened for reading, so it is the regular-file check that refuses it.
    EXPECT_EQ(MprisPlayers::readArtworkFile(folder.path(), 100), std::nullopt);
    // A pipe would block a plain read for ever.
    const auto pipe = folder.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(MprisPlayers::readArtworkFile(pipe, 100), std::nullopt);

    // Checked only here, so the file checks above run without a bus too.
    if (!PrivateTestBus::isAvailable()) GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateTestBus bus;
    std::ofstream(folder.path() / "my cover.png") << "png";
    // The space becomes %20 in the address, so this also covers the decoding in artwork.
    gchar* escaped = g_filename_to_uri((folder.path() / "my cover.png").c_str(), nullptr, nullptr);
    FakePlayer player(bus, "org.mpris.MediaPlayer2.rhythmbox", "Playing", 0, metadataOf("/t/1", "Song", escaped));
    g_free(escaped);
    MprisPlayers players(bus.address());
    const auto pid = players.runningPID(musicID);
    ASSERT_TRUE(pid);
    EXPECT_EQ(players.artwork(NowPlayingPlayer::music, *pid), NowPlayingArtwork::data({'p', 'n', 'g'}));
}

TEST(MprisPlayersBusTest, SignalsAnnounceChangesAndPlayersComingAndGoing) {
    if (!PrivateTestBus::isAvailable()) GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateTestBus bus;
    MprisSignals signals(bus.address());
    int heard = 0;
    // Dropping the returned pointer would end the subscription at once, so it is kept until the
    // reset below.
    auto subscription = signals.observe([&] { ++heard; });
    auto player = std::make_unique<FakePlayer>(bus, "org.mpris.MediaPlayer2.rhythmbox", "Paused", 0, nullptr);
    EXPECT_TRUE(vorlith::testing::runMainContextUntil([&] { return heard >= 1; }));  // the name appeared
    // Each step compares with the count before it instead of an exact number, since one step may
    // raise more than one signal.
    const int afterAppearing = heard;
    player->service.setProperty("/org/mpris/MediaPlayer2", "PlaybackStatus", g_variant_new_string("Playing"));
    EXPECT_TRUE(vorlith::testing::runMainContextUntil([&] { return heard > afterAppearing; }));
    const int afterChange = heard;
    player->service.releaseName();
    EXPECT_TRUE(vorlith::testing::runMainContextUntil([&] { return heard > afterChange; }));

    subscription.reset();
    const int afterUnsubscribing = heard;
    // The dropped subscription would have heard this name appear, so this is the change that must
    // go unnoticed.
    FakeBusService other(bus, "org.mpris.MediaPlayer2.vlc");
    // A name owner change of our own making, to know the bus has delivered everything before it.
    bool settled = false;
    MprisSignals probe(bus.address());
    auto probeSubscription = probe.observe([&] { settled = true; });
    // This name is taken after vlc's and while probe listens, so hearing it shows that the earlier
    // change has had its turn.
    FakeBusService marker(bus, "org.mpris.MediaPlayer2.marker");
    EXPECT_TRUE(vorlith::testing::runMainContextUntil([&] { return settled; }));
    EXPECT_EQ(heard, afterUnsubscribing);
}

}  // namespace
}  // namespace vorlith::platform
