#include "extension/Agent.h"

#include "platform/notify/FakeChangeNotifier.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using platform::XpcValue;

// A surface that records what the agent asks of it.
class RecordingSurface final : public Surface {
public:
    // The request's values are kept by the wrapped bare surface, so the agent sees real mode,
    // display and activity values. The event list is held by reference and has to outlive the
    // surface.
    RecordingSurface(std::uint32_t contextId, const AgentRequest& request, std::vector<std::string>& events)
        : bare_(contextId, request), events_(events) {}

    void update(const AgentRequest& request) override { bare_.update(request); }
    // The suffix ` player` records the role the agent handed over with this refresh, which lets
    // the tests check both the order of refreshes and who plays.
    void refresh(bool isPlayer) override {
        bare_.refresh(isPlayer);
        events_.push_back("refresh " + std::to_string(contextId()) + (isPlayer ? " player" : ""));
    }
    void pauseVideo() override { events_.push_back("pause " + std::to_string(contextId())); }
    void stopVideo() override { events_.push_back("stop " + std::to_string(contextId())); }
    void tearDown() override { events_.push_back("tear down " + std::to_string(contextId())); }
    std::uint32_t contextId() const override { return bare_.contextId(); }
    std::optional<std::uint32_t> displayID() const override { return bare_.displayID(); }
    bool isPreview() const override { return bare_.isPreview(); }
    PresentationMode mode() const override { return bare_.mode(); }
    ActivityState activity() const override { return bare_.activity(); }
    std::optional<std::string> stillKey() const override { return stillKey_; }
    // The reply carries the context id so that a test can tell which surface answered; a surface
    // without a still key has nothing to show.
    std::optional<XpcValue> snapshot() const override {
        if (!stillKey_) return std::nullopt;
        return XpcValue::object("WallpaperSnapshotXPC", {{"context", XpcValue::ofUInt32(contextId())}});
    }
    std::string description() const override { return bare_.description(); }

    // Set by the fixture's factory right after construction and unaffected by refreshes, unlike
    // the rest of the state, which follows the requests.
    std::optional<std::string> stillKey_;

private:
    BareSurface bare_;
    std::vector<std::string>& events_;
};

class RecordingProxy final : public AgentProxy {
public:
    void updateSettingsViewModels(const XpcValue& tiles) override { pushes.push_back(tiles); }
    std::vector<XpcValue> pushes;
};

// Size and scale stay absent. With the default arguments this is a request that makes its surface
// the player of the display.
AgentRequest lockedOn(std::uint32_t display, ActivityState activity = ActivityState::active, bool preview = false) {
    AgentRequest request;
    request.displayID = display;
    request.mode = PresentationMode::locked();
    request.activity = activity;
    request.isPreview = preview;
    return request;
}

class AgentFixture : public ::testing::Test {
protected:
    // The folder has to exist before the agent starts, because several tests first write a
    // manifest or a previous state into it.
    AgentFixture() { std::filesystem::create_directories(directory); }

    // May be called again within one test: the new agent is constructed first, the assignment then
    // destroys the old one, and only after that does `start` run.
    Agent& startAgent(std::vector<std::string> missing = {}) {
        agent = std::make_unique<Agent>(Agent::Setup{
            .directory = directory,
            .queue = loop,
            .now = [this] { return now; },
            .build = std::string("7"),
            .pid = 4242,
            .isAlive = [this](std::int32_t pid) { return alive.contains(pid); },
            .missingRequiredClasses = std::move(missing),
            .notifier = &notifier,
            .conditions = [] { return LockScreenConditions{}; },
            .makeSurface = [this](std::uint32_t id, const AgentRequest& request) -> std::unique_ptr<Surface> {
                // Read on every call, so a test can make surface creation fail halfway through a
                // run.
                if (failSurfaces) return nullptr;
                auto surface = std::make_unique<RecordingSurface>(id, request, events);
                // The key is copied at creation; changing `nextStillKey` later affects only
                // surfaces made after that.
                surface->stillKey_ = nextStillKey;
                return surface;
            },
            .settingsViewModels =
                [this] {
                    ++tileBuilds;
                    return XpcValue::object("WallpaperSettingsViewModelsXPC");
                },
            .decodeStill = [this](const std::filesystem::path& path,
                                  std::int64_t) -> std::shared_ptr<const platform::RgbaImage> {
                // Counted before the outcome is known, so failed attempts are included. No file is
                // read: the name `broken.jpg` alone decides on failure.
                ++decodes;
                if (path.filename() == "broken.jpg") return nullptr;
                return std::make_shared<platform::RgbaImage>(*platform::RgbaImage::create(1, 1));
            },
            .exit = [this] { ++exits; },
        });
        agent->start();
        return *agent;
    }

