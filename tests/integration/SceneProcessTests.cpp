// Live scenes in processes of their own, through the running application: each scene plays
// in a scene host the application started and bounded, and whatever the host then does (a
// crash, a stop, a frame that never ends, memory without end) the application's watchdog
// ends it, the scene shows its still and the log says why; the application quits at once
// whatever its hosts do, and the next start plays scenes again.
#include "harness/Eventually.h"
#include "harness/GeneratedScene.h"
#include "harness/ItemIDs.h"
#include "harness/Observations.h"
#include "harness/SceneHosts.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "harness/VulkanDrivers.h"
#include "testing/FakeBusServices.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <linux/ioprio.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHostedSceneID = "5A1E0000-0000-4000-8000-0000000000A1";
constexpr const char* kOtherSceneID = "5A1E0000-0000-4000-8000-0000000000A2";
constexpr Rgb kHostedStill = 0x2E7D32;
constexpr Rgb kOtherStill = 0x6A1B9A;

std::string readFile(const fs::path& path) { return procText(path); }

// A field of /proc/<pid>/stat, counted from 1; the name in parentheses may hold spaces.
long statField(pid_t pid, int field) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.rfind(')') == std::string::npos) return -1;
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string value;
    for (int at = 3; at <= field && rest >> value; ++at) {
    }
    return std::stol(value);
}

std::string statusLine(pid_t pid, const std::string& name) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":")) return line.substr(name.size() + 1);
    return {};
}

bool hasGraphicsDriverMapped(pid_t pid) { return mapsFile(pid, "/libvulkan_"); }

std::vector<Rgb> lowerHalfOf(const VirtualScreen& screen, std::size_t monitor) {
    const auto& shown = screen.monitor(monitor);
    return screen.region(shown.x, shown.height / 2, shown.width, shown.height / 2);
}

// Whether the lower half of `monitor` shows something else, twice; a sanitized host on a
// device running on a busy CPU may draw a frame a second.
bool keepsMoving(const VirtualScreen& screen, std::size_t monitor) {
    for (int times = 0; times < 2; ++times) {
        const auto before = lowerHalfOf(screen, monitor);
        if (!eventually([&] { return lowerHalfOf(screen, monitor) != before; }, 5s)) return false;
    }
    return true;
}

// A session with the scene on the first monitor, and a second scene in the library.
struct HostedScene {
    explicit HostedScene(int monitors = 1)
        : session({.screen = {.monitors = monitors, .monitorWidth = 640, .height = 480}}) {}
    UserSession session;
    std::optional<UserLibrary> library;

    // With `script`, the hosted scene has one more layer, which that script drives.
    void populate(const std::string& script = {}) {
        library.emplace(session.vorlithData());
        if (script.empty())
            GeneratedScene::addToLibrary(*library, kHostedSceneID, "Hosted", kHostedStill);
        else
            GeneratedScene::addWithScriptToLibrary(*library, kHostedSceneID, "Hosted", kHostedStill, script);
        GeneratedScene::addButtonToLibrary(*library, kOtherSceneID, "Other", kOtherStill);
        choose(kHostedSceneID);
    }
    // `id` on the first monitor, and `second` on the second one when given.
    void choose(const std::string& id, const std::string& second = {}) {
        nlohmann::json displays = {{session.screen()->monitor(0).key, {{"wallpaperID", id}}}};
        if (!second.empty()) displays[session.screen()->monitor(1).key] = {{"wallpaperID", second}};
        library->saveSettings({{"playScenesLive", true}, {"displays", displays}});
    }
};

// Waits until the application has started the scene's host; fails where this machine has a
// Vulkan driver and scenes still cannot play live.
#define VORLITH_START_SCENE_HOST(app)                                   \
    ASSERT_TRUE((app).logShows("Live scenes ", 0, 60s)) << (app).log(); \
    VORLITH_REQUIRE_LIVE_SCENES((app).log());                           \
    ASSERT_TRUE((app).logShows(" plays in scene host process ", 0, 60s)) << (app).log()

// Starts the application and waits until the scene plays in its host.
#define VORLITH_START_HOSTED_SCENE(app, scene) \
    VORLITH_START_SCENE_HOST(app);             \
    ASSERT_TRUE((app).logShows(" plays live: ", 0, 60s)) << (app).log()

