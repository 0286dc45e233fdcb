/*
 * Drives a reader through scripted players and a clock the test moves by hand, then checks the
 * media record, the refusals and downloads it reports, and how often it questioned the players. A
 * test edits a player's script, runs a pass, and compares the result with the counters the fake
 * keeps. The reader remembers its players between passes, so within one fixture the order of the
 * passes decides the outcome. Cover pictures are encoded on the spot, which lets the decoding run
 * on real bytes.
 */
#include "app/system/NowPlayingReader.h"

#include "platform/image/ImageEncodingTestSupport.h"
#include "platform/image/ImageTestSupport.h"
#include "platform/nowplaying/FakeNowPlayingTransport.h"
#include "testing/CaptureLogSink.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using platform::FakeNowPlayingTransport;
using platform::NowPlayingAccess;
using platform::NowPlayingArtwork;
using platform::NowPlayingFailure;
using platform::NowPlayingState;
using platform::NowPlayingTrack;
using Player = platform::NowPlayingPlayer;
using Playback = NowPlayingState::Playback;

NowPlayingState stateOf(Playback playback, std::optional<std::string> trackID = "track-1",
                        std::optional<double> position = 12.5) {
    return {playback, position, std::move(trackID)};
}

// The empty fourth field is the album artist, 215.0 the duration, and the final false marks the
// track as no video.
NowPlayingTrack trackNamed(const std::string& title) { return {title, "Artist", "Album", "", "Genre", 215.0, false}; }

// Repeats the four RGBA bytes of the colour over the whole picture. The width is widened before
// the multiplication, so the product is computed in size_t: a 1100 × 550 picture takes 2,420,000
// bytes.
std::vector<std::uint8_t> solidPng(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> colour) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t index = 0; index < rgba.size(); index += 4) std::copy(colour.begin(), colour.end(), &rgba[index]);
    return platform::testing::encodePng(rgba, width, height);
}

// A reader over scripted players and a clock the test moves.
struct ReaderFixture {
    // Declared ahead of the reader, since members are initialised in declaration order and the
    // reader takes this pointer in its own initialiser. The test and the reader share the one
    // fake, so a script edited later is what the next pass sees.
    std::shared_ptr<FakeNowPlayingTransport> players = std::make_shared<FakeNowPlayingTransport>();
    NowPlayingReader::Time now = NowPlayingReader::Time(std::chrono::hours(1000));
    // Both callbacks hold the fixture's address and look values up on each call, so moving now
    // takes effect at once, and the fixture has to stay where it was built.
    NowPlayingReader reader{players, [this](const std::string& id) { return players->runningPID(id); },
                            [this] { return now; }};

    // Replaces the pid, state and track only; a permission or artwork scripted earlier and the
    // call counters carry on.
    void play(Player player, std::int32_t pid, NowPlayingState state, NowPlayingTrack track = trackNamed("Song")) {
        auto& script = (*players)[player];
        script.pid = pid;
        script.state = std::move(state);
        script.track = std::move(track);
    }
};

