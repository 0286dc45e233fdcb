/*
 * Starts a KWin with virtual outputs for a test, on a private D-Bus session bus, and drives it
 * over that bus to take pictures and run scripts. The constructor taking options fills a folder,
 * starts the bus, then KWin, and sets running_ only once a Wayland client gets a reply; capture()
 * and runScript() give up at once while it is false. Both use the connection from sessionBus(),
 * which is opened on first use and released by the destructor. The constructor taking a folder
 * starts nothing and attaches to the bus and socket already lying there.
 */
#include "testing/HeadlessKWin.h"

#include "testing/SpawnWithOutput.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <png.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace vorlith::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* packagedKWin = "/usr/bin/kwin_wayland";

// The socket file can exist before the compositor serves it, so a full round trip is asked for: it
// succeeds only once requests are being handled.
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

// A connection of this object's own, not the shared one of g_bus_get_sync, which by default ends
// the process when its bus goes away. Null on failure, with the reason dropped.
GDBusConnection* connectTo(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

}  // namespace

std::optional<std::string> HeadlessKWin::unavailableReason() {
    // Reading is enough: the packaged file is only copied, and the copy is what runs.
    if (::access(packagedKWin, R_OK) != 0) return std::string("KWin (kwin-wayland) is not installed");
    for (const char* program : {"dbus-daemon", "setpriv"})
        if (!programOnPath(program)) return std::string(program) + " is not installed";
    if (::geteuid() == 0 && !::getpwnam(testUser))
        return std::string("the person's programs run as the unprivileged user ") + testUser +
               ", which does not exist (scripts/install-deps creates it)";
    return std::nullopt;
}

HeadlessKWin::HeadlessKWin(Options options) : options_(std::move(options)) {
    // This and the other early returns leave running_ false, which is how a caller learns that the
    // start failed.
    if (unavailableReason() || !makeFolder("vorlith-kwin")) return;
    const fs::path& here = folder();
    // A copy keeps the name KWin knows itself by, without the file capability.
    std::error_code error;
    // File capabilities live in an extended attribute, which is not part of the contents and mode
    // bits copied here.
    fs::copy_file(packagedKWin, here / "kwin_wayland", error);
    if (error) return;
    // Mode 0750. The owner becomes the person once giveToUser() has run below.
    fs::permissions(here / "kwin_wayland", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    for (const char* data : {".local/share/applications", ".local/state", ".config", ".cache"})
        fs::create_directories(here / data);
    for (const auto& [name, entry] : options_.menuEntries)
        std::ofstream(here / ".local/share/applications" / name) << entry;
    // The path written here has to agree with busAddress_, both below and in the joining
    // constructor.
    std::ofstream(here / "bus.conf") << busConfiguration(here / "run" / "bus");
    // Comes after the last file is written: the test may have made the tree as root, while the bus
    // and KWin read and write it as the person.
    giveToUser(here);

    // With --nofork the daemon stays the process that was spawned, so bus_ is the one the
    // destructor must signal.
    bus_ = spawnWithOutput(
        asUser({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (here / "bus.conf").string()}),
        HeadlessCompositor::environment(), here / "bus.log", 0644);
    if (bus_ <= 0) return;
    busAddress_ = "unix:path=" + (here / "run" / "bus").string();
    // KWin is handed the bus address at its start, so the bus gets up to 20 seconds to make its
    // socket first.
    const auto busDeadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(here / "run" / "bus") && std::chrono::steady_clock::now() < busDeadline)
        std::this_thread::sleep_for(20ms);

    auto compositorEnvironment = environment();
    // The variable names the socket KWin is about to make itself; only its clients should see it.
    compositorEnvironment.erase("WAYLAND_DISPLAY");
    // OpenGL on the software rasteriser: the screenshot interface needs it.
    compositorEnvironment["KWIN_COMPOSE"] = "O2";
    // capture() calls the screenshot interface from the test process, which is no installed
    // program with a menu entry granting it access.
    compositorEnvironment["KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"] = "1";
    if (options_.trustEveryone) compositorEnvironment["KWIN_WAYLAND_NO_PERMISSION_CHECKS"] = "1";
    // With the default options this asks for two outputs of 640 by 480, a layout 1280 wide in
    // which Virtual-1 starts at x = 640.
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
    // One deadline covers both waits: if the socket takes 12 seconds, Xwayland has 18 left.
    // running_ speaks only for the Wayland side, so x11Display() may still be empty afterwards.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(socket()) && answers(socket())) {
            running_ = true;
            break;
        }
        // A KWin that has already ended stops the wait here instead of using up the 30 seconds.
        if (!compositorRuns()) return;
        std::this_thread::sleep_for(50ms);
    }
    // Xwayland comes up beside it.
    while (running_ && options_.xwayland && !x11Display() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
}