// The scene plays in a host of its own: the graphics driver is the host's, and the
// application loads none.
TEST(SceneHosts, TheSceneDrawsInItsHostWhichAloneLoadsTheGraphicsDriver) {
    HostedScene scene;
    VORLITH_REQUIRE_SESSION_SCREEN(scene.session);
    scene.populate();
    VirtualScreen& screen = *scene.session.screen();
    VorlithProcess app(scene.session);
    VORLITH_START_HOSTED_SCENE(app, scene);

    const auto host = sceneHostOf(app.pid());
    ASSERT_TRUE(host) << "a scene host runs as the application's child";
    EXPECT_TRUE(eventually([&] { return keepsMoving(screen, 0); }, 60s)) << "the scene moves on the monitor";
    screen.screenshot("SceneInItsHost");
    EXPECT_TRUE(hasGraphicsDriverMapped(*host));
    EXPECT_FALSE(hasGraphicsDriverMapped(app.pid()));
    EXPECT_EQ(app.quit(), 0);
}

// The host's limits, at the priority a person's scenes get rather than the one the other tests
// give them. They hold from the host's start: on a busy machine a host at that priority may
// well not finish its load within the bound on a load, so nothing here waits for the scene
// to play.
TEST(SceneHosts, TheSceneHostIsAChildOfTheApplicationUnderItsLimits) {
    HostedScene scene;
    VORLITH_REQUIRE_SESSION_SCREEN(scene.session);
    scene.populate();
    VorlithProcess app(scene.session, {{"VORLITH_TEST_SCENE_HOST_NICENESS", "10"}});
    VORLITH_START_SCENE_HOST(app);

    const auto host = sceneHostOf(app.pid());
    ASSERT_TRUE(host) << "a scene host runs as the application's child";
    // The host takes its limits as it starts and says so.
    ASSERT_TRUE(app.logShows("Scene host " + std::to_string(*host) + " runs under niceness ", 0, 60s)) << app.log();
    // Lower CPU and I/O priority than the application's, and no way to gain privileges.
    EXPECT_EQ(statField(*host, 19), statField(app.pid(), 19) + 10) << "niceness";
    const long ioprio = syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, *host);
    EXPECT_EQ(IOPRIO_PRIO_CLASS(ioprio), IOPRIO_CLASS_BE);
    EXPECT_EQ(IOPRIO_PRIO_DATA(ioprio), 7);
    EXPECT_EQ(statusLine(*host, "NoNewPrivs"), "\t1");
    // A system-call filter of its own (mode 2), and writes confined where the kernel can.
    EXPECT_EQ(statusLine(*host, "Seccomp"), "\t2");
    EXPECT_EQ(statusLine(*host, "Seccomp_filters"), "\t1");
    EXPECT_TRUE(app.logShows("a system-call filter (", 0, 1s));
    // A session bus without a service manager: the host stays where it is.
    EXPECT_TRUE(
        app.logShows("Scene host " + std::to_string(*host) + " has no memory-bounded cgroup of its own: ", 0, 30s));
    // Its descriptor 3 is the channel; the application's own files are not open in it.
    EXPECT_TRUE(fs::read_symlink("/proc/" + std::to_string(*host) + "/fd/3").string().starts_with("socket:"));
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(*host) + "/fd", error)) {
        const std::string target = fs::read_symlink(fd.path(), error).string();
        EXPECT_EQ(target.find(scene.session.vorlithData().string()), std::string::npos)
            << "the host holds " << target << " of the application's data";
    }

    EXPECT_EQ(app.quit(), 0);
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(*host)); }))
        << "the host ends with the application";
}

// What the application process takes: its resident memory and the CPU time it has used.
struct Usage {
    std::int64_t residentBytes = 0;
    double cpuSeconds = 0;
    std::chrono::steady_clock::time_point at;
};