    int tileBuilds = 0;

    // Reads the file back rather than asking the agent, so a check on it shows that the change was
    // really written. The file must already exist and be readable.
    WallpaperExtensionState savedState() const { return *WallpaperExtensionState::load(directory / "state.json"); }

    // A still is placed in the parent of the agent's folder, which lies inside the data folder and
    // is therefore accepted. Without a still the display entry remains but names none. The
    // generation lets a test change the content while the still stays the same.
    void writeManifest(std::optional<std::string> still, std::int64_t generation = 1) {
        LockScreenManifest manifest;
        manifest.primaryDisplay = "display-1";
        LockScreenManifest::Display display;
        display.generation = generation;
        if (still) display.still = (directory.parent_path() / *still).string();
        manifest.displays["display-1"] = display;
        manifest.write(directory / "manifest.json");
    }

    // Has to come before `startAgent`, since the launch is what judges the stored run.
    void previousRun(WallpaperExtensionState state) { state.write(directory / "state.json"); }

    testing::CaptureLogSink log;
    testing::TemporaryFolder folder;
    // Built from `folder`, which must stay declared above it; in the same way `notifier` needs
    // `loop` to be constructed first.
    std::filesystem::path directory = folder / "Vorlith" / "WallpaperExtension";
    testing::ManualLoop loop;
    platform::FakeChangeNotifier notifier{loop};
    Date now = Date(std::chrono::seconds(1'800'000'000));
    std::set<std::int32_t> alive;
    std::vector<std::string> events;
    bool failSurfaces = false;
    std::optional<std::string> nextStillKey;
    int decodes = 0;
    int exits = 0;
    // Declared last so that it is destroyed first, while the loop, the notifier and the event list
    // that it and its surfaces refer to still exist.
    std::unique_ptr<Agent> agent;
};

TEST_F(AgentFixture, FirstLaunchWritesAFreshRunningRecord) {
    auto& agent = startAgent();
    EXPECT_TRUE(agent.isReady());
    auto state = savedState();
    EXPECT_TRUE(state.running);
    EXPECT_EQ(state.pid, 4242);
    EXPECT_EQ(state.build, "7");
    EXPECT_EQ(state.launchedAt, now);
    EXPECT_EQ(state.updatedAt, now);
    EXPECT_TRUE(state.crashes.empty());
    // With no earlier record there is no run to judge, so the launch must not report one.
    EXPECT_FALSE(log.contains("didn't exit on its own"));
    EXPECT_TRUE(log.contains("No manifest yet"));
    EXPECT_TRUE(log.contains("Started (pid 4242, safe mode false)"));
}

TEST_F(AgentFixture, JudgesThePreviousRunAndKeepsItsLastError) {
    struct Case {
        const char* name;
        std::optional<std::string> build;
        std::optional<std::int32_t> agentPid;
        bool agentAlive;
        std::size_t crashes;
        const char* verdict;
    };
    // Each row stores a run that never marked its end. It counts as a crash when the build matches
    // and the recorded agent is either unknown or still alive. If pid 900 is gone, or the build is
    // 6 where 7 now runs, the count stays 0.
    const std::vector<Case> cases{
        {"same build, no agent", "7", std::nullopt, false, 1, "a death"},
        {"same build, agent alive", "7", 900, true, 1, "a death"},
        {"same build, agent gone", "7", 900, false, 0, "not a death"},
        {"another build", "6", std::nullopt, false, 0, "not a death"},
    };
    for (const auto& entry : cases) {
        // The log and the live pids carry over between rows, so without clearing them a message
        // from an earlier row could satisfy a later check.
        log.clear();
        alive.clear();
        if (entry.agentAlive) alive.insert(*entry.agentPid);
        WallpaperExtensionState previous;
        previous.build = entry.build;
        previous.pid = 11;
        previous.agent = entry.agentPid;
        previous.launchedAt = now - 30s;
        previous.running = true;
        previous.lastError = "Can't read the still /x";
        previousRun(previous);
        startAgent();
        EXPECT_EQ(agent->state().crashes.size(), entry.crashes) << entry.name;
        EXPECT_TRUE(log.contains(entry.verdict)) << entry.name;
        EXPECT_TRUE(log.contains("Pid 11 (build " + entry.build.value_or("?") + ", agent " +
                                 std::to_string(entry.agentPid.value_or(0)) + ") didn't exit on its own"))
            << entry.name;
        EXPECT_EQ(savedState().lastError, "Can't read the still /x") << entry.name;
    }
}

TEST_F(AgentFixture, ACrashLoopStartsInSafeModeUntilTheOldestDeathLeavesTheWindow) {
    WallpaperExtensionState previous;
    previous.build = "7";
    previous.running = true;
    // These two deaths and the unfinished run below make three within the ten-minute window, which
    // is enough for safe mode.
    previous.crashes = {now - 250s, now - 150s};
    previous.launchedAt = now - 50s;
    previousRun(previous);
    events.clear();

    auto& agent = startAgent();
    EXPECT_TRUE(agent.state().safeMode);
    EXPECT_TRUE(log.contains("Died 3 times in 10 minutes: safe mode, stills only"));
    EXPECT_TRUE(log.contains("safe mode true"));
    // Hosts a surface so that the end of safe mode has something to refresh; its own first events
    // are then dropped.
    agent.acquire(Uuid::random(), lockedOn(1));
    events.clear();

    // The oldest death (250 s ago) leaves the window 350 s from now; the check runs 1 s later.
    auto timers = loop.pendingTimers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].delay, platform::Duration(351s));
    // The clock moves before the loop so that the timer's callback already sees the later time.
    // The oldest death is then 250 + 351 = 601 seconds old, just past the 600-second window, which
    // leaves two.
    now += 351s;
    loop.advance(351s);
    EXPECT_FALSE(agent.state().safeMode);
    EXPECT_FALSE(savedState().safeMode);
    EXPECT_TRUE(log.contains("Safe mode is over"));
    EXPECT_EQ(events, (std::vector<std::string>{"refresh 1 player"}));
}