TEST(NowPlayingReader, ThePlayingPlayerBeatsThePausedOneAndTheLaterStartWins) {
    ReaderFixture fixture;
    fixture.play(Player::music, 10, stateOf(Playback::paused, "m"), trackNamed("Paused song"));
    fixture.play(Player::spotify, 20, stateOf(Playback::playing, "s"), trackNamed("Playing song"));
    EXPECT_EQ(fixture.reader.poll().media.title, "Playing song");

    // Both playing since the same pass: the earlier player (music) stays.
    ReaderFixture same;
    same.play(Player::music, 10, stateOf(Playback::playing, "m"), trackNamed("Music"));
    same.play(Player::spotify, 20, stateOf(Playback::playing, "s"), trackNamed("Spotify"));
    EXPECT_EQ(same.reader.poll().media.title, "Music");

    // Spotify starts playing later: it wins over music that kept playing.
    same.play(Player::spotify, 20, stateOf(Playback::paused, "s"), trackNamed("Spotify"));
    // Spotify has to be seen paused for one pass, or its later playing state would count as the
    // start it already had in the first pass.
    EXPECT_EQ(same.reader.poll().media.title, "Music");
    same.play(Player::spotify, 20, stateOf(Playback::playing, "s"), trackNamed("Spotify"));
    EXPECT_EQ(same.reader.poll().media.title, "Spotify");

    // Both paused: the one heard playing last wins.
    same.play(Player::music, 10, stateOf(Playback::paused, "m"), trackNamed("Music"));
    EXPECT_EQ(same.reader.poll().media.title, "Spotify");
    same.play(Player::spotify, 20, stateOf(Playback::paused, "s"), trackNamed("Spotify"));
    // Spotify was last heard playing in the fourth pass and music in the third, so pausing both
    // leaves Spotify ahead.
    EXPECT_EQ(same.reader.poll().media.title, "Spotify");
}

TEST(NowPlayingReader, FillsTheRecordFromTheBestPlayer) {
    ReaderFixture fixture;
    fixture.play(Player::spotify, 20, stateOf(Playback::paused, "s", 33.0),
                 {"Title", "Artist", "Album", "", "Pop", 215.0, false});
    WESceneMedia expected;
    expected.playback = WESceneMedia::Playback::paused;
    expected.title = "Title";
    expected.artist = "Artist";
    expected.albumTitle = "Album";
    expected.albumArtist = "Artist";  // empty album artist: the artist stands in
    expected.genres = "Pop";
    expected.contentType = "music";
    expected.position = 33.0;
    expected.duration = 215.0;
    EXPECT_EQ(fixture.reader.poll().media, expected);
    EXPECT_EQ(fixture.reader.media().subTitle, "");

    (*fixture.players)[Player::spotify].state = stateOf(Playback::playing, "v", 1.0);
    (*fixture.players)[Player::spotify].track = NowPlayingTrack{"Clip", "A", "B", "Band", "", std::nullopt, true};
    // The id moved from "s" to "v" along with the track; with the old id the reader would keep the
    // title it had already read.
    const WESceneMedia video = fixture.reader.poll().media;
    EXPECT_EQ(video.contentType, "video");
    EXPECT_EQ(video.albumArtist, "Band");
    EXPECT_EQ(video.duration, std::nullopt);

    // Stopped: the player drops out and the record is the empty one.
    (*fixture.players)[Player::spotify].state = stateOf(Playback::stopped, std::nullopt, std::nullopt);
    EXPECT_EQ(fixture.reader.poll().media, WESceneMedia());
}

TEST(NowPlayingReader, ReadsTheTrackOnlyWhenItsIdChanges) {
    ReaderFixture fixture;
    fixture.play(Player::music, 10, stateOf(Playback::playing, std::nullopt));
    fixture.reader.poll();
    // The id is missing in both passes, and missing equals missing, so the second pass leaves the
    // track it has already read alone.
    fixture.reader.poll();
    auto& music = (*fixture.players)[Player::music];
    EXPECT_EQ(music.trackReads, 1);
    EXPECT_EQ(music.artworkReads, 0);  // no track id: no artwork asked for
    music.state = stateOf(Playback::playing, "next");
    music.track = trackNamed("Next");
    EXPECT_EQ(fixture.reader.poll().media.title, "Next");
    EXPECT_EQ(music.trackReads, 2);
}

