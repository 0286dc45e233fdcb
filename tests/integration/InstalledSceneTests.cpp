// The installed program, as a person's machine has it: put in a prefix of its own by
// `cmake --install`, started from elsewhere with a PATH that holds no compiler, it plays a
// live scene with nothing from the source tree or the build folder.
#include "harness/ChildProcess.h"
#include "harness/Eventually.h"
#include "harness/GeneratedScene.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "harness/VulkanDrivers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstalledSceneID = "5A1E0000-0000-4000-8000-000000000003";

std::string fileText(const fs::path& file) {
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Whether `path` lies in `folder` (both resolved as far as they exist).
bool isWithin(const fs::path& path, const fs::path& folder) {
    std::error_code ignored;
    const auto inside = fs::weakly_canonical(path, ignored).generic_string();
    const auto root = fs::weakly_canonical(folder, ignored).generic_string();
    return inside == root || inside.starts_with(root + "/");
}

// The files a process has mapped (its code, its modules, its data files) and has open.
std::vector<fs::path> filesInUse(pid_t pid) {
    std::vector<fs::path> files;
    std::istringstream maps(fileText("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos) files.emplace_back(line.substr(slash));
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const auto target = fs::read_symlink(entry.path(), error);
        if (!error && target.is_absolute()) files.push_back(target);
    }
    return files;
}

TEST(TheInstalledProgram, PlaysASceneWithNothingFromTheSourceTreeOrTheBuildFolder) {
    UserSession session({.screen = {.monitors = 1, .monitorWidth = 640, .height = 480}});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    const fs::path build = VORLITH_BUILD_DIR;
    const char* sourceVariable = std::getenv("VORLITH_TEST_SOURCE_DIR");
    const fs::path source = sourceVariable ? fs::path(sourceVariable) : fs::path(VORLITH_SOURCE_DIR);

    // Installed as `make install` does, into a prefix of the test's own.
    testing::TemporaryFolder installed;
    const fs::path prefix = installed / "prefix";
    {
        ChildProcess install({"cmake", "--install", build.string(), "--prefix", prefix.string()},
                             inheritedEnvironment(), installed / "install.log");
        ASSERT_EQ(install.waitForExit(std::chrono::minutes(5)), 0) << fileText(installed / "install.log");
    }
    const fs::path program = prefix / "bin" / "Vorlith";
    ASSERT_TRUE(fs::exists(program)) << fileText(installed / "install.log");
    ASSERT_FALSE(isWithin(fs::canonical(program), build));

    UserLibrary library(session.vorlithData());
    GeneratedScene::addToLibrary(library, kInstalledSceneID, "Live", 0x2E7D32);
    library.saveSettings(
        {{"playScenesLive", true}, {"displays", {{screen.monitor(0).key, {{"wallpaperID", kInstalledSceneID}}}}}});

    // Started from the person's home, with a PATH that holds nothing but an empty folder: no
    // compiler, no tool of the build. What the tests tell their own processes about the
    // source tree goes too.
    Environment environment = session.environment();
    const fs::path emptyBin = installed / "bin";
    fs::create_directories(emptyBin);
    environment["PATH"] = emptyBin.string();
    environment.erase("VORLITH_TEST_SOURCE_DIR");
    environment["VORLITH_DEBUG_LOG"] = "1";
    const fs::path logFile = session.home() / "Installed.log";
    ChildProcess app({"/usr/bin/env", "-C", session.home().string(), program.string()}, environment, logFile);
    ASSERT_TRUE(app.started());
    const auto log = [&] { return fileText(logFile); };

    ASSERT_TRUE(eventually([&] { return log().find("Live scenes ") != std::string::npos; }, 60s)) << log();
    VORLITH_REQUIRE_LIVE_SCENES(log());
    ASSERT_TRUE(eventually([&] { return log().find(" plays live: ") != std::string::npos; }, 60s)) << log();
    const auto region = [&] { return screen.region(0, 240, 640, 240); };
    const auto before = region();
    EXPECT_TRUE(eventually([&] { return region() != before; }, 10s)) << "the scene moves";
    screen.screenshot("InstalledProgramPlaysAScene");

    // What the test itself holds open (the test runner's own log, say) the program inherits;
    // that is no file it opened.
    const auto inherited = filesInUse(::getpid());
    std::vector<std::string> fromTheTrees;
    for (const auto& file : filesInUse(app.pid())) {
        if (std::find(inherited.begin(), inherited.end(), file) != inherited.end()) continue;
        if (isWithin(file, source) || isWithin(file, build)) fromTheTrees.push_back(file.string());
    }
    EXPECT_TRUE(fromTheTrees.empty()) << ::testing::PrintToString(fromTheTrees);
    const std::string said = log();
    EXPECT_EQ(said.find(build.string()), std::string::npos) << said;
    EXPECT_EQ(said.find(source.string() + "/"), std::string::npos) << said;

    // It ends when asked. Whether it ends cleanly, sanitizers and all, the tests of the built
    // program show; here only what the installed copy reads counts.
    app.signal(SIGTERM);
    EXPECT_NE(app.waitForExit(std::chrono::seconds(60)), -1) << log();
}

}  // namespace
}  // namespace vorlith::integration