Usage usageOf(pid_t pid) {
    Usage usage;
    std::istringstream statm(readFile("/proc/" + std::to_string(pid) + "/statm"));
    std::int64_t size = 0;
    statm >> size >> usage.residentBytes;
    usage.residentBytes *= sysconf(_SC_PAGESIZE);
    // User and system time, fields 14 and 15, in clock ticks.
    usage.cpuSeconds = static_cast<double>(statField(pid, 14) + statField(pid, 15)) / sysconf(_SC_CLK_TCK);
    usage.at = std::chrono::steady_clock::now();
    return usage;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What a hostile scene script writes in the log (through its console) as it turns hostile.
constexpr const char* kTurnsHostile = "the script turns hostile now";

// A scene script that behaves until its scene has played `after` seconds (from its first
// update where 0), then says so and runs `hostile` in that update; with `everyUpdate`, in
// every update after that one too.
std::string hostileScript(const std::string& hostile, double after = 3, bool everyUpdate = false) {
    return "let turned = false;\n"
           "export function update(value) {\n"
           "  if (!turned && engine.runtime >= " +
           std::to_string(after) + ") { turned = true; console.error('" + kTurnsHostile + "'); " +
           (everyUpdate ? "}\n  if (turned) {" : "") + " " + hostile +
           " }\n"
           "  return value;\n"
           "}\n";
}

// Promise jobs without end: the call that queued them never returns to the host, as the
// engine runs each job under a time limit started afresh, which no job here comes near. An
// asynchronous function that awaits without end, and a reaction that queues itself again.
constexpr const char* kEndlessAwait = "(async () => { for (;;) await 0; })();";
constexpr const char* kEndlessThen = "(function again() { Promise.resolve().then(again); })();";

// What the scene host says when its guard ends a script call the engine could not stop.
constexpr const char* kScriptRanOn = "a scene script ran on past its 50 ms of CPU and could not be stopped";
// Where the host's guard, not the application's watchdog (9 s for a frame), ends a script
// that runs on: its bound is a quarter second of CPU past the call's 50 ms, and a sanitized
// host on a busy machine is slow to get it.
constexpr double kSecondsForTheScriptGuard = 4;

// The line the application logs when the still shows in place of a run that was ended.
constexpr const char* kStillAfterAnEnd = "Scene \"Hosted\": Showing its still: live playback was stopped this time";

// The still of the scene on the first monitor, the host gone and reaped, and the application
// unmoved by it: its memory and CPU as they were while the scene played.
void expectTheStillWhileTheApplicationIsUnmoved(VorlithProcess& app, VirtualScreen& screen, const Usage& playing,
                                                std::size_t mark, const std::string& name);

// At the next start, with another scene on the second monitor, the hosted scene is held on
// its still as one whose run crashed, and the other one plays.
void expectHeldAtTheNextStartWhileAnotherPlays(HostedScene& scene, const std::string& name);

// Each row: a class of hostile scene, brought about in the host (by the test's signal, by
// the host itself on request once its scene plays, or by the scene's own script once it
// plays), or the application killed while the scene is on trial; and what the log then says.
struct Hostile {
    const char* name = "";
    // Sent to the host once its scene plays; 0 for none.
    int signal = 0;
    Environment environment = {};
    // What the log says when the watchdog ends the host; none where the application itself
    // is killed.
    const char* logged = nullptr;
    bool killTheApplication = false;
    // The scene's script that brings the fault about (see hostileScript); none for the
    // scene's own scripts.
    std::string script = {};
    // Where given, the most seconds from the fault to the still.
    double secondsToTheStill = 0;
};

class HostileSceneTest : public ::testing::TestWithParam<Hostile> {};

// The scene plays on the first monitor of two; the hostile thing happens; the still shows
// with its reason, the application's memory and CPU stay what they were, and Vorlith quits
// with 0. At the next start, with another scene on the second monitor, the hostile scene is
// held on its still as one whose run crashed, and the other one plays.
TEST_P(HostileSceneTest, TheSceneIsEndedShowsItsStillAndIsHeldAtTheNextStartWhileOthersPlay) {
    const Hostile& hostile = GetParam();
    HostedScene scene(2);
    VORLITH_REQUIRE_SESSION_SCREEN(scene.session);
    scene.populate(hostile.script);
    VirtualScreen& screen = *scene.session.screen();
    Environment environment = hostile.environment;
    environment["LANG"] = "en_US.UTF-8";
    {
        VorlithProcess app(scene.session, environment);
        VORLITH_START_HOSTED_SCENE(app, scene);
        const auto host = sceneHostOf(app.pid());
        ASSERT_TRUE(host);
        EXPECT_TRUE(eventually([&] { return screen.corner(0) != kHostedStill; }, 30s)) << "the scene's frames show";
        const Usage playing = usageOf(app.pid());

        // A fault the host brings about itself starts once its scene plays, and may come
        // before the test looks.
        const bool selfBrought = hostile.signal == 0 && !hostile.killTheApplication;
        const std::size_t mark = selfBrought ? 0 : app.logMark();
        // A script says when it turns hostile.
        if (!hostile.script.empty()) ASSERT_TRUE(app.logShows(kTurnsHostile, 0, 60s)) << app.log();
        const auto fault = std::chrono::steady_clock::now();
        if (hostile.killTheApplication) {
            // Killed while the scene is on trial, before it has played long enough to prove itself.
            const std::string record = readFile(scene.session.vorlithData() / "live-scenes.json");
            ASSERT_NE(record.find(std::string("\"trying\":[\"") + kHostedSceneID), std::string::npos) << record;
            app.signal(SIGKILL);
            EXPECT_EQ(app.waitForExit(), -1);
            EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(*host)); }))
                << "the host does not outlive the application";
        } else {
            if (hostile.signal != 0) kill(*host, hostile.signal);
            // The watchdog's bounds (9 s for a frame or a silence) and its look every quarter
            // second; a host eating memory on a loaded machine takes its time to reach its bound.
            EXPECT_TRUE(app.logShows(std::string("can't play live, ") + hostile.logged, mark, 60s)) << app.log();
            ::testing::Test::RecordProperty("SecondsToTheEnd", std::to_string(secondsSince(fault)));
            if (hostile.secondsToTheStill > 0) {
                EXPECT_TRUE(app.logShows(kStillAfterAnEnd, mark, 10s)) << app.log();
                const double seconds = secondsSince(fault);
                ::testing::Test::RecordProperty("SecondsToTheStill", std::to_string(seconds));
                EXPECT_LT(seconds, hostile.secondsToTheStill) << app.log();
            }
            expectTheStillWhileTheApplicationIsUnmoved(app, screen, playing, mark, hostile.name);
            ASSERT_TRUE(app.isRunning());

            const auto quitting = std::chrono::steady_clock::now();
            EXPECT_EQ(app.quit(), 0) << app.log();
            ::testing::Test::RecordProperty("SecondsToQuit", std::to_string(secondsSince(quitting)));
        }
    }
    expectHeldAtTheNextStartWhileAnotherPlays(scene, hostile.name);
}