TEST(NowPlayingReader, APlayerThatQuitsOrIsGoneStartsAfresh) {
    ReaderFixture fixture;
    fixture.play(Player::music, 10, stateOf(Playback::playing));
    fixture.reader.poll();
    ASSERT_EQ(fixture.reader.players().at(Player::music).access, NowPlayingAccess::granted);
    (*fixture.players)[Player::music].pid.reset();
    EXPECT_EQ(fixture.reader.poll().media, WESceneMedia());
    // The forgotten access is what forces a new permission check for the next process, pid 11.
    EXPECT_EQ(fixture.reader.players().at(Player::music).access, std::nullopt);

    fixture.play(Player::music, 11, stateOf(Playback::playing));
    fixture.reader.poll();
    EXPECT_EQ((*fixture.players)[Player::music].permissionChecks, 2);  // asked again after the restart
    (*fixture.players)[Player::music].state = NowPlayingFailure::gone();
    EXPECT_EQ(fixture.reader.poll().media, WESceneMedia());
    EXPECT_FALSE(fixture.reader.players().at(Player::music).state);
}

TEST(NowPlayingReader, ARefusedPlayerIsListedAndCheckedSilentlyEveryTenSeconds) {
    ReaderFixture fixture;
    fixture.play(Player::spotify, 20, stateOf(Playback::playing));
    auto& spotify = (*fixture.players)[Player::spotify];
    spotify.permission = platform::nowPlayingNotPermitted;
    auto result = fixture.reader.poll();
    EXPECT_EQ(result.denied, std::vector<Player>{Player::spotify});
    EXPECT_EQ(spotify.lastAsk, true);
    EXPECT_EQ(spotify.stateReads, 0);

    fixture.now += std::chrono::seconds(9);
    fixture.reader.poll();
    EXPECT_EQ(spotify.permissionChecks, 1);
    // At exactly ten seconds the check is due, this time without a prompt, and the same pass goes
    // on to read the player.
    fixture.now += std::chrono::seconds(1);
    spotify.permission = platform::nowPlayingPermitted;
    result = fixture.reader.poll();
    EXPECT_EQ(spotify.permissionChecks, 2);
    EXPECT_EQ(spotify.lastAsk, false);
    EXPECT_TRUE(result.denied.empty());
    EXPECT_EQ(result.media.playback, WESceneMedia::Playback::playing);

    // A refusal in the middle of reading turns the record denied as well.
    spotify.state = NowPlayingFailure::denied();
    EXPECT_EQ(fixture.reader.poll().denied, std::vector<Player>{Player::spotify});
}

TEST(NowPlayingReader, FailingReadsBackOffAndAreLoggedOncePerSeries) {
    testing::CaptureLogSink log;
    ReaderFixture fixture;
    fixture.play(Player::music, 10, stateOf(Playback::playing));
    fixture.reader.poll();
    auto& music = (*fixture.players)[Player::music];
    music.state = NowPlayingFailure::timedOut();
    // The delay doubles from 2 seconds and is capped at 60, so the sixth failure waits 60 and not
    // 64.
    const int expectedDelays[] = {2, 4, 8, 16, 32, 60, 60};
    for (int index = 0; index < 7; ++index) {
        const auto result = fixture.reader.poll();
        // A reference into the reader's map, so it also shows what the extra pass below does to
        // the record; that pass reads nothing and leaves retryAt in place.
        const auto& record = fixture.reader.players().at(Player::music);
        EXPECT_EQ(record.failures, index + 1);
        EXPECT_EQ(record.retryAt, fixture.now + std::chrono::seconds(expectedDelays[index]));
        // The player keeps its place for two failures and drops out from the third on.
        EXPECT_EQ(result.media.playback, index < 2 ? WESceneMedia::Playback::playing : WESceneMedia::Playback::stopped);
        // No read before the back-off ends.
        const int reads = music.stateReads;
        fixture.reader.poll();
        EXPECT_EQ(music.stateReads, reads);
        // Landing exactly on retryAt is enough for the next pass to read again.
        fixture.now = record.retryAt;
    }
    const auto logged = log.messages(platform::LogLevel::notice);
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_NE(logged[0].find("Reading com.apple.Music failed"), std::string::npos);

    // The loop left the clock at the last retryAt, so this pass reads at once, and one success
    // sets the count back to zero.
    music.state = stateOf(Playback::playing);
    fixture.reader.poll();
    EXPECT_EQ(fixture.reader.players().at(Player::music).failures, 0);
}

