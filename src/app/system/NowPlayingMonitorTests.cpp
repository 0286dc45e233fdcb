/*
 * Drives the monitor step by step with a manual loop, manual workers and scripted players, so that
 * no test depends on real time or threads. A test scripts a player, triggers a poll by activation,
 * announcement or advancing the loop, and then settles the fixture so that background work and its
 * hand-backs run. It then compares read counts, change counts and the published record. The last
 * two tests need no fixture, because they check the static rules for artwork addresses.
 */
#include "app/system/NowPlayingMonitor.h"

#include "platform/image/ImageEncodingTestSupport.h"
#include "platform/net/HttpsDownload.h"
#include "platform/nowplaying/FakeNowPlayingTransport.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using platform::FakeNowPlayingSignals;
using platform::FakeNowPlayingTransport;
using platform::NowPlayingArtwork;
using platform::NowPlayingState;
using Player = platform::NowPlayingPlayer;
using Playback = NowPlayingState::Playback;
using std::chrono::seconds;

// Two by two pixels of four bytes each, 16 bytes in all, each with the value 200. Tests recognise
// the decoded cover by its width of 2.
std::vector<std::uint8_t> tinyPng() {
    return platform::testing::encodePng(std::vector<std::uint8_t>(2 * 2 * 4, 200), 2, 2);
}

// A monitor on a manual loop and manual workers, over scripted players.
struct MonitorFixture {
    // The loop and the workers are declared before the monitor so that they are destroyed after
    // it, as the monitor's constructor requires.
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    std::shared_ptr<FakeNowPlayingTransport> players = std::make_shared<FakeNowPlayingTransport>();
    // Points into the object that the monitor owns, so it is valid only as long as the monitor is.
    FakeNowPlayingSignals* signals = nullptr;
    std::vector<std::string> fetched;
    // Looked up at each fetch, so a test can replace it between downloads.
    std::function<std::vector<std::uint8_t>(const std::string&)> answer = [](const std::string&) { return tinyPng(); };
    std::unique_ptr<NowPlayingMonitor> monitor;
    int changes = 0;
    int deniedChanges = 0;

    MonitorFixture() {
        auto ownSignals = std::make_unique<FakeNowPlayingSignals>();
        signals = ownSignals.get();
        // The callbacks capture the fixture's address, so a fixture must stay where it was built.
        // The reader's clock stands still at 1000 hours however far the loop advances, which means
        // that waiting times measured by the reader do not run out here.
        monitor = std::make_unique<NowPlayingMonitor>(
            loop, workers, players, std::move(ownSignals),
            [this](const std::string& url) {
                fetched.push_back(url);
                return answer(url);
            },
            [] { return std::chrono::system_clock::time_point(std::chrono::hours(1000)); });
        monitor->onChange = [this] { ++changes; };
        monitor->onDeniedChange = [this] { ++deniedChanges; };
    }

    // Runs background work and its hand-backs until nothing is left.
    void settle() {
        // The sum evaluates both calls in every round, where a logical or could skip the second.
        // Work on one side can queue work on the other, so the loop ends only after a round in
        // which both did nothing.
        while (workers.runAll() + loop.runUntilIdle() > 0) {
        }
    }
    void play(Player player, Playback playback, std::string trackID = "t", double position = 1) {
        auto& script = (*players)[player];
        script.pid = 100 + static_cast<int>(player);
        script.state = NowPlayingState{playback, position, std::move(trackID)};
    }
    int reads(Player player) { return (*players)[player].stateReads; }
};