// bus_ keeps its -1, so the destructor leaves the bus to the process that started it. Apart from
// xwayland, options() gives the defaults here, not what that process chose.
HeadlessKWin::HeadlessKWin(const fs::path& folder) {
    joinFolder(folder);
    // runCurrentTestAsPerson() passes on environment(), which holds DISPLAY only where the parent
    // found an Xwayland.
    options_.xwayland = std::getenv("DISPLAY") != nullptr;
    busAddress_ = "unix:path=" + (folder / "run" / "bus").string();
    running_ = answers(socket());
}

fs::path HeadlessKWin::joinedFolder() {
    const char* folder = std::getenv(joinVariable);
    return folder ? fs::path(folder) : fs::path();
}

HeadlessKWin::~HeadlessKWin() {
    // The order matters: first the test's own connection goes, then KWin, and last the bus, so
    // that KWin does not lose its session bus while it is still shutting down.
    if (sessionBus_) g_object_unref(sessionBus_);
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
        // DISPLAY alone might belong to the desktop the test was started from; only together with
        // the join variable is it the parent's Xwayland.
        if (!joinedFolder().empty() && display) return std::string(display);
        return std::nullopt;
    }
    // KWin's child Xwayland, started with the display's name first.
    std::error_code ignored;
    // Searched anew on each call, which lets the constructor poll with it. Entries that are not
    // processes, or whose process has just ended, yield no usable stat text and are skipped.
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string stat = readTextFile(entry.path() / "stat");
        // The name in parentheses may itself hold spaces or parentheses, so the fields are counted
        // from the last one. From "812 (Xwayland) S 790 ..." the state is S and the parent 790.
        const auto nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos || stat.find("(Xwayland)") == std::string::npos) continue;
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        // Leaves out the Xwayland of any other compositor on the machine.
        if (parent != compositorPid()) continue;
        std::istringstream arguments(readTextFile(entry.path() / "cmdline"));
        std::string argument;
        // The arguments in cmdline are separated by zero bytes; the display is the first that
        // starts with a colon, such as ":1".
        while (std::getline(arguments, argument, '\0'))
            if (argument.starts_with(":")) return argument;
    }
    return std::nullopt;
}

std::map<std::string, std::string> HeadlessKWin::environment() const {
    auto environment = HeadlessCompositor::environment();
    if (options_.xwayland)
        if (const auto display = x11Display()) environment["DISPLAY"] = *display;
    // These are the folders the constructor made; the menu entries lie under the first, where KWin
    // looks for applications.
    environment["XDG_DATA_HOME"] = (folder() / ".local/share").string();
    environment["XDG_CONFIG_HOME"] = (folder() / ".config").string();
    environment["XDG_CACHE_HOME"] = (folder() / ".cache").string();
    environment["XDG_STATE_HOME"] = (folder() / ".local/state").string();
    if (!busAddress_.empty()) environment["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
    return environment;
}

GDBusConnection* HeadlessKWin::sessionBus() const {
    // The lock keeps two threads from both opening a connection. A failed attempt leaves the
    // pointer null, so the next call tries again. Callers borrow the result and must not unref it.
    std::lock_guard lock(sessionBusMutex_);
    if (!sessionBus_ && !busAddress_.empty()) sessionBus_ = connectTo(busAddress_);
    return sessionBus_;
}

std::optional<std::uint32_t> KWinPicture::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height)) return std::nullopt;
    // Rows are stride bytes apart, which may be more than width * 4. With a stride of 2560, point
    // (3, 2) lies at 2 * 2560 + 3 * 4 = 5132; bytes 10 20 30 FF there give 0x302010.
    const std::size_t offset = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
    return (std::uint32_t{pixels[offset + 2]} << 16) | (std::uint32_t{pixels[offset + 1]} << 8) | pixels[offset];
}