TEST_F(AgentFixture, MissingClassesRefuseEveryConnection) {
    auto& agent = startAgent({"WallpaperIDXPC", "WallpaperSnapshotXPC"});
    EXPECT_FALSE(agent.isReady());
    // The record is written even though the agent is not ready, and the missing classes are listed
    // in the order they were given.
    EXPECT_EQ(savedState().lastError, "Unsupported system: missing WallpaperIDXPC, WallpaperSnapshotXPC");
}

TEST_F(AgentFixture, ConnectionsLearnTheAgentAndTheLastOneEndsAnIdleRun) {
    auto& agent = startAgent();
    // A peer pid of 0 teaches the agent nothing. The first real pid, 77, is kept as the agent's,
    // and the later 78 is logged without replacing it, though its connection still counts.
    agent.connectionOpened(1, nullptr, 0);
    EXPECT_FALSE(savedState().agent);
    agent.connectionOpened(2, nullptr, 77);
    EXPECT_EQ(savedState().agent, 77);
    agent.connectionOpened(3, nullptr, 78);
    EXPECT_EQ(agent.state().agent, 77);
    EXPECT_TRUE(log.contains("Connection from pid 78, not the agent (pid 77)"));
    EXPECT_EQ(agent.connectionCount(), 3u);

    const auto id = Uuid::random();
    agent.acquire(id, lockedOn(1));
    agent.connectionClosed(1);
    agent.connectionClosed(2);
    agent.connectionClosed(3);
    EXPECT_EQ(exits, 0);  // a surface is hosted
    // Connection 4 stays open while the surface is invalidated, so its closing is the moment when
    // no connection and no active surface remain. The loop isn't advanced, so the surface itself
    // still exists then.
    agent.connectionOpened(4, nullptr, 77);
    agent.invalidate(id);
    agent.connectionClosed(4);
    EXPECT_EQ(exits, 1);  // every surface waits for its teardown
    EXPECT_FALSE(savedState().running);
    EXPECT_TRUE(log.contains("Nothing hosted and no connection left: exiting"));
}

TEST_F(AgentFixture, TerminationSavesAnOrderlyEnd) {
    auto& agent = startAgent();
    agent.terminate();
    // The fixture's exit only counts the call, so the agent lives on and its saved record can be
    // examined.
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(savedState().running);
    EXPECT_TRUE(log.contains("SIGTERM: exiting"));
}