void expectTheStillWhileTheApplicationIsUnmoved(VorlithProcess& app, VirtualScreen& screen, const Usage& playing,
                                                std::size_t mark, const std::string& name) {
    EXPECT_TRUE(app.logShows(kStillAfterAnEnd, mark, 10s));
    // Its still: the library's, or one taken from its own frames once it had played long
    // enough to prove itself.
    EXPECT_TRUE(eventually(
        [&] {
            const Rgb corner = screen.corner(0);
            return corner == kHostedStill || corner == GeneratedScene::backdrop;
        },
        10s))
        << "the scene's still is on screen; the corner shows " << std::hex << screen.corner(0);
    screen.screenshot("Hostile-" + name);
    EXPECT_TRUE(eventually([&] { return !sceneHostOf(app.pid()); }, 10s)) << "the host is gone and reaped";

    // What the host took never was the application's; the application draws a still.
    const Usage still = usageOf(app.pid());
    EXPECT_LT(still.residentBytes, playing.residentBytes + (std::int64_t{64} << 20))
        << "the application grew from " << (playing.residentBytes >> 20) << " MB to " << (still.residentBytes >> 20)
        << " MB";
    ::testing::Test::RecordProperty("ApplicationMegabytesPlaying", std::to_string(playing.residentBytes >> 20));
    ::testing::Test::RecordProperty("ApplicationMegabytesAfter", std::to_string(still.residentBytes >> 20));
    // Its CPU from the fault until the host was gone and its still showed: no core of the
    // application's burns while the host hangs or eats memory.
    const double share = (still.cpuSeconds - playing.cpuSeconds) /
                         std::max(1e-3, std::chrono::duration<double>(still.at - playing.at).count());
    EXPECT_LT(share, 0.5) << "the application used " << share << " of a core meanwhile";
    ::testing::Test::RecordProperty("ApplicationCoresMeanwhile", std::to_string(share));
}

