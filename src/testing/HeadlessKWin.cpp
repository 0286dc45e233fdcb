#include "testing/HeadlessKWin.h"

#include "testing/SpawnWithOutput.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <png.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace vorlith::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* packagedKWin = "/usr/bin/kwin_wayland";
// Names the folder of the KWin a child of the test joins.
constexpr const char* joinVariable = "VORLITH_TEST_KWIN_FOLDER";

bool answers(const fs::path& socket) {
    wl_display* display = wl_display_connect(socket.c_str());
    if (!display) return false;
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_display_disconnect(display);
    return answered;
}

// A session bus that lets any user connect, so that the test, as root, may call the person's
// compositor; its socket lies in the person's runtime folder, which no one else may enter.
std::string busConfiguration(const fs::path& socket) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
           socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

GDBusConnection* connectTo(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

}  // namespace

std::optional<std::string> HeadlessKWin::unavailableReason() {
    if (::access(packagedKWin, R_OK) != 0) return std::string("KWin (kwin-wayland) is not installed");
    for (const char* program : {"dbus-daemon", "setpriv"})
        if (!programOnPath(program)) return std::string(program) + " is not installed";
    if (::geteuid() == 0 && !::getpwnam(testUser))
        return std::string("the person's programs run as the unprivileged user ") + testUser +
               ", which does not exist (scripts/install-deps creates it)";
    return std::nullopt;
}

HeadlessKWin::HeadlessKWin(Options options) : options_(std::move(options)) {
    if (unavailableReason() || !makeFolder("vorlith-kwin")) return;
    const fs::path& here = folder();
    // A copy keeps the name KWin knows itself by, without the file capability.
    std::error_code error;
    fs::copy_file(packagedKWin, here / "kwin_wayland", error);
    if (error) return;
    fs::permissions(here / "kwin_wayland", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    for (const char* data : {".local/share/applications", ".config", ".cache"}) fs::create_directories(here / data);
    for (const auto& [name, entry] : options_.menuEntries)
        std::ofstream(here / ".local/share/applications" / name) << entry;
    std::ofstream(here / "bus.conf") << busConfiguration(here / "run" / "bus");
    giveToUser(here);

    bus_ = spawnWithOutput(
        asUser({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (here / "bus.conf").string()}),
        HeadlessCompositor::environment(), here / "bus.log", 0644);
    if (bus_ <= 0) return;
    busAddress_ = "unix:path=" + (here / "run" / "bus").string();
    const auto busDeadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(here / "run" / "bus") && std::chrono::steady_clock::now() < busDeadline)
        std::this_thread::sleep_for(20ms);

    auto compositorEnvironment = environment();
    compositorEnvironment.erase("WAYLAND_DISPLAY");
    // OpenGL on the software rasteriser: the screenshot interface needs it.
    compositorEnvironment["KWIN_COMPOSE"] = "O2";
    compositorEnvironment["KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"] = "1";
    if (options_.trustEveryone) compositorEnvironment["KWIN_WAYLAND_NO_PERMISSION_CHECKS"] = "1";
    std::vector<std::string> command = {(here / "kwin_wayland").string(),
                                        "--virtual",
                                        "--output-count",
                                        std::to_string(options_.outputCount),
                                        "--width",
                                        std::to_string(options_.outputSize.width),
                                        "--height",
                                        std::to_string(options_.outputSize.height),
                                        "--socket",
                                        socketName_,
                                        "--no-lockscreen"};
    if (options_.xwayland) command.push_back("--xwayland");
    if (!startCompositor(command, compositorEnvironment, "kwin.log")) return;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(socket()) && answers(socket())) {
            running_ = true;
            break;
        }
        if (!compositorRuns()) return;
        std::this_thread::sleep_for(50ms);
    }
    // Xwayland comes up beside it.
    while (running_ && options_.xwayland && !x11Display() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
}

HeadlessKWin::HeadlessKWin(const fs::path& folder) {
    joinFolder(folder);
    options_.xwayland = std::getenv("DISPLAY") != nullptr;
    busAddress_ = "unix:path=" + (folder / "run" / "bus").string();
    running_ = answers(socket());
}

fs::path HeadlessKWin::joinedFolder() {
    const char* folder = std::getenv(joinVariable);
    return folder ? fs::path(folder) : fs::path();
}

int HeadlessKWin::runCurrentTestAsPerson() const {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    auto environment = this->environment();
    for (const char* kept : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "WAYLAND_DEBUG"})
        if (const char* value = std::getenv(kept)) environment[kept] = value;
    environment[joinVariable] = folder().string();
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const fs::path log = folder() / "as-person.log";
    std::error_code ignored;
    fs::remove(log, ignored);
    const pid_t pid = spawnWithOutput(asUser({self.string(), filter}), environment, log, 0644);
    const int status = pid > 0 ? waitForProcess(pid, 300s) : -1;
    std::cout << readTextFile(log);
    return status;
}

