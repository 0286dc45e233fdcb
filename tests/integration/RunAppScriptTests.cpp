// `make run` on a machine without a display: scripts/run-app starts a virtual one, says
// which and how to stop the application, and takes it down again afterwards.
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace vorlith {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

TEST(RunAppScript, WithoutADisplayTheApplicationRunsOnAVirtualOneThatTheScriptNamesAndStops) {
    const char* sourceDir = std::getenv("VORLITH_TEST_SOURCE_DIR");
    ASSERT_NE(sourceDir, nullptr);
    if (std::system("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "no Xvfb";
    testing::TemporaryFolder folder;
    const fs::path seen = folder / "display.txt";
    const fs::path messages = folder / "messages.txt";
    // In place of the application: a program that notes the display it was given.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY '" + std::string(sourceDir) +
                                "/scripts/run-app' /bin/sh -c 'echo \"$DISPLAY\" > \"" + seen.string() + "\"' 2> '" +
                                messages.string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << readText(messages);

    std::string display = readText(seen);
    while (!display.empty() && display.back() == '\n') display.pop_back();
    ASSERT_TRUE(std::regex_match(display, std::regex(":[0-9]+"))) << display;
    const std::string said = readText(messages);
    EXPECT_NE(said.find("virtual display: Xvfb on " + display), std::string::npos) << said;
    EXPECT_NE(said.find("Ctrl-C"), std::string::npos) << said;
    EXPECT_NE(said.find("kill "), std::string::npos) << said;

    // The virtual display went with the application, before the script ended: its socket is gone.
    const fs::path socket = "/tmp/.X11-unix/X" + display.substr(1);
    EXPECT_FALSE(fs::exists(socket)) << "Xvfb on " << display << " is still running";
}

}  // namespace
}  // namespace vorlith