void expectHeldAtTheNextStartWhileAnotherPlays(HostedScene& scene, const std::string& name) {
    VirtualScreen& screen = *scene.session.screen();
    scene.choose(kHostedSceneID, kOtherSceneID);
    VorlithProcess again(scene.session, {{"LANG", "en_US.UTF-8"}});
    EXPECT_TRUE(
        again.logShows("Scene \"Hosted\": Showing its still: live playback ended unexpectedly last time", 0, 60s))
        << again.log();
    ASSERT_TRUE(again.logShows(" plays live: ", 0, 90s)) << again.log();
    EXPECT_TRUE(eventually([&] { return screen.corner(1) == GeneratedScene::backdrop; }, 30s))
        << "the other scene plays on the second monitor; its corner shows " << std::hex << screen.corner(1);
    EXPECT_EQ(sceneHostsOf(again.pid()).size(), 1u) << "one scene host runs: the other scene's";
    screen.screenshot("HostileHeld-" + name);
    EXPECT_EQ(again.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, HostileSceneTest,
    ::testing::Values(Hostile{.name = "FrameThatNeverEnds",
                              .environment = {{"VORLITH_TEST_SCENE_HOST_FAULT", "stuck-frame"}},
                              .logged = "a frame took over "},
                      // As the driver's compile of a shader that eats memory: the host's memory grows
                      // without end.
                      Hostile{.name = "CompileThatEatsMemory",
                              .environment = {{"VORLITH_TEST_SCENE_HOST_FAULT", "eat-memory"},
                                              {"VORLITH_TEST_SCENE_HOST_MEMORY_MB", "1536"}},
                              .logged = "its scene host took "},
                      // Under AddressSanitizer the host's deadly-signal report can outlast the silence
                      // bound: either end shows.
                      Hostile{.name = "SceneThatCrashesTheHost",
                              .environment = {{"VORLITH_TEST_SCENE_HOST_FAULT", "crash"}},
                              .logged = "its scene host"},
                      Hostile{.name = "SegmentationFault", .signal = SIGSEGV, .logged = "its scene host"},
                      Hostile{.name = "Stopped", .signal = SIGSTOP, .logged = "its scene host stopped answering"},
                      Hostile{.name = "ApplicationKilled", .killTheApplication = true},
                      // Promise jobs run after the script's call returned, each under a time
                      // limit of the engine's started afresh: the call never ends. Before the
                      // host's guard, the application's watchdog ended the host as one whose
                      // frame took over 9 s (9.4 s from the fault), and a chain of reactions
                      // was stopped now by the engine (the scene played on), now by the
                      // watchdog; now the guard ends both within the call's budget and a
                      // quarter second of CPU.
                      Hostile{.name = "AwaitThatNeverYields",
                              .logged = kScriptRanOn,
                              .script = hostileScript(kEndlessAwait),
                              .secondsToTheStill = kSecondsForTheScriptGuard},
                      Hostile{.name = "ThenChainThatNeverEnds",
                              .logged = kScriptRanOn,
                              .script = hostileScript(kEndlessThen),
                              .secondsToTheStill = kSecondsForTheScriptGuard}),
    [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

// A scene that never shows a frame: its host is ended before the bound on a whole start,
// the application's memory and CPU stay as they were, and the scene is held at the next start.
struct FirstFrameThatNeverEnds {
    const char* name = "";
    Environment environment = {};
    // The scene's script; none for the scene's own.
    std::string script = {};
    // What the log says when the host is ended.
    const char* logged = "";
    // Where given, the most seconds from the fault to the end.
    double secondsToTheEnd = 0;
};

class FirstFrameThatNeverEndsTest : public ::testing::TestWithParam<FirstFrameThatNeverEnds> {};

TEST_P(FirstFrameThatNeverEndsTest, TheHostIsEndedBeforeAnyFrameShowsAndTheSceneIsHeldAtTheNextStart) {
    const FirstFrameThatNeverEnds& row = GetParam();
    HostedScene scene(2);
    VORLITH_REQUIRE_SESSION_SCREEN(scene.session);
    scene.populate(row.script);
    VirtualScreen& screen = *scene.session.screen();
    Environment environment = row.environment;
    environment["LANG"] = "en_US.UTF-8";
    {
        VorlithProcess app(scene.session, environment);
        ASSERT_TRUE(app.logShows("Live scenes ", 0, 60s)) << app.log();
        VORLITH_REQUIRE_LIVE_SCENES(app.log());
        ASSERT_TRUE(app.logShows(" plays in scene host process ", 0, 60s)) << app.log();
        const Usage playing = usageOf(app.pid());
        if (!row.script.empty()) ASSERT_TRUE(app.logShows(kTurnsHostile, 0, 60s)) << app.log();
        const auto fault = std::chrono::steady_clock::now();
        EXPECT_TRUE(app.logShows(std::string("can't play live, ") + row.logged, 0, 60s)) << app.log();
        const double seconds = secondsSince(fault);
        ::testing::Test::RecordProperty("SecondsToTheEnd", std::to_string(seconds));
        if (row.secondsToTheEnd > 0) EXPECT_LT(seconds, row.secondsToTheEnd) << app.log();
        EXPECT_EQ(app.log().find(" plays live: "), std::string::npos) << "the scene never showed a frame";
        expectTheStillWhileTheApplicationIsUnmoved(app, screen, playing, 0, row.name);
        const auto quitting = std::chrono::steady_clock::now();
        EXPECT_EQ(app.quit(), 0) << app.log();
        ::testing::Test::RecordProperty("SecondsToQuit", std::to_string(secondsSince(quitting)));
    }
    expectHeldAtTheNextStartWhileAnotherPlays(scene, row.name);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FirstFrameThatNeverEndsTest,
    ::testing::Values(
        // A draw that never ends from the first frame on: the watchdog ends the host within the
        // bound for a first frame, counted from the end of its load, not only the far longer
        // one for a start that never ends.
        FirstFrameThatNeverEnds{.name = "FirstDrawThatNeverEnds",
                                .environment = {{"VORLITH_TEST_SCENE_HOST_FAULT", "stuck-first-frame"}},
                                .logged = "its first frame took over 20 seconds to draw"},
        // A script whose very first update never returns: the host's guard ends it.
        FirstFrameThatNeverEnds{.name = "FirstUpdateThatNeverReturns",
                                .script = hostileScript(kEndlessAwait, 0),
                                .logged = kScriptRanOn,
                                .secondsToTheEnd = kSecondsForTheScriptGuard}),
    [](const ::testing::TestParamInfo<FirstFrameThatNeverEnds>& info) { return std::string(info.param.name); });

// A regular expression that would run for ages, in a scene script's update: the engine's
// matcher runs under the call's budget, which stops the call; the script's binding is
// dropped, the scene plays on in the same host, and Vorlith quits at once.
struct RunawayMatch {
    const char* name = "";
    std::string match;
};

class RunawayMatchTest : public ::testing::TestWithParam<RunawayMatch> {};

TEST_P(RunawayMatchTest, TheCallIsStoppedByItsBudgetTheScenePlaysOnAndVorlithQuitsAtOnce) {
    const RunawayMatch& row = GetParam();
    HostedScene scene;
    VORLITH_REQUIRE_SESSION_SCREEN(scene.session);
    scene.populate(hostileScript(row.match, 3, true));
    VirtualScreen& screen = *scene.session.screen();
    VorlithProcess app(scene.session, {{"LANG", "en_US.UTF-8"}});
    VORLITH_START_HOSTED_SCENE(app, scene);
    const auto host = sceneHostOf(app.pid());
    ASSERT_TRUE(host);
    ASSERT_TRUE(app.logShows(kTurnsHostile, 0, 60s)) << app.log();
    const auto fault = std::chrono::steady_clock::now();
    EXPECT_TRUE(app.logShows(": stopped: over 50 ms of CPU", 0, 30s)) << app.log();
    ::testing::Test::RecordProperty("SecondsToTheStop", std::to_string(secondsSince(fault)));
    EXPECT_TRUE(keepsMoving(screen, 0)) << "the scene's other layers play on";
    screen.screenshot(std::string("RunawayMatch-") + row.name);
    EXPECT_EQ(sceneHostOf(app.pid()), host) << "the same host plays it";
    EXPECT_EQ(app.log().find("can't play live"), std::string::npos) << app.log();

    // Its quit, and then its exit, where a sanitizer's look for leaks can take seconds more.
    const std::size_t mark = app.logMark();
    const auto quitting = std::chrono::steady_clock::now();
    app.signal(SIGTERM);
    EXPECT_TRUE(app.logShows("Vorlith stopped", mark, 10s)) << app.log();
    ::testing::Test::RecordProperty("SecondsToQuit", std::to_string(secondsSince(quitting)));
    EXPECT_EQ(app.waitForExit(), 0) << app.log();
    ::testing::Test::RecordProperty("SecondsToExit", std::to_string(secondsSince(quitting)));
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(*host)); }))
        << "the host ends with the application";
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, RunawayMatchTest,
    ::testing::Values(RunawayMatch{"AdjacentRepeatsOfOneLetter", "/a*a*a*a*a*a*c/.test('a'.repeat(4000));"},
                      RunawayMatch{"AlternativesAlikeUnderAFlag", "/(a|A)*b/i.test('a'.repeat(4000));"}),
    [](const ::testing::TestParamInfo<RunawayMatch>& info) { return std::string(info.param.name); });

