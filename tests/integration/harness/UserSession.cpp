/*
 * Starts the servers of a private desktop session and builds the environment that leads programs
 * to them and to nothing of the machine's own session. The constructor makes the folders, then the
 * optional screen, system bus and sound server, then the session bus, and the window manager last.
 * Each daemon gets its environment from environment(), which reads the members set so far, so this
 * order decides what a daemon can see. run() and output() start further programs with the same
 * environment.
 */
#include "harness/UserSession.h"

#include "harness/Eventually.h"
#include "testing/FakeBusServices.h"
#include "testing/PulseAudioServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vorlith::integration {
namespace fs = std::filesystem;

namespace {

// Reads the first line a child writes to `fd`, waiting at most `limit`.
std::string firstLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Waits in slices of 200 ms so that the deadline is checked even while the child stays silent;
    // the line may also arrive in several pieces.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd pending{fd, POLLIN, 0};
        if (::poll(&pending, 1, 200) <= 0) continue;
        char buffer[256];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) break;
        line.append(buffer, static_cast<std::size_t>(count));
    }
    // Text without a newline counts as no line, so a child that died halfway gives an empty string
    // and not a cut address.
    const auto end = line.find('\n');
    return end == std::string::npos ? std::string() : line.substr(0, end);
}

// A window manager that follows EWMH announces itself by setting this property on the root window
// to the id of a window of its own.
bool hasWindowManager(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data) == Success &&
                       count == 1;
    if (data) XFree(data);
    return found;
}

}  // namespace

UserSession::UserSession() : UserSession(Options{}) {}

UserSession::UserSession(Options options) : options_(options) {
    for (const fs::path& folder : {dataHome(), configHome(), cacheHome(), stateHome(), runtimeDir()})
        fs::create_directories(folder);
    // The XDG rules ask for a runtime folder that only its owner can enter, whatever the umask
    // gave it.
    fs::permissions(runtimeDir(), fs::perms::owner_all, fs::perm_options::replace);
    // These servers come before the session bus: the daemon hands its own environment on to the
    // services it starts, so their addresses must be known by then.
    if (options.screenShown && VirtualScreen::isInstalled()) screen_ = std::make_unique<VirtualScreen>(options.screen);
    if (options.systemBus && testing::PrivateTestBus::isAvailable())
        systemBus_ = std::make_unique<testing::PrivateTestBus>();
    if (options.sound && testing::PulseAudioServer::isInstalled()) {
        sound_ = std::make_unique<testing::PulseAudioServer>();
        sound_->start();
    }

    // The session bus starts the services it activates (dconf's, for one) in the session.
    int fds[2];
    if (::pipe(fds) == 0) {
        sessionBusDaemon_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--print-address=" + std::to_string(fds[1])},
            environment(), home() / "session-bus.log");
        ::close(fds[1]);
        // The write end is closed in this process first, so a daemon that exits early ends the
        // read before the 10 seconds are up. The address then stays empty and environment() leaves
        // it out.
        sessionBus_ = firstLine(fds[0], 10s);
        ::close(fds[0]);
    }

    if (options.windowManager && screen_ && screen_->isRunning()) {
        windowManager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"},
                                                        environment(), home() / "window-manager.log");
        eventually([&] { return hasWindowManager(screen_->display()); }, 20s);
    }
}

UserSession::~UserSession() {
    // Left to member order, the bus daemon would outlive the sound server and the system bus. Here
    // both clients of the screen end while everything they were started with still runs.
    windowManager_.reset();
    sessionBusDaemon_.reset();
}

Environment UserSession::environment() const {
    Environment environment = inheritedEnvironment();
    // Drops what would lead a program to the real session or change its language; LC_ALL, for one,
    // would win over the LANG set below. XDG_DATA_DIRS and XDG_CONFIG_DIRS stay, since they name
    // the shared folders of installed software.
    for (auto entry = environment.begin(); entry != environment.end();) {
        const std::string& name = entry->first;
        const bool foreign = name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "HOME" || name == "LANGUAGE" ||
                             name == "LC_ALL" || name == "SESSION_MANAGER" || name.starts_with("DBUS_") ||
                             (name.starts_with("XDG_") && name != "XDG_DATA_DIRS" && name != "XDG_CONFIG_DIRS") ||
                             name.starts_with("PULSE_") || name.starts_with("GSETTINGS_") ||
                             name.starts_with("XSCREENSAVER_");
        entry = foreign ? environment.erase(entry) : std::next(entry);
    }
    environment["HOME"] = home().string();
    environment["XDG_DATA_HOME"] = dataHome().string();
    environment["XDG_CONFIG_HOME"] = configHome().string();
    environment["XDG_CACHE_HOME"] = cacheHome().string();
    environment["XDG_STATE_HOME"] = stateHome().string();
    environment["XDG_RUNTIME_DIR"] = runtimeDir().string();
    environment["LANG"] = "C.UTF-8";
    environment["NO_AT_BRIDGE"] = "1";
    // Scene hosts run at the application's priority here: the tests share the machine with
    // other tests, and a host that gave way to them all might not load within its bound.
    environment["VORLITH_TEST_SCENE_HOST_NICENESS"] = "0";
    environment["GDK_BACKEND"] = "x11";
    if (screen_ && screen_->isRunning()) environment["DISPLAY"] = screen_->name();
    if (!sessionBus_.empty()) environment["DBUS_SESSION_BUS_ADDRESS"] = sessionBus_;
    // Without a bus of the test's own, none: never the machine's.
    environment["DBUS_SYSTEM_BUS_ADDRESS"] =
        systemBus_ ? systemBus_->address() : "unix:path=" + (runtimeDir() / "no-system-bus").string();
    // A client without PULSE_SERVER would look for the machine's sound server by itself, so a
    // session without sound names a socket that nothing here creates.
    if (sound_) {
        environment["PULSE_SERVER"] = sound_->address();
    } else {
        environment["PULSE_SERVER"] = "unix:" + (runtimeDir() / "no-sound-server").string();
    }
    // Applied last, so a variable set by the test wins over every value above, even HOME.
    for (const auto& [name, value] : variables_) environment[name] = value;
    return environment;
}

int UserSession::run(const std::vector<std::string>& arguments, const fs::path& output) const {
    ChildProcess child(arguments, environment(), output);
    return child.waitForExit(60s);
}

std::string UserSession::output(const std::vector<std::string>& arguments) const {
    const fs::path file = home() / "command-output.txt";
    // Removes the text of the call before, so a command that cannot start is not credited with it.
    // All calls share this one file, so they must not overlap.
    std::error_code ignored;
    fs::remove(file, ignored);
    run(arguments, file);
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

}  // namespace vorlith::integration