TEST_F(AgentFixture, ManifestChangesRefreshAndPushOnlyWhenThePrimaryStillMoves) {
    // Written before the start, because the launch does the first manifest read and later changes
    // are measured against it.
    writeManifest("a.jpg");
    auto& agent = startAgent();
    ASSERT_TRUE(agent.manifest());
    auto proxy = std::make_shared<RecordingProxy>();
    agent.connectionOpened(1, proxy, 50);
    agent.connectionOpened(2, nullptr, 50);  // a connection without a proxy gets nothing
    agent.acquire(Uuid::random(), lockedOn(1));
    events.clear();

    notifier.post(LockScreenManifest::changedNotification);  // nothing changed
    // The notification is delivered through the loop, so nothing has happened until the loop has
    // run.
    loop.runUntilIdle();
    EXPECT_FALSE(log.contains("Manifest changed"));
    EXPECT_TRUE(events.empty());

    writeManifest("a.jpg", 2);  // new content, same still
    notifier.post(LockScreenManifest::changedNotification);
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("Manifest changed"));
    EXPECT_EQ(events, (std::vector<std::string>{"refresh 1 player"}));
    EXPECT_TRUE(proxy->pushes.empty());

    // The still moves from `a.jpg` to `b.jpg` and then to none. Losing the still counts as a move
    // as well, which gives two pushes and two tile builds.
    for (auto still : {std::optional<std::string>("b.jpg"), std::optional<std::string>()}) {
        writeManifest(still, 3);
        notifier.post(LockScreenManifest::changedNotification);
        loop.runUntilIdle();
    }
    EXPECT_EQ(proxy->pushes.size(), 2u);
    EXPECT_EQ(tileBuilds, 2);
    // With no connection that has a proxy, a moved still builds no tiles at all.
    agent.connectionClosed(1);
    writeManifest("c.jpg", 4);
    notifier.post(LockScreenManifest::changedNotification);
    loop.runUntilIdle();
    EXPECT_EQ(tileBuilds, 2);

    // Gone or unreadable: the manifest in force stays.
    auto inForce = agent.manifest();
    std::filesystem::remove(directory / "manifest.json");
    EXPECT_FALSE(agent.reloadManifest());
    std::ofstream(directory / "manifest.json") << "{";
    EXPECT_FALSE(agent.reloadManifest());
    EXPECT_EQ(agent.manifest(), inForce);
    EXPECT_TRUE(savedState().lastError->starts_with("Can't read " + (directory / "manifest.json").string() + ": "));
    // A still outside the data folder is refused like unreadable content.
    LockScreenManifest outside = *inForce;
    // Only the path differs from the manifest in force, so the refusal can come from nothing else.
    outside.displays["display-1"].still = "/etc/passwd";
    outside.write(directory / "manifest.json");
    EXPECT_FALSE(agent.reloadManifest());
    EXPECT_EQ(agent.manifest(), inForce);
}

TEST_F(AgentFixture, AcquireUpdateInvalidateAndTeardown) {
    auto& agent = startAgent();
    // Without an id the display names the surface.
    auto first = agent.acquire(std::nullopt, lockedOn(26));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, Agent::remoteContext(1));
    // Display 26 is 1a in hexadecimal and fills the last group of the id.
    const auto derived = *Uuid::fromString("00000000-0000-0000-0000-00000000001a");
    EXPECT_TRUE(agent.surface(derived));
    // The second acquire derives the same id and so gets the same context back, with one surface
    // counted.
    EXPECT_EQ(agent.acquire(std::nullopt, lockedOn(26)), Agent::remoteContext(1));
    EXPECT_EQ(savedState().surfaces, 1);

    // Invalidated, then acquired again within the delay: the same surface.
    agent.invalidate(derived);
    // The saved count drops at once, although the surface stays alive until its teardown is due.
    EXPECT_EQ(savedState().surfaces, 0);
    EXPECT_TRUE(log.contains("Invalidate 00000000-0000-0000-0000-00000000001A"));
    loop.advance(14s);
    EXPECT_EQ(agent.acquire(derived, lockedOn(26)), Agent::remoteContext(1));
    EXPECT_FALSE(agent.isTearingDown(derived));
    // By now 34 seconds have passed since the invalidate, well beyond the 15-second delay, so a
    // teardown that the acquire had not cancelled would have run.
    loop.advance(20s);
    EXPECT_TRUE(agent.surface(derived));

    // Invalidated for good: gone after 15 s, and a new acquire makes a new one.
    agent.invalidate(derived);
    loop.advance(15s);
    EXPECT_FALSE(agent.surface(derived));
    EXPECT_FALSE(agent.player(26));
    // The id is the same but the context is new: context numbers go on counting after a surface is
    // gone.
    EXPECT_EQ(agent.acquire(derived, lockedOn(26)), Agent::remoteContext(2));
    EXPECT_NE(std::find(events.begin(), events.end(), "tear down 1"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "pause 1"), events.end());

    // Unknown ids: an update is logged, an invalidate does nothing at all.
    log.clear();
    const auto stranger = Uuid::random();
    agent.update(stranger, lockedOn(1));
    agent.update(std::nullopt, lockedOn(1));
    EXPECT_TRUE(log.contains("Update for an unknown surface " + stranger.toString()));
    EXPECT_TRUE(log.contains("Update for an unknown surface nil"));
    log.clear();
    agent.invalidate(stranger);
    EXPECT_TRUE(log.messages().empty());
    // An unknown id must not start a teardown timer either. The surface acquired again above has
    // none, so the list is empty.
    EXPECT_TRUE(loop.pendingTimers().empty());

    failSurfaces = true;
    EXPECT_FALSE(agent.acquire(Uuid::random(), lockedOn(3)));
    EXPECT_EQ(savedState().lastError, "Can't create a remote context");
}

