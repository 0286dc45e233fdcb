// What a live scene's shaders may cost, seen from outside: a shader over the translator's
// static bounds never reaches the driver (the scene says what it left out and why, in the
// application's log, and Vorlith stays answerable), and the device's pipeline cache is
// written under the person's cache folder, private, during a real run.
#include "harness/Eventually.h"
#include "harness/GeneratedScene.h"
#include "harness/ItemIDs.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "harness/VulkanDrivers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vorlith::integration {
// Named: the test files of this folder share translation units.
namespace scene_bounds {

namespace fs = std::filesystem;

constexpr std::uint32_t kStill = 0x2E7D32;

std::string liveScenesLine(const std::string& log) {
    for (const std::string start : {"Live scenes show their stills: ", "Live scenes draw on "}) {
        const auto at = log.find(start);
        if (at != std::string::npos) return log.substr(at, log.find('\n', at) - at);
    }
    return {};
}

// The start-up line about live scenes, empty when it never came.
std::string awaitLiveScenesLine(const VorlithProcess& app) {
    std::string line;
    (void)eventually([&] { return !(line = liveScenesLine(app.log())).empty(); }, 60s);
    return line;
}

// The generated scene, or with `button` the one whose every layer draws with the assets'
// image shader.
void chooseScene(UserSession& session, UserLibrary& library, bool button = false) {
    if (button)
        GeneratedScene::addButtonToLibrary(library, sceneID, "Live", kStill);
    else
        GeneratedScene::addToLibrary(library, sceneID, "Live", kStill);
    library.saveSettings(
        {{"playScenesLive", true}, {"displays", {{session.screen()->monitor(0).key, {{"wallpaperID", sceneID}}}}}});
}

// The button scene's layers draw with this (the assets' image shader): four private arrays
// of 65536 colours an invocation, which the driver's compiler once grew without end.
constexpr const char* hugeArrays = R"(uniform sampler2D g_Texture0;
varying vec2 v_TexCoord;
void main() {
  vec4 a[65536]; vec4 b[65536]; vec4 c[65536]; vec4 d[65536];
  int i = int(v_TexCoord.x * 65535.0);
  a[i] = texSample2D(g_Texture0, v_TexCoord); b[i] = a[i]; c[i] = b[i]; d[i] = c[i];
  gl_FragColor = d[i];
}
)";

TEST(SceneShaderBounds, AShaderOverItsBoundsIsLeftOutWithItsReasonAndVorlithStaysAnswerable) {
    UserSession session({.screen = {.monitors = 1, .monitorWidth = 640, .height = 480}});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    UserLibrary library(session.vorlithData());
    chooseScene(session, library, true);
    UserLibrary::writeText(GeneratedScene::installedAssets(library) / "shaders" / "genericimage2.frag", hugeArrays);

    VorlithProcess app(session, {{"LANG", "en_US.UTF-8"}});
    const std::string line = awaitLiveScenesLine(app);
    ASSERT_FALSE(line.empty()) << app.log();
    VORLITH_REQUIRE_LIVE_SCENES(line);
    // The scene host's words, in the application's log: what it left out, and why.
    EXPECT_TRUE(app.logShows(" leaves out 2 things: ", 0, 240s)) << app.log();
    EXPECT_TRUE(app.logShows("fragment shader: its local variables and arrays take too much memory: 4194", 0, 1s))
        << app.log();
    // Both its layers draw with the refused shader: nothing is left to draw, and the scene
    // shows its still with its reason; Vorlith answers and quits at once.
    EXPECT_TRUE(app.logShows("can't play live, nothing in it can be drawn", 0, 30s)) << app.log();
    EXPECT_TRUE(eventually([&] { return session.screen()->corner(0) == kStill; }, 30s))
        << "the still shows; the corner shows " << std::hex << session.screen()->corner(0);
    session.screen()->screenshot("SceneOverItsShaderBounds");
    EXPECT_EQ(app.quit(), 0);
}

TEST(PipelineCacheOnDisk, AfterARealRunThePipelineCacheIsAPrivateFileUnderTheCacheFolder) {
    UserSession session({.screen = {.monitors = 1, .monitorWidth = 640, .height = 480}});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    UserLibrary library(session.vorlithData());
    chooseScene(session, library);
    const fs::path folder = session.cacheHome() / "Vorlith";

    VorlithProcess app(session);
    const std::string line = awaitLiveScenesLine(app);
    ASSERT_FALSE(line.empty()) << app.log();
    VORLITH_REQUIRE_LIVE_SCENES(line);
    ASSERT_TRUE(app.logShows(" plays live: ", 0, 240s)) << app.log();

    // Written a moment after the scene's pipelines were made, while Vorlith runs on.
    std::optional<fs::path> file;
    ASSERT_TRUE(eventually(
        [&] {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(folder, error))
                if (entry.path().extension() == ".vkcache") file = entry.path();
            return file.has_value();
        },
        60s))
        << "no pipeline cache in " << folder;
    EXPECT_TRUE(app.isRunning());
    struct stat folderStatus {
    }, fileStatus{}, driverStatus{};
    ASSERT_EQ(::lstat(folder.c_str(), &folderStatus), 0);
    ASSERT_EQ(::lstat(file->c_str(), &fileStatus), 0);
    EXPECT_TRUE(S_ISDIR(folderStatus.st_mode));
    EXPECT_EQ(folderStatus.st_mode & 0777, 0700u);
    EXPECT_TRUE(S_ISREG(fileStatus.st_mode));
    EXPECT_EQ(fileStatus.st_mode & 0777, 0600u);
    EXPECT_EQ(fileStatus.st_uid, folderStatus.st_uid);
    EXPECT_GT(fileStatus.st_size, 48) << "our header and the driver's blob";
    // The driver's own shader cache lives beside it, in a folder of ours under the same rules.
    ASSERT_EQ(::lstat((folder / "driver").c_str(), &driverStatus), 0);
    EXPECT_TRUE(S_ISDIR(driverStatus.st_mode));
    EXPECT_EQ(driverStatus.st_mode & 0777, 0700u);
    for (const auto& entry : fs::directory_iterator(session.cacheHome()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("mesa_shader_cache"))
            << "a driver cache outside ours: " << entry.path();
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace scene_bounds
}  // namespace vorlith::integration
