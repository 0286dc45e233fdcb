// Live scenes in processes of their own, through the running application: each scene plays
// in a scene host the application started and bounded, and whatever the host then does (a
// crash, a stop, a frame that never ends, memory without end) the application's watchdog
// ends it, the scene shows its still and the log says why; the application quits at once
// whatever its hosts do, and the next start plays scenes again.
#include "harness/Eventually.h"
#include "harness/GeneratedScene.h"
#include "harness/Observations.h"
#include "harness/SceneHosts.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "harness/VulkanDrivers.h"

#include <gtest/gtest.h>

#include <linux/ioprio.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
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

// A session with the scene on the only monitor, and a second scene in the library.
struct HostedScene {
    UserSession session{{.screen = {.monitors = 1, .monitorWidth = 640, .height = 480}}};
    std::optional<UserLibrary> library;

    void populate() {
        library.emplace(session.vorlithData());
        GeneratedScene::addToLibrary(*library, kHostedSceneID, "Hosted", kHostedStill);
        GeneratedScene::addButtonToLibrary(*library, kOtherSceneID, "Other", kOtherStill);
        choose(kHostedSceneID);
    }
    void choose(const std::string& id) {
        library->saveSettings(
            {{"playScenesLive", true}, {"displays", {{session.screen()->monitor(0).key, {{"wallpaperID", id}}}}}});
    }
};

// Starts the application and waits until the scene plays in its host; fails where this
// machine has a Vulkan driver and scenes still cannot play live.
#define VORLITH_START_HOSTED_SCENE(app, scene)                                           \
    ASSERT_TRUE((app).logShows("Live scenes ", 0, 60s)) << (app).log();                  \
    VORLITH_REQUIRE_LIVE_SCENES((app).log());                                            \
    ASSERT_TRUE((app).logShows(" plays in scene host process ", 0, 60s)) << (app).log(); \
    ASSERT_TRUE((app).logShows(" plays live: ", 0, 60s)) << (app).log()

TEST(SceneHosts, TheSceneHostIsAChildOfTheApplicationUnderItsLimits) {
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
    // The driver is the host's; the application loads none.
    EXPECT_TRUE(hasGraphicsDriverMapped(*host));
    EXPECT_FALSE(hasGraphicsDriverMapped(app.pid()));
    // Lower CPU and I/O priority than the application's, and no way to gain privileges.
    EXPECT_EQ(statField(*host, 19), statField(app.pid(), 19) + 10) << "niceness";
    const long ioprio = syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, *host);
    EXPECT_EQ(IOPRIO_PRIO_CLASS(ioprio), IOPRIO_CLASS_BE);
    EXPECT_EQ(IOPRIO_PRIO_DATA(ioprio), 7);
    EXPECT_EQ(statusLine(*host, "NoNewPrivs"), "\t1");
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

// Each row: what goes wrong in the host, and what the log then says.
struct HostFault {
    const char* name;
    // Sent to the host once its scene plays; 0 for none.
    int signal;
    Environment environment;
    const char* logged;
};

class SceneHostFaultTest : public ::testing::TestWithParam<HostFault> {};

TEST_P(SceneHostFaultTest, TheWatchdogEndsTheHostAndTheSceneShowsItsStillWithWhy) {
    const HostFault& fault = GetParam();
    HostedScene scene;
    VORLITH_REQUIRE_SESSION_SCREEN(scene.session);
    scene.populate();
    VirtualScreen& screen = *scene.session.screen();
    Environment environment = fault.environment;
    environment["LANG"] = "en_US.UTF-8";
    VorlithProcess app(scene.session, environment);
    VORLITH_START_HOSTED_SCENE(app, scene);
    const auto host = sceneHostOf(app.pid());
    ASSERT_TRUE(host);
    EXPECT_TRUE(eventually([&] { return screen.corner(0) != kHostedStill; }, 30s)) << "the scene's frames show";

    // A fault the host brings about itself may come before the test looks.
    const std::size_t mark = fault.signal != 0 ? app.logMark() : 0;
    if (fault.signal != 0) kill(*host, fault.signal);
    // Within 10 s of the fault; a frame, within its own bound of 15 s.
    EXPECT_TRUE(app.logShows(std::string("can't play live, ") + fault.logged, mark, 20s)) << app.log();
    // What the scene's card says, in the log's words.
    EXPECT_TRUE(app.logShows("Scene \"Hosted\": Showing its still: live playback was stopped this time", mark, 10s));
    EXPECT_TRUE(eventually([&] { return screen.corner(0) == kHostedStill; }, 10s))
        << "the scene's still is on screen; the corner shows " << std::hex << screen.corner(0);
    screen.screenshot(std::string("HostEnded-") + fault.name);
    EXPECT_TRUE(eventually([&] { return !sceneHostOf(app.pid()); }, 10s)) << "the host is gone and reaped";
    EXPECT_TRUE(app.isRunning());

    EXPECT_EQ(app.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, SceneHostFaultTest,
                         ::testing::Values(HostFault{"Crash",
                                                     SIGSEGV,
                                                     {},
                                                     // Under AddressSanitizer the host's deadly-signal report can
                                                     // outlast the silence bound: either end shows.
                                                     "its scene host"},
                                           HostFault{"Stop", SIGSTOP, {}, "its scene host stopped answering"},
                                           HostFault{"FrameThatNeverEnds",
                                                     0,
                                                     {{"VORLITH_TEST_SCENE_HOST_FAULT", "stuck-frame"}},
                                                     "a frame took over 15 seconds to draw"},
                                           HostFault{"MemoryWithoutEnd",
                                                     0,
                                                     {{"VORLITH_TEST_SCENE_HOST_FAULT", "eat-memory"},
                                                      {"VORLITH_TEST_SCENE_HOST_MEMORY_MB", "1536"}},
                                                     "its scene host took "}),
                         [](const ::testing::TestParamInfo<HostFault>& info) { return std::string(info.param.name); });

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