TEST_F(AgentFixture, OneSurfacePerDisplayPlays) {
    auto& agent = startAgent();
    const auto a = Uuid::random(), b = Uuid::random(), preview = Uuid::random();
    agent.acquire(a, lockedOn(5));
    EXPECT_EQ(agent.player(5), a);
    events.clear();
    agent.acquire(b, lockedOn(5));
    EXPECT_EQ(agent.player(5), b);
    // The surface that loses the display is refreshed before the one that gains it, so the two
    // never both hold the player role.
    EXPECT_EQ(events, (std::vector<std::string>{"refresh 1", "refresh 2 player"}));

    events.clear();
    agent.acquire(preview, lockedOn(5, ActivityState::active, true));
    // A preview doesn't take the display, and suspending `b` doesn't hand it to `a`, although `a`
    // is still locked and active; `b` keeps the role until another surface claims it.
    agent.update(b, lockedOn(5, ActivityState::suspended));
    EXPECT_EQ(agent.player(5), b);  // nobody else took it
    EXPECT_EQ(events, (std::vector<std::string>{"refresh 3", "refresh 2 player"}));

    AgentRequest desktop;
    desktop.mode = PresentationMode::desktop();
    events.clear();
    // The request names no display, so `a` keeps display 5 and only changes its mode; in desktop
    // mode it doesn't claim the player role. The next update locks it again and takes the role
    // from `b`.
    agent.update(a, desktop);
    EXPECT_EQ(agent.player(5), b);
    agent.update(a, lockedOn(5));
    EXPECT_EQ(agent.player(5), a);
    EXPECT_EQ(events, (std::vector<std::string>{"refresh 1", "refresh 2", "refresh 1 player"}));
}

TEST_F(AgentFixture, SnapshotsAndTheStillCache) {
    auto& agent = startAgent();
    EXPECT_FALSE(agent.snapshot(std::nullopt));
    const auto a = Uuid::random(), b = Uuid::random();
    nextStillKey = Agent::stillKey(folder / "a.jpg", 3840);
    agent.acquire(a, lockedOn(1));
    nextStillKey.reset();
    agent.acquire(b, lockedOn(2));
    // A known id is answered for that surface alone: `b` has no still, and the agent doesn't fall
    // back on `a`. Only an unknown or absent id leads to the first hosted surface.
    EXPECT_FALSE(agent.snapshot(b));                 // nothing decoded
    auto fallback = agent.snapshot(Uuid::random());  // the first hosted surface's still
    ASSERT_TRUE(fallback);
    EXPECT_EQ(*fallback->field("context"), XpcValue::ofUInt32(1));

    EXPECT_TRUE(agent.still(folder / "a.jpg", 3840));
    EXPECT_TRUE(agent.still(folder / "a.jpg", 3840));
    EXPECT_EQ(decodes, 1);
    // The pixel limit is part of the cache key, so the same file at 1920 is a second entry and a
    // second decode. No surface shows that key, so pruning drops it and keeps the 3840 one.
    EXPECT_TRUE(agent.still(folder / "a.jpg", 1920));
    agent.pruneStills();
    EXPECT_EQ(agent.cachedStillCount(), 1u);  // only what a surface shows

    EXPECT_FALSE(agent.still(folder / "broken.jpg", 100));
    EXPECT_EQ(savedState().lastError, "Can't read the still " + (folder / "broken.jpg").string());
    EXPECT_FALSE(agent.still(folder / "broken.jpg", 100));
    // Two decodes succeeded and two failed. A failure isn't cached, so each request for the broken
    // still tries again.
    EXPECT_EQ(decodes, 4);  // tried again

    // A surface waiting for its teardown still holds its still.
    agent.invalidate(a);
    agent.pruneStills();
    EXPECT_EQ(agent.cachedStillCount(), 1u);
    loop.advance(15s);
    // The teardown prunes the cache by itself: the test makes no prune call after the surface is
    // gone.
    EXPECT_EQ(agent.cachedStillCount(), 0u);
}

}  // namespace
}  // namespace vorlith