std::optional<KWinPicture> HeadlessKWin::capture(const std::string& output, std::chrono::milliseconds limit) const {
    if (!running_) return std::nullopt;
    GDBusConnection* bus = sessionBus();
    if (!bus) return std::nullopt;
    int ends[2];
    // Close-on-exec keeps programs started meanwhile from inheriting the write end, which would
    // hold the pipe open and delay its end.
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    GUnixFDList* passed = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
    // The "h" value is an index into the descriptor list, not a descriptor: 0 means its first
    // entry. CaptureScreen takes the output's name in front.
    GVariant* parameters = output.empty() ? g_variant_new("(a{sv}h)", &options, 0)
                                          : g_variant_new("(sa{sv}h)", output.c_str(), &options, 0);
    // KWin writes the picture once it answered: the answer is awaited beside the reading.
    GVariant* results = nullptr;
    // A pipe holds far less than a picture (640 by 480 is already 1,228,800 bytes), so something
    // must read while KWin writes. The thread alone sets results, which is looked at only after
    // the join.
    std::thread call([&] {
        results = g_dbus_connection_call_with_unix_fd_list_sync(
            bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
            output.empty() ? "CaptureWorkspace" : "CaptureScreen", parameters, G_VARIANT_TYPE("(a{sv})"),
            G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit.count()), passed, nullptr, nullptr, nullptr);
        // Gives up this process's hold on the write end. Without that the reader would never see
        // the end of the pipe, neither after a full picture nor after a refused call.
        g_object_unref(passed);
    });
    // KWin closes its end once written; one that never does is not waited for past the limit.
    KWinPicture picture;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::uint8_t buffer[65536];
    while (true) {
        // Worked out anew each round, so the limit bounds the reading as a whole and not each
        // chunk.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{ends[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Zero means the time is up. A closed write end also wakes poll, and the read then returns
        // 0.
        if (ready <= 0) break;
        const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        picture.pixels.insert(picture.pixels.end(), buffer, buffer + got);
    }
    // Must precede every return from here on, since the thread uses this function's locals. The
    // call has the same limit as its timeout, so the join is bounded too.
    call.join();
    ::close(ends[0]);
    if (!results) return std::nullopt;
    GVariant* values = g_variant_get_child_value(results, 0);
    guint32 format = 0;
    // A missing key or one of another type leaves the target at zero, which the checks below turn
    // down.
    g_variant_lookup(values, "width", "u", &picture.width);
    g_variant_lookup(values, "height", "u", &picture.height);
    g_variant_lookup(values, "stride", "u", &picture.stride);
    g_variant_lookup(values, "format", "u", &format);
    g_variant_unref(values);
    g_variant_unref(results);
    // QImage's 32-bit formats (RGB32, ARGB32 and its premultiplied form) lie in memory as
    // blue, green, red, alpha on this machine.
    constexpr guint32 rgb32 = 4, argb32 = 5, argb32Premultiplied = 6;
    if (format != rgb32 && format != argb32 && format != argb32Premultiplied) return std::nullopt;
    // Also catches a picture cut short by the limit. A stride of 2560 and 480 rows need 1,228,800
    // bytes; at() relies on this when it indexes pixels. The product is taken in size_t so that it
    // cannot wrap at 32 bits.
    if (picture.width == 0 || picture.height == 0 || picture.stride < picture.width * 4 ||
        picture.pixels.size() < std::size_t{picture.stride} * picture.height)
        return std::nullopt;
    return picture;
}

bool HeadlessKWin::screenshot(const fs::path& file, const std::string& output) const {
    auto picture = capture(output);
    if (!picture) return false;
    // What the screen shows is opaque, whatever alpha KWin's picture carries.
    for (std::size_t at = 3; at < picture->pixels.size(); at += 4) picture->pixels[at] = 0xFF;
    png_image image{};
    // libpng refuses an image whose version is not set.
    image.version = PNG_IMAGE_VERSION;
    image.width = picture->width;
    image.height = picture->height;
    // The same byte order at() reads, so the pixels need no shuffling.
    image.format = PNG_FORMAT_BGRA;
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    return png_image_write_to_file(&image, file.c_str(), 0, picture->pixels.data(),
                                   static_cast<png_int_32>(picture->stride), nullptr) != 0;
}

bool HeadlessKWin::runScript(const std::string& source) const {
    if (!running_) return false;
    // The clock count gives each script a path of its own; the file stays, because KWin may read
    // it after this method has returned.
    const fs::path script =
        folder() / ("script-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".js");
    // The temporary stream closes at the end of the statement, so the text is on disk before KWin
    // hears of it.
    std::ofstream(script) << source;
    giveToUser(script);
    GDBusConnection* bus = sessionBus();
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
        // True means that KWin answered the start call, not that the script has finished or
        // succeeded.
        ran = started != nullptr;
        if (started) g_variant_unref(started);
    }
    return ran;
}

}  // namespace vorlith::testing