// What a taken-over host tries first fails: writing in the person's home (where the kernel
// has Landlock; the host says whether it has), tracing the application and reading its memory.
// A monitor unplugged while a scene plays on the other: the displays are read again, and the
// scene's display keeps its one scene host, whose frames go on reaching the screen.
TEST(SceneHosts, AMonitorUnpluggedBesideAPlayingSceneLeavesTheSceneItsOneHost) {
    HostedScene scene(2);
    VORLITH_REQUIRE_SESSION_SCREEN(scene.session);
    scene.library.emplace(scene.session.vorlithData());
    GeneratedScene::addToLibrary(*scene.library, kHostedSceneID, "Hosted", kHostedStill);
    scene.library->addStill(blueID, "Blue", 0x0000FF);
    scene.choose(kHostedSceneID, blueID);
    VirtualScreen& screen = *scene.session.screen();
    VorlithProcess app(scene.session);
    VORLITH_START_HOSTED_SCENE(app, scene);
    const auto host = sceneHostOf(app.pid());
    ASSERT_TRUE(host);
    ASSERT_TRUE(eventually([&] { return screen.centre(1) == 0x0000FF; })) << "the still beside the scene";

    const std::size_t mark = app.log().size();
    screen.unplug(1);
    ASSERT_TRUE(eventually([&] { return app.log().find("Displays: ", mark) != std::string::npos; }, 60s))
        << app.log().substr(mark);
    EXPECT_EQ(sceneHostsOf(app.pid()), std::vector<pid_t>{*host});
    EXPECT_TRUE(eventually([&] { return keepsMoving(screen, 0); }, 60s)) << "the scene moves on";
    screen.screenshot("SceneAfterAnUnplug");
    EXPECT_EQ(app.log().find(" plays in scene host process ", mark), std::string::npos) << app.log().substr(mark);
    EXPECT_EQ(app.log().find("can't play live", mark), std::string::npos) << app.log().substr(mark);
    EXPECT_EQ(app.quit(), 0);
}