TEST(NowPlayingReader, ArtworkThatTimesOutThreeTimesIsGivenUpForThatTrack) {
    ReaderFixture fixture;
    fixture.play(Player::music, 10, stateOf(Playback::playing, "a"));
    auto& music = (*fixture.players)[Player::music];
    music.artwork = NowPlayingFailure::timedOut();
    // The clock stands still over the five passes: an artwork timeout neither starts the back-off
    // nor stops the player, it just uses up one of the three tries.
    for (int pass = 0; pass < 5; ++pass) fixture.reader.poll();
    EXPECT_EQ(music.artworkReads, 3);
    EXPECT_FALSE(fixture.reader.media().cover);
    EXPECT_EQ(fixture.reader.media().playback, WESceneMedia::Playback::playing);

    music.state = stateOf(Playback::playing, "b");
    music.artwork = NowPlayingArtwork::data(solidPng(4, 4, {0, 0, 255, 255}));
    const auto media = fixture.reader.poll().media;
    // Three tries for "a" and one for "b": the new id gets a count of its own.
    EXPECT_EQ(music.artworkReads, 4);
    ASSERT_TRUE(media.cover);
    EXPECT_EQ(media.cover->id, 1);
    EXPECT_EQ(media.cover->colors.primary, (CoverColors::Color{0, 0, 1}));
}

TEST(NowPlayingReader, RemoteArtworkWaitsForItsDownloadOfTheSameTrack) {
    ReaderFixture fixture;
    fixture.play(Player::spotify, 20, stateOf(Playback::playing, "a"));
    auto& spotify = (*fixture.players)[Player::spotify];
    spotify.artwork = NowPlayingArtwork::data(solidPng(2, 2, {255, 0, 0, 255}));
    ASSERT_TRUE(fixture.reader.poll().media.cover);

    // A new track with an accepted address: the previous cover stays until the bytes come.
    spotify.state = stateOf(Playback::playing, "b");
    spotify.artwork = NowPlayingArtwork::address("https://i.scdn.co/image/b");
    auto result = fixture.reader.poll();
    const NowPlayingReader::Download download{Player::spotify, "b", "https://i.scdn.co/image/b"};
    EXPECT_EQ(result.downloads, std::vector<NowPlayingReader::Download>{download});
    ASSERT_TRUE(result.media.cover);
    // Id 1 shows that this is still the red cover of track "a".
    EXPECT_EQ(result.media.cover->id, 1);

    const auto stale = NowPlayingReader::Download{Player::spotify, "a", "https://i.scdn.co/image/a"};
    // The bytes would decode, but track "a" is no longer the current one, so they are dropped and
    // cover 1 stays.
    EXPECT_EQ(fixture.reader.downloaded(stale, solidPng(2, 2, {0, 255, 0, 255})).media.cover->id, 1);
    result = fixture.reader.downloaded(download, solidPng(3, 3, {0, 255, 0, 255}));
    ASSERT_TRUE(result.media.cover);
    EXPECT_EQ(result.media.cover->id, 2);
    EXPECT_EQ(result.media.cover->width, 3);
    EXPECT_TRUE(result.downloads.empty());
    // A failed download clears the cover.
    EXPECT_FALSE(fixture.reader.downloaded(download, std::nullopt).media.cover);

    // Addresses the host rule refuses are never fetched and leave no cover.
    for (const char* refused : {"http://i.scdn.co/image/c", "https://evil.example/c", "file:///etc/passwd"}) {
        // The address doubles as the track id, so every round counts as a new track and its
        // artwork is asked for again.
        spotify.state = stateOf(Playback::playing, refused);
        spotify.artwork = NowPlayingArtwork::address(refused);
        result = fixture.reader.poll();
        EXPECT_TRUE(result.downloads.empty()) << refused;
        EXPECT_FALSE(result.media.cover) << refused;
    }
}

