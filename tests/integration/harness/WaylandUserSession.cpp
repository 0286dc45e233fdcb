/*
 * Runs a desktop session for a test on a headless compositor, sway or KWin, and lets the test
 * start programs in it and look at the result. Each constructor creates its compositor and then
 * calls startSession(), which prepares the home folders and obtains the session bus address.
 * environment() builds on that address, and start() launches programs with it as the session's
 * user. What is on screen is judged from screenshot files: screenshot() remembers the last one
 * that succeeded and pixel() reads from it. Window queries go through sway's tree, so under KWin
 * they come back empty.
 */
#include "harness/WaylandUserSession.h"

#include "harness/Eventually.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <sstream>

namespace vorlith::integration {
namespace fs = std::filesystem;

namespace {

// A file that does not exist yet reads as an empty string, which lets callers poll for output
// before it is written.
std::string readAll(const fs::path& file) {
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The channels are compared as signed numbers, one at a time: 0x102030 and 0x162030 differ by 6 in
// red and match, while 0x172030 differs by 7 and does not.
bool near(std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16}) {
        const int difference = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (difference > 6 || difference < -6) return false;
    }
    return true;
}

// Walks sway's tree (get_tree) through every node and floating node.
void eachWindow(const nlohmann::json& node, const std::function<void(const nlohmann::json&)>& visit) {
    // Outputs, workspaces and plain containers lack these fields, so only real windows reach
    // `visit`; the walk still descends through all of them.
    if (node.contains("pid") && (node.contains("app_id") || node.contains("window_properties"))) visit(node);
    for (const char* children : {"nodes", "floating_nodes"})
        if (node.contains(children))
            for (const auto& child : node[children]) eachWindow(child, visit);
}

std::string windowName(const nlohmann::json& node) {
    // An X11 window under sway has a null app_id, hence the check for a string before falling back
    // to its window class.
    if (node.contains("app_id") && node["app_id"].is_string()) return node["app_id"].get<std::string>();
    if (node.contains("window_properties") && node["window_properties"].contains("class"))
        return node["window_properties"]["class"].get<std::string>();
    return {};
}

}  // namespace

std::optional<std::string> WaylandUserSession::unavailableReason() const {
    // The compositor's actual type decides which requirements are asked about, since both kinds
    // sit behind the same pointer.
    auto reason = dynamic_cast<const testing::HeadlessKWin*>(compositor_.get())
                      ? testing::HeadlessKWin::unavailableReason()
                      : testing::HeadlessSway::unavailableReason();
    if (reason) return reason;
    // The person must be able to run the build's programs.
    if (compositor_->isRunning() && compositor_->run({"test", "-x", VORLITH_APP_EXECUTABLE}) != 0)
        return std::string("the test user cannot run ") + VORLITH_APP_EXECUTABLE + " (a folder above it is closed)";
    return std::nullopt;
}

WaylandUserSession::WaylandUserSession(testing::HeadlessSway::Options options)
    : compositor_(std::make_unique<testing::HeadlessSway>(std::move(options))) {
    startSession();
}

WaylandUserSession::WaylandUserSession(testing::HeadlessKWin::Options options)
    : compositor_(std::make_unique<testing::HeadlessKWin>(std::move(options))) {
    startSession();
}

void WaylandUserSession::startSession() {
    // Without a compositor nothing is set up, and the bus address stays empty.
    if (!compositor_->isRunning()) return;
    for (const char* folder : {".local/share", ".config", ".cache", ".local/state", "screenshots"})
        fs::create_directories(home() / folder);
    // The session's bus as a desktop's, that also lets the test in when it runs as root: it
    // plays the panel's services and hosts on it. Only the bus's owner may connect otherwise.
    const fs::path busConfig = home() / "session-bus.conf";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the bus daemon below reads it.
    std::ofstream(busConfig) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="default"><allow user="root"/></policy>
</busconfig>
)";
    settle();
    // KWin brings the session's bus: it is on it from its start.
    if (auto* kwin = this->kwin()) {
        sessionBusAddress_ = kwin->busAddress();
        return;
    }
    const fs::path address = home() / "session-bus.address";
    // The daemon prints its address to standard output, which goes to the file `address`. It stays
    // in the foreground so that it remains the child process held here and can be stopped through
    // it.
    sessionBus_ =
        std::make_unique<ChildProcess>(compositor_->asUser({"dbus-daemon", "--config-file=" + busConfig.string(),
                                                            "--nofork", "--nopidfile", "--print-address=1"}),
                                       environment(), address);
    eventually([&] {
        const std::string text = readAll(address);
        const auto start = text.find("unix:");
        const auto end = text.find('\n', start);
        // The newline is required so that a half-written line is not taken for the address:
        // "unix:path=/tmp/bus" counts only once its line has ended. If it never does,
        // sessionBusAddress_ stays empty and environment() leaves the variable out.
        if (start == std::string::npos || end == std::string::npos) return false;
        sessionBusAddress_ = text.substr(start, end - start);
        return true;
    });
}

// The bus is stopped here, in the destructor's body, so that it ends while the compositor still
// exists; members are destroyed only afterwards.
WaylandUserSession::~WaylandUserSession() { sessionBus_.reset(); }

