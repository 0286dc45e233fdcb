/*
 * Runs the application as a child process inside a test's Wayland session and judges it from
 * outside, by its log, its memory map and its exit status. The constructor starts the process and
 * the destructor stops it, so the object's lifetime bounds the run. The free functions prepare the
 * library: a first run learns the output ids from the log, and those ids then key the wallpaper
 * settings that a later run reads.
 */
#include "harness/WaylandVorlith.h"

#include "harness/Eventually.h"
#include "harness/ItemIDs.h"
#include "harness/LeakCheckAtExit.h"
#include "platform/image/ImageTestSupport.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

namespace vorlith::integration {
using namespace std::chrono_literals;

WaylandVorlith::WaylandVorlith(WaylandUserSession& session, std::string logName, Environment extra)
    : session_(session), logName_(std::move(logName)) {
    // Must come before the start: the application runs as the person and needs access to what the
    // test wrote.
    session.settle();
    // Set last, so it replaces any value the caller passed in `extra`.
    extra["VORLITH_DEBUG_LOG"] = "1";
    process_ = session.start({VORLITH_APP_EXECUTABLE}, logName_, extra);
}

WaylandVorlith::~WaylandVorlith() {
    process_->stop();
    if (::testing::Test::HasFailure()) std::cerr << "--- " << logName_ << " ---\n" << log() << "--- end ---\n";
}

bool WaylandVorlith::logShows(const std::string& text) const {
    return eventually([&] { return log().find(text) != std::string::npos; }, 60s);
}

bool WaylandVorlith::maps(const std::string& name) const {
    std::ifstream maps("/proc/" + std::to_string(process_->pid()) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    // If the process has gone, the file yields no text and the answer is false.
    return text.str().find(name) != std::string::npos;
}

int WaylandVorlith::quit() {
    process_->signal(SIGTERM);
    return exitStatusPastTheLeakCheck(process_->waitForExit(60s), log());
}

std::map<std::string, std::string> WaylandVorlith::displayIDs() const {
    std::map<std::string, std::string> ids;
    const std::string text = log();
    // For example, `"DP-1" 800x600 at 0,0, primary: ` followed by a 36-character uppercase id maps
    // DP-1 to that id; a name with a second hyphen does not match.
    static const std::regex entry("\"([A-Za-z]+-[0-9]+)\" [0-9x]+ at [0-9,-]+(, primary)?: ([0-9A-F-]{36})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it)
        ids[(*it)[1]] = (*it)[3];
    return ids;
}

void chooseRedAndBlue(WaylandUserSession& session, const std::map<std::string, std::string>& ids,
                      const std::string& first, const std::string& second) {
    UserLibrary library(session.vorlithData());
    library.addStill(redID, "Red", 0xFF0000);
    library.addStill(blueID, "Blue", 0x0000FF);
    // `at` throws for an output name missing from `ids`.
    library.saveSettings(
        {{"displays", {{ids.at(first), {{"wallpaperID", redID}}}, {ids.at(second), {{"wallpaperID", blueID}}}}}});
}

std::map<std::string, std::string> learnDisplayIDs(WaylandUserSession& session, std::size_t count) {
    WaylandVorlith app(session, "Vorlith-first.log");
    EXPECT_TRUE(app.logShows("Windowing: Wayland with layer-shell"));
    std::map<std::string, std::string> ids;
    // Each poll parses the whole log again, and the count must match exactly.
    eventually([&] { return (ids = app.displayIDs()).size() == count; }, 60s);
    EXPECT_EQ(app.quit(), 0);
    return ids;
}

void chooseLightsBesideBlue(UserLibrary& library, const std::string& moving, const std::string& still) {
    const auto folder = library.addItem(gifID, "Lights", "gif", "lights.gif");
    UserLibrary::writeBytes(
        folder / "lights.gif",
        platform::testing::makeGif(16, 16, {{0, 0, 16, 16, 1, 40}, {0, 0, 16, 16, 2, 40}, {0, 0, 16, 16, 3, 40}}));
    library.addStill(blueID, "Blue", 0x0000FF);
    library.saveSettings({{"displays", {{moving, {{"wallpaperID", gifID}}}, {still, {{"wallpaperID", blueID}}}}}});
}

}  // namespace vorlith::integration