TEST(SceneHosts, AHostCanNeitherWriteInTheHomeNorTraceOrReadTheApplication) {
    HostedScene scene;
    VORLITH_REQUIRE_SESSION_SCREEN(scene.session);
    scene.populate();
    VorlithProcess app(scene.session, {{"VORLITH_TEST_SCENE_HOST_FAULT", "reach-out"}});
    VORLITH_START_HOSTED_SCENE(app, scene);
    const fs::path planted = scene.session.home() / "planted-by-a-scene";
    ASSERT_TRUE(app.logShows("Scene host test fault: writing " + planted.string() + ": ", 0, 60s)) << app.log();
    const std::string log = app.log();
    const bool landlock = log.find(", Landlock ABI ") != std::string::npos;
    if (landlock) {
        EXPECT_NE(log.find(planted.string() + ": Permission denied;"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(planted));
    } else {
        EXPECT_NE(log.find("no Landlock in this kernel"), std::string::npos) << log;
    }
    EXPECT_NE(log.find("tracing the application: Operation not permitted; reading its memory: Operation not permitted"),
              std::string::npos)
        << log;
    EXPECT_EQ(app.quit(), 0);
}

// The person's service manager on the session bus, as far as the application asks anything
// of it: it answers StartTransientUnit with a job, and keeps what it was asked.
class FakeServiceManager {
public:
    struct Scope {
        std::string unit;
        std::vector<std::uint32_t> pids;
        std::uint64_t memoryMax = 0;
        std::optional<std::uint64_t> swapMax;
    };

    explicit FakeServiceManager(testing::PrivateTestBus& bus) : service_(bus, "org.freedesktop.systemd1") {
        service_.addObject("/org/freedesktop/systemd1",
                           "<interface name='org.freedesktop.systemd1.Manager'>"
                           "<method name='StartTransientUnit'><arg type='s' direction='in'/>"
                           "<arg type='s' direction='in'/><arg type='a(sv)' direction='in'/>"
                           "<arg type='a(sa(sv))' direction='in'/><arg type='o' direction='out'/></method>"
                           "</interface>",
                           {}, {{"StartTransientUnit", [this](GVariant* parameters) {
                                     record(parameters);
                                     return g_variant_new("(o)", "/org/freedesktop/systemd1/job/1");
                                 }}});
    }

    std::vector<Scope> scopes() {
        std::lock_guard lock(mutex_);
        return scopes_;
    }

private:
    void record(GVariant* parameters) {
        Scope scope;
        const char* unit = nullptr;
        g_variant_get_child(parameters, 0, "&s", &unit);
        scope.unit = unit ? unit : "";
        GVariant* properties = g_variant_get_child_value(parameters, 2);
        GVariantIter iterator;
        g_variant_iter_init(&iterator, properties);
        const char* name = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_loop(&iterator, "(&sv)", &name, &value)) {
            const std::string_view property(name);
            if (property == "PIDs" && g_variant_is_of_type(value, G_VARIANT_TYPE("au"))) {
                gsize count = 0;
                const auto* pids =
                    static_cast<const std::uint32_t*>(g_variant_get_fixed_array(value, &count, sizeof(std::uint32_t)));
                scope.pids.assign(pids, pids + count);
            } else if (property == "MemoryMax" && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) {
                scope.memoryMax = g_variant_get_uint64(value);
            } else if (property == "MemorySwapMax" && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) {
                scope.swapMax = g_variant_get_uint64(value);
            }
        }
        g_variant_unref(properties);
        std::lock_guard lock(mutex_);
        scopes_.push_back(std::move(scope));
    }

    testing::FakeBusService service_;
    std::mutex mutex_;
    std::vector<Scope> scopes_;
};