Environment WaylandUserSession::environment() const {
    Environment environment;
    // Later assignments win: the few inherited variables come first, then the compositor's, then
    // the session's own. Inherited names outside these prefixes are dropped, so the developer's
    // own desktop settings do not reach the programs.
    for (const auto& [name, value] : inheritedEnvironment())
        if (name.starts_with("ASAN_") || name.starts_with("LSAN_") || name.starts_with("UBSAN_") ||
            name.starts_with("VORLITH_TEST"))
            environment[name] = value;
    for (const auto& [name, value] : compositor_->environment()) environment[name] = value;
    environment["XDG_DATA_HOME"] = (home() / ".local/share").string();
    // Scene hosts run at the application's priority here: the tests share the machine with
    // other tests, and a host that gave way to them all might not load within its bound.
    environment["VORLITH_TEST_SCENE_HOST_NICENESS"] = "0";
    environment["XDG_CONFIG_HOME"] = (home() / ".config").string();
    environment["XDG_CACHE_HOME"] = (home() / ".cache").string();
    environment["XDG_STATE_HOME"] = (home() / ".local/state").string();
    environment["XDG_SESSION_TYPE"] = "wayland";
    environment["NO_AT_BRIDGE"] = "1";
    if (!sessionBusAddress_.empty()) environment["DBUS_SESSION_BUS_ADDRESS"] = sessionBusAddress_;
    // This and the sound server's address name sockets in the session's home that nothing here
    // creates, which keeps programs off the machine's own system bus and sound server.
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (home() / "no-system-bus").string();
    environment["PULSE_SERVER"] = "unix:" + (home() / "no-sound-server").string();
    return environment;
}

std::unique_ptr<ChildProcess> WaylandUserSession::start(const std::vector<std::string>& arguments,
                                                        const std::string& logName, const Environment& extra) const {
    Environment environment = this->environment();
    // `extra` is applied last, so a test can replace any variable of the session.
    for (const auto& [name, value] : extra) environment[name] = value;
    return std::make_unique<ChildProcess>(compositor_->asUser(arguments), environment, home() / logName);
}

std::string WaylandUserSession::read(const std::string& name) const { return readAll(home() / name); }

fs::path WaylandUserSession::screenshot(const std::string& label) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "-" + test->name() : "shot";
    // Parameterized tests have slashes in their names, which would be taken for folders:
    // "All/Suite" and "Draws/0" become "All-Suite-Draws-0".
    for (char& c : name)
        if (c == '/') c = '-';
    const fs::path file = fs::path(VORLITH_SCREENSHOT_DIR) / (name + "-" + label + ".png");
    // The path is returned even when the capture fails, but lastShot_ then keeps the previous
    // picture, and pixel() goes on reading that one.
    if (compositor_->screenshot(file)) lastShot_ = file;
    return file;
}

std::optional<std::uint32_t> WaylandUserSession::pixel(int x, int y) const {
    return lastShot_.empty() ? std::nullopt : testing::pngPixel(lastShot_, x, y);
}

bool WaylandUserSession::shows(int x, int y, std::uint32_t colour, std::chrono::milliseconds limit) {
    return eventually(
        [&] {
            // Each attempt takes a new picture, under the same name, because pixel() only sees the
            // last one taken.
            screenshot("waiting");
            const auto shown = pixel(x, y);
            return shown && near(*shown, colour);
        },
        limit);
}

std::string WaylandUserSession::focusedWindow() const {
    const auto* sway = dynamic_cast<const testing::HeadlessSway*>(compositor_.get());
    const auto tree = sway ? sway->message({"-t", "get_tree"}) : std::nullopt;
    if (!tree) return {};
    std::string focused;
    // Parsing is told not to throw: malformed output gives a discarded value, which contains no
    // fields, so no window is visited. The same holds for the two lists below.
    eachWindow(nlohmann::json::parse(*tree, nullptr, false), [&](const nlohmann::json& node) {
        if (node.value("focused", false)) focused = windowName(node);
    });
    return focused;
}

std::vector<std::string> WaylandUserSession::windows() const {
    const auto* sway = dynamic_cast<const testing::HeadlessSway*>(compositor_.get());
    const auto tree = sway ? sway->message({"-t", "get_tree"}) : std::nullopt;
    std::vector<std::string> names;
    if (!tree) return names;
    // A window without a name still adds an empty entry, so the list's size is the number of
    // windows.
    eachWindow(nlohmann::json::parse(*tree, nullptr, false),
               [&](const nlohmann::json& node) { names.push_back(windowName(node)); });
    return names;
}

std::vector<std::string> WaylandUserSession::windowTitles() const {
    const auto* sway = dynamic_cast<const testing::HeadlessSway*>(compositor_.get());
    const auto tree = sway ? sway->message({"-t", "get_tree"}) : std::nullopt;
    std::vector<std::string> titles;
    if (!tree) return titles;
    eachWindow(nlohmann::json::parse(*tree, nullptr, false), [&](const nlohmann::json& node) {
        // Unlike windows(), this skips a window whose title is null, so the two lists can differ
        // in length and must not be matched by index.
        if (node.contains("name") && node["name"].is_string()) titles.push_back(node["name"].get<std::string>());
    });
    return titles;
}

}  // namespace vorlith::integration