TEST(NowPlayingReader, CoversAreUprightAtMost512PixelsAndBombsAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<std::pair<std::int64_t, std::int64_t>> size;
    } cases[] = {
        {"wide picture", solidPng(1100, 550, {10, 20, 30, 255}), std::pair<std::int64_t, std::int64_t>{512, 256}},
        {"small picture", solidPng(300, 300, {10, 20, 30, 255}), std::pair<std::int64_t, std::int64_t>{300, 300}},
        // EXIF 6: stored turned, shown upright with the sides swapped.
        {"turned JPEG", platform::testing::withExifOrientation(platform::testing::twoColourJpeg(64, 32), 6),
         std::pair<std::int64_t, std::int64_t>{32, 64}},
        // A PNG header claiming 65535 × 65535: refused from the header, before any pixels.
        {"hostile header",
         [] {
             // Starts from a real PNG, so the signature and chunk layout are right and just the
             // claimed size is changed.
             std::vector<std::uint8_t> png = solidPng(1, 1, {0, 0, 0, 255});
             const std::uint8_t huge[] = {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF};
             // The offset is 8 signature bytes plus 4 for the chunk length and 4 for its type.
             std::copy(std::begin(huge), std::end(huge), png.begin() + 16);  // IHDR width and height
             return png;
         }(),
         std::nullopt},
        {"not a picture", std::vector<std::uint8_t>(100, 7), std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& item : cases) {
        // The longer side sets the scale: 1100 × 550 shrinks by 512/1100 to 512 × 256, while 300 ×
        // 300 is below the limit and is not enlarged.
        const auto pixels = NowPlayingReader::pixels(item.bytes);
        ASSERT_EQ(pixels.has_value(), item.size.has_value()) << item.name;
        if (!pixels) continue;
        EXPECT_EQ(pixels->width, item.size->first) << item.name;
        EXPECT_EQ(pixels->height, item.size->second) << item.name;
        // Four bytes a pixel with no padding between rows: 512 × 256 gives 524,288.
        EXPECT_EQ(pixels->rgba.size(), static_cast<std::size_t>(pixels->width * pixels->height * 4)) << item.name;
    }

    ReaderFixture fixture;
    std::vector<std::uint8_t> oversized = solidPng(8, 8, {1, 2, 3, 255});
    // A whole PNG padded with zeros to one byte over the limit, so that its length is the thing
    // being tested.
    oversized.resize(NowPlayingReader::maximumCoverBytes + 1);
    EXPECT_FALSE(fixture.reader.cover(oversized));
    const auto small = solidPng(2, 2, {1, 2, 3, 255});
    EXPECT_EQ(fixture.reader.cover(small)->id, 1);
    // The same bytes decoded twice get two ids: an id stands for one decoding, not for the
    // content. The oversized cover used none.
    EXPECT_EQ(fixture.reader.cover(small)->id, 2);
}

TEST(NowPlayingReader, AStoppedPassSkipsEveryPlayer) {
    ReaderFixture fixture;
    fixture.play(Player::music, 10, stateOf(Playback::playing));
    fixture.reader.setStopped(true);
    fixture.reader.poll();
    fixture.reader.askRunning();
    EXPECT_EQ((*fixture.players)[Player::music].permissionChecks, 0);
    EXPECT_TRUE(fixture.reader.players().empty());
    fixture.reader.setStopped(false);

    (*fixture.players)[Player::music].permission = 7;  // neither granted nor refused
    fixture.reader.askRunning();
    EXPECT_EQ(fixture.reader.players().at(Player::music).access, NowPlayingAccess::undetermined);
    EXPECT_FALSE(fixture.reader.players().count(Player::spotify));  // not running: not asked
}

}  // namespace
}  // namespace vorlith