TEST(SceneHosts, WhereTheSessionHasAServiceManagerEachHostRunsInAScopeWhoseMemoryIsBounded) {
    if (!testing::PrivateTestBus::isAvailable()) GTEST_SKIP() << "no dbus-daemon";
    HostedScene scene;
    VORLITH_REQUIRE_SESSION_SCREEN(scene.session);
    scene.populate();
    testing::PrivateTestBus bus;
    FakeServiceManager manager(bus);
    VorlithProcess app(scene.session,
                       {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"VORLITH_TEST_SCENE_HOST_MEMORY_MB", "2048"}});
    VORLITH_START_HOSTED_SCENE(app, scene);
    const auto host = sceneHostOf(app.pid());
    ASSERT_TRUE(host);
    const std::string unit = "app-vorlith-scenehost-" + std::to_string(*host) + ".scope";
    EXPECT_TRUE(
        app.logShows("Scene host " + std::to_string(*host) + " runs in " + unit + " with at most 2048 MB", 0, 30s))
        << app.log();
    const auto scopes = manager.scopes();
    ASSERT_EQ(scopes.size(), 1u);
    EXPECT_EQ(scopes[0].unit, unit);
    EXPECT_EQ(scopes[0].pids, std::vector<std::uint32_t>{static_cast<std::uint32_t>(*host)});
    EXPECT_EQ(scopes[0].memoryMax, std::uint64_t{2048} << 20);
    EXPECT_EQ(scopes[0].swapMax, std::uint64_t{0});
    EXPECT_EQ(app.quit(), 0);
}

TEST(SceneHosts, VorlithQuitsAtOnceWhileAHostIsStuckAndTheNextStartPlaysAnotherScene) {
    HostedScene scene;
    VORLITH_REQUIRE_SESSION_SCREEN(scene.session);
    scene.populate();
    VirtualScreen& screen = *scene.session.screen();
    pid_t stuck = 0;
    {
        VorlithProcess app(scene.session);
        VORLITH_START_HOSTED_SCENE(app, scene);
        const auto host = sceneHostOf(app.pid());
        ASSERT_TRUE(host);
        stuck = *host;
        kill(stuck, SIGSTOP);
        // A quit that waited for the stopped host would never end; the time it takes is the
        // benchmark's to measure, not a test's.
        const std::size_t mark = app.logMark();
        EXPECT_EQ(app.quit(), 0) << app.log();
        EXPECT_TRUE(app.logShows("Vorlith stopped", mark, 1s));
    }
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(stuck)); }))
        << "the stuck host does not outlive the application";

    scene.choose(kOtherSceneID);
    VorlithProcess again(scene.session);
    VORLITH_START_HOSTED_SCENE(again, scene);
    EXPECT_TRUE(eventually([&] { return screen.corner(0) == GeneratedScene::backdrop; }, 30s))
        << "the other scene's frames replace its still; the corner shows " << std::hex << screen.corner(0);
    screen.screenshot("NextStartPlaysAnotherScene");
    EXPECT_EQ(again.quit(), 0);
}

}  // namespace
}  // namespace vorlith::integration