TEST(NowPlayingMonitor, ActivationObservesOnceAndPollsAtOnce) {
    MonitorFixture fixture;
    fixture.play(Player::music, Playback::playing);
    fixture.monitor->setActive(true);
    // Activating twice must leave one observer and one poll, as the counts below check.
    fixture.monitor->setActive(true);
    EXPECT_EQ(fixture.signals->observers(), 1);
    fixture.settle();
    EXPECT_EQ(fixture.reads(Player::music), 1);
    EXPECT_EQ(fixture.changes, 1);
    EXPECT_EQ(fixture.monitor->media()->playback, WESceneMedia::Playback::playing);

    fixture.monitor->setActive(false);
    EXPECT_EQ(fixture.signals->observers(), 0);
    // Neither an announcement nor thirty seconds of loop time may cause a read while the monitor
    // is inactive.
    fixture.signals->announce();
    fixture.loop.advance(seconds(30));
    fixture.settle();
    EXPECT_EQ(fixture.reads(Player::music), 1);
    // The record stays as it was while inactive.
    EXPECT_EQ(fixture.monitor->media()->playback, WESceneMedia::Playback::playing);

    fixture.monitor->setActive(true);
    fixture.settle();
    // The second read comes without advancing the loop, which shows that activating again polls at
    // once.
    EXPECT_EQ(fixture.reads(Player::music), 2);
    EXPECT_EQ(fixture.signals->observers(), 1);
}

TEST(NowPlayingMonitor, PollsEverySecondWhilePlayingAndEveryFiveSecondsOtherwise) {
    MonitorFixture fixture;
    fixture.play(Player::spotify, Playback::playing);
    fixture.monitor->setActive(true);
    fixture.settle();
    for (int second = 1; second <= 3; ++second) {
        fixture.loop.advance(seconds(1));
        fixture.settle();
        EXPECT_EQ(fixture.reads(Player::spotify), 1 + second);
    }
    // The interval in force was chosen while the track played, so the pause is noticed after one
    // more second. The five seconds count from that poll: nothing after four, one read after the
    // fifth.
    fixture.play(Player::spotify, Playback::paused);
    fixture.loop.advance(seconds(1));
    fixture.settle();
    ASSERT_EQ(fixture.monitor->media()->playback, WESceneMedia::Playback::paused);
    const int readsWhenPaused = fixture.reads(Player::spotify);
    fixture.loop.advance(seconds(4));
    fixture.settle();
    EXPECT_EQ(fixture.reads(Player::spotify), readsWhenPaused);
    fixture.loop.advance(seconds(1));
    fixture.settle();
    EXPECT_EQ(fixture.reads(Player::spotify), readsWhenPaused + 1);

    // An announcement brings a poll forward.
    fixture.signals->announce();
    fixture.settle();
    EXPECT_EQ(fixture.reads(Player::spotify), readsWhenPaused + 2);
}

TEST(NowPlayingMonitor, AnnouncementsWhileAPassRunsQueueOnlyOneMore) {
    MonitorFixture fixture;
    fixture.play(Player::music, Playback::playing);
    fixture.monitor->setActive(true);
    // The first pass has not run yet, as when a player hangs: announcements pile up.
    for (int count = 0; count < 50; ++count) fixture.signals->announce();
    // The timer runs too while the first pass is stuck, and its requests have to merge with the
    // announcements.
    fixture.loop.advance(seconds(10));
    // The one queued job is the first pass. Its follow-up is held back as a flag until that pass
    // has finished, so fifty announcements end in two reads.
    EXPECT_EQ(fixture.workers.queued(), 1U);
    fixture.settle();
    EXPECT_EQ(fixture.reads(Player::music), 2);
}

TEST(NowPlayingMonitor, PublishesOnlyChangedRecords) {
    MonitorFixture fixture;
    fixture.play(Player::music, Playback::paused, "t", 5);
    fixture.monitor->setActive(true);
    fixture.settle();
    EXPECT_EQ(fixture.changes, 1);
    // The script is unchanged, so this poll produces an equal record and must not report a change.
    fixture.signals->announce();
    fixture.settle();
    EXPECT_EQ(fixture.changes, 1);
    // A position that moves from 5 to 6 is enough to count as a change, even with the same track
    // and playback.
    fixture.play(Player::music, Playback::paused, "t", 6);
    fixture.signals->announce();
    fixture.settle();
    EXPECT_EQ(fixture.changes, 2);
    EXPECT_EQ(fixture.monitor->media()->position, 6);
}