HeadlessKWin::~HeadlessKWin() {
    stopCompositor();
    if (bus_ > 0) {
        ::kill(bus_, SIGTERM);
        waitForProcess(bus_, 10s);
    }
}

std::optional<std::string> HeadlessKWin::x11Display() const {
    // Joined from a child: the display the parent found.
    if (compositorPid() <= 0) {
        const char* display = std::getenv("DISPLAY");
        if (!joinedFolder().empty() && display) return std::string(display);
        return std::nullopt;
    }
    // KWin's child Xwayland, started with the display's name first.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string stat = readTextFile(entry.path() / "stat");
        const auto nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos || stat.find("(Xwayland)") == std::string::npos) continue;
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent != compositorPid()) continue;
        std::istringstream arguments(readTextFile(entry.path() / "cmdline"));
        std::string argument;
        while (std::getline(arguments, argument, '\0'))
            if (argument.starts_with(":")) return argument;
    }
    return std::nullopt;
}

std::map<std::string, std::string> HeadlessKWin::environment() const {
    auto environment = HeadlessCompositor::environment();
    if (options_.xwayland)
        if (const auto display = x11Display()) environment["DISPLAY"] = *display;
    environment["XDG_DATA_HOME"] = (folder() / ".local/share").string();
    environment["XDG_CONFIG_HOME"] = (folder() / ".config").string();
    environment["XDG_CACHE_HOME"] = (folder() / ".cache").string();
    if (!busAddress_.empty()) environment["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
    return environment;
}

bool HeadlessKWin::screenshot(const fs::path& file, const std::string& output) const {
    if (!running_) return false;
    GDBusConnection* bus = connectTo(busAddress_);
    if (!bus) return false;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        g_object_unref(bus);
        return false;
    }
    GUnixFDList* passed = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
    GVariant* parameters = output.empty() ? g_variant_new("(a{sv}h)", &options, 0)
                                          : g_variant_new("(sa{sv}h)", output.c_str(), &options, 0);
    // KWin writes the picture once it answered: the answer is awaited beside the reading.
    GVariant* results = nullptr;
    std::thread call([&] {
        results = g_dbus_connection_call_with_unix_fd_list_sync(
            bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
            output.empty() ? "CaptureWorkspace" : "CaptureScreen", parameters, G_VARIANT_TYPE("(a{sv})"),
            G_DBUS_CALL_FLAGS_NONE, 30000, passed, nullptr, nullptr, nullptr);
        g_object_unref(passed);
    });
    std::vector<std::uint8_t> pixels;
    std::uint8_t buffer[65536];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        pixels.insert(pixels.end(), buffer, buffer + got);
    }
    call.join();
    ::close(ends[0]);
    g_object_unref(bus);
    if (!results) return false;
    GVariant* values = g_variant_get_child_value(results, 0);
    guint32 width = 0, height = 0, stride = 0, format = 0;
    g_variant_lookup(values, "width", "u", &width);
    g_variant_lookup(values, "height", "u", &height);
    g_variant_lookup(values, "stride", "u", &stride);
    g_variant_lookup(values, "format", "u", &format);
    g_variant_unref(values);
    g_variant_unref(results);
    // QImage's 32-bit formats (RGB32, ARGB32 and its premultiplied form) lie in memory as
    // blue, green, red, alpha on this machine.
    constexpr guint32 rgb32 = 4, argb32 = 5, argb32Premultiplied = 6;
    if (format != rgb32 && format != argb32 && format != argb32Premultiplied) return false;
    if (width == 0 || height == 0 || stride < width * 4 || pixels.size() < std::size_t{stride} * height) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    for (std::size_t at = 3; at < pixels.size(); at += 4) pixels[at] = 0xFF;
    return png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), static_cast<png_int_32>(stride), nullptr) !=
           0;
}

bool HeadlessKWin::runScript(const std::string& source) const {
    if (!running_) return false;
    const fs::path script =
        folder() / ("script-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".js");
    std::ofstream(script) << source;
    giveToUser(script);
    GDBusConnection* bus = connectTo(busAddress_);
    if (!bus) return false;
    GVariant* loaded = g_dbus_connection_call_sync(
        bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript", g_variant_new("(s)", script.c_str()),
        G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    bool ran = false;
    if (loaded) {
        gint32 id = -1;
        g_variant_get(loaded, "(i)", &id);
        g_variant_unref(loaded);
        // Runs what was loaded and has not run yet. KWin reads the file in the background
        // before it runs it: the script stays loaded, never run again.
        GVariant* started =
            id >= 0 ? g_dbus_connection_call_sync(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "start",
                                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr)
                    : nullptr;
        ran = started != nullptr;
        if (started) g_variant_unref(started);
    }
    g_object_unref(bus);
    return ran;
}

}  // namespace vorlith::testing