TEST(NowPlayingMonitor, ForgetDropsWhatIsUnderWayAndTheRefusals) {
    MonitorFixture fixture;
    fixture.play(Player::spotify, Playback::playing);
    (*fixture.players)[Player::spotify].permission = platform::nowPlayingNotPermitted;
    fixture.monitor->setActive(true);
    fixture.settle();
    EXPECT_EQ(fixture.monitor->denied(), std::vector<std::string>{"com.spotify.client"});
    EXPECT_EQ(fixture.deniedChanges, 1);

    (*fixture.players)[Player::spotify].permission = platform::nowPlayingPermitted;
    fixture.signals->announce();  // queued, then dropped by forget
    fixture.monitor->forget();
    // The list empties inside forget itself, before any background work has run.
    EXPECT_EQ(fixture.deniedChanges, 2);
    EXPECT_TRUE(fixture.monitor->denied().empty());
    fixture.settle();
    EXPECT_EQ(fixture.changes, 0);
    EXPECT_EQ(*fixture.monitor->media(), WESceneMedia());
    // The first pass ended at the refused permission and the second was dropped, so neither got as
    // far as reading the state.
    EXPECT_EQ(fixture.reads(Player::spotify), 0);

    // Still active: the next poll reads from scratch.
    fixture.loop.advance(seconds(5));
    // With the reader's clock standing still, a remembered refusal would still be waiting for its
    // recheck. Reading the state here therefore shows that forget discarded the player's record.
    fixture.settle();
    EXPECT_EQ(fixture.monitor->media()->playback, WESceneMedia::Playback::playing);
}

TEST(NowPlayingMonitor, RunsTheDownloadsTheReaderAsksFor) {
    MonitorFixture fixture;
    fixture.play(Player::spotify, Playback::playing, "a");
    (*fixture.players)[Player::spotify].artwork = NowPlayingArtwork::address("https://i.scdn.co/image/a");
    fixture.monitor->setActive(true);
    fixture.settle();
    EXPECT_EQ(fixture.fetched, std::vector<std::string>{"https://i.scdn.co/image/a"});
    ASSERT_TRUE(fixture.monitor->media()->cover);
    EXPECT_EQ(fixture.monitor->media()->cover->width, 2);

    // A failing download takes the cover away.
    fixture.play(Player::spotify, Playback::playing, "b");
    (*fixture.players)[Player::spotify].artwork = NowPlayingArtwork::address("https://i.scdn.co/image/b");
    // The failure must clear the cover, or the picture of track a would stay beside track b.
    fixture.answer = [](const std::string&) -> std::vector<std::uint8_t> {
        throw platform::DownloadError("status 304");
    };
    fixture.signals->announce();
    fixture.settle();
    EXPECT_EQ(fixture.fetched.size(), 2U);
    EXPECT_FALSE(fixture.monitor->media()->cover);
}

TEST(NowPlayingMonitor, AcceptsArtworkOnlyOverHttpsFromTheImageHosts) {
    // Host names match in any case, but the scheme must be lower case. A listed domain has to be
    // the whole host or follow a dot, which rules out evilscdn.co, and text before an @ is not the
    // host.
    struct Case {
        const char* url;
        bool accepted;
    } cases[] = {
        {"https://i.scdn.co/image/ab67616d", true},
        {"https://scdn.co/x", true},
        {"https://I.SCDN.CO/x", true},
        {"https://mosaic.scdn.co/640/x", true},
        {"https://image-cdn-ak.spotifycdn.com/image/x", true},
        {"http://i.scdn.co/image/x", false},
        {"HTTPS://i.scdn.co/image/x", false},
        {"https://evilscdn.co/x", false},
        {"https://scdn.co.evil.example/x", false},
        {"https://scdn.co@evil.example/x", false},
        {"https:///image/x", false},
        {"file:///home/user/cover.png", false},
        {"https://127.0.0.1/x", false},
        {"not a url", false},
    };
    for (const auto& item : cases) EXPECT_EQ(NowPlayingMonitor::isArtworkURL(item.url), item.accepted) << item.url;
}

TEST(NowPlayingMonitor, TheDefaultDownloadRefusesAddressesBeforeConnecting) {
    // The first address breaks both the scheme and the host rule, the second only the host rule
    // and the third only the scheme rule, so each check is exercised alone as well.
    for (const char* url : {"http://127.0.0.1:9/x", "https://127.0.0.1:9/x", "http://i.scdn.co/x"})
        EXPECT_THROW(NowPlayingMonitor::download(url), platform::DownloadError) << url;
}

}  // namespace
}  // namespace vorlith
