#pragma once

// A headless KWin for the benchmarks that start programs under it, as the person's session
// would: KWin on its virtual back end with outputs of one size side by side (Virtual-0,
// Virtual-1, …), drawing through OpenGL on the software rasteriser so that its screenshot
// interface works, on a session bus of its own, with menu entries in the person's data
// folder before it starts (KWin shows its restricted protocols to the programs whose entries
// ask for them). The tests' HeadlessKWin does the same but is built on GoogleTest, which the
// benchmarks do not link; this one shares the compositors' common helper with it.

#include "testing/HeadlessCompositor.h"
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
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorlith::bench {

// What KWin showed at one moment: 32-bit pixels, blue, green, red, alpha in memory.
struct KWinPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    std::vector<std::uint8_t> pixels;

    // The colour at a layout point as 0xRRGGBB; none outside the picture.
    std::optional<std::uint32_t> at(int x, int y) const {
        if (x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height)) return std::nullopt;
        const std::size_t offset = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
        return (std::uint32_t{pixels[offset + 2]} << 16) | (std::uint32_t{pixels[offset + 1]} << 8) | pixels[offset];
    }
};

class KWinSession final : public testing::HeadlessCompositor {
public:
    struct Options {
        int outputCount = 2;
        OutputMode outputSize = {640, 480};
        // Menu entries by file name.
        std::map<std::string, std::string> menuEntries;
    };

    static constexpr const char* packagedKWin = "/usr/bin/kwin_wayland";

    // Why no KWin can be started here; none when one can.
    static std::optional<std::string> unavailableReason() {
        if (::access(packagedKWin, R_OK) != 0) return std::string("KWin (kwin-wayland) is not installed");
        for (const char* program : {"dbus-daemon", "setpriv"})
            if (!testing::programOnPath(program)) return std::string(program) + " is not installed";
        if (::geteuid() == 0 && !::getpwnam(testUser))
            return std::string("the person's programs run as the unprivileged user ") + testUser +
                   ", which does not exist (scripts/install-deps creates it)";
        return std::nullopt;
    }

    explicit KWinSession(Options options) : options_(std::move(options)) {
        namespace fs = std::filesystem;
        using namespace std::chrono_literals;
        if (unavailableReason() || !makeFolder("vorlith-kwin-bench")) return;
        const fs::path& here = folder();
        // The packaged binary carries a file capability a container may refuse to run; a copy
        // keeps the name KWin knows itself by, without it.
        std::error_code error;
        fs::copy_file(packagedKWin, here / "kwin_wayland", error);
        if (error) return;
        fs::permissions(here / "kwin_wayland", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                        fs::perm_options::replace);
        for (const char* data : {".local/share/applications", ".local/state", ".config", ".cache"})
            fs::create_directories(here / data);
        for (const auto& [name, entry] : options_.menuEntries)
            std::ofstream(here / ".local/share/applications" / name) << entry;
        std::ofstream(here / "bus.conf") << busConfiguration(here / "run" / "bus");
        giveToUser(here);

        bus_ = testing::spawnWithOutput(
            asUser({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (here / "bus.conf").string()}),
            HeadlessCompositor::environment(), here / "bus.log", 0644);
        if (bus_ <= 0) return;
        busAddress_ = "unix:path=" + (here / "run" / "bus").string();
        const auto busDeadline = std::chrono::steady_clock::now() + 20s;
        while (!fs::exists(here / "run" / "bus") && std::chrono::steady_clock::now() < busDeadline)
            std::this_thread::sleep_for(20ms);

        auto compositorEnvironment = environment();
        compositorEnvironment.erase("WAYLAND_DISPLAY");
        compositorEnvironment["KWIN_COMPOSE"] = "O2";
        compositorEnvironment["KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"] = "1";
        const std::vector<std::string> command = {(here / "kwin_wayland").string(),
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
    }

    ~KWinSession() override {
        if (screenshotBus_) g_object_unref(screenshotBus_);
        stopCompositor();
        if (bus_ > 0) {
            ::kill(bus_, SIGTERM);
            testing::waitForProcess(bus_, std::chrono::seconds(10));
        }
    }

    const Options& options() const { return options_; }
    const std::string& busAddress() const { return busAddress_; }
    static std::string outputName(std::size_t index) { return "Virtual-" + std::to_string(index); }

    // With the session bus and the person's folders besides.
    std::map<std::string, std::string> environment() const override {
        auto environment = HeadlessCompositor::environment();
        environment["XDG_DATA_HOME"] = (folder() / ".local/share").string();
        environment["XDG_CONFIG_HOME"] = (folder() / ".config").string();
        environment["XDG_CACHE_HOME"] = (folder() / ".cache").string();
        environment["XDG_STATE_HOME"] = (folder() / ".local/state").string();
        if (!busAddress_.empty()) environment["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
        return environment;
    }

    // The whole layout through KWin's screenshot interface on the session bus; none when KWin
    // would not give it within `limit`.
    std::optional<KWinPicture> capture(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        if (!running_) return std::nullopt;
        if (!screenshotBus_) screenshotBus_ = connectTo(busAddress_);
        if (!screenshotBus_) return std::nullopt;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
        GUnixFDList* passed = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
        GVariant* parameters = g_variant_new("(a{sv}h)", &options, 0);
        // KWin writes the picture once it has answered: the answer is awaited beside the reading.
        GVariant* results = nullptr;
        std::thread call([&] {
            results = g_dbus_connection_call_with_unix_fd_list_sync(
                screenshotBus_, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
                "CaptureWorkspace", parameters, G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
                static_cast<gint>(limit.count()), passed, nullptr, nullptr, nullptr);
            g_object_unref(passed);
        });
        // KWin closes its end once written; one that never does is not waited for past the limit.
        KWinPicture picture;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::uint8_t buffer[65536];
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd readable{ends[0], POLLIN, 0};
            const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
            if (got == 0) break;
            if (got < 0) {
                if (errno == EINTR) continue;
                break;
            }
            picture.pixels.insert(picture.pixels.end(), buffer, buffer + got);
        }
        call.join();
        ::close(ends[0]);
        if (!results) return std::nullopt;
        GVariant* values = g_variant_get_child_value(results, 0);
        guint32 format = 0;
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
        if (picture.width == 0 || picture.height == 0 || picture.stride < picture.width * 4 ||
            picture.pixels.size() < std::size_t{picture.stride} * picture.height)
            return std::nullopt;
        return picture;
    }

    // A PNG of the whole layout, for looking at a start that went wrong.
    bool screenshot(const std::filesystem::path& file, const std::string& = {}) const override {
        auto picture = capture();
        if (!picture) return false;
        for (std::size_t at = 3; at < picture->pixels.size(); at += 4) picture->pixels[at] = 0xFF;
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = picture->width;
        image.height = picture->height;
        image.format = PNG_FORMAT_BGRA;
        return png_image_write_to_file(&image, file.c_str(), 0, picture->pixels.data(),
                                       static_cast<png_int_32>(picture->stride), nullptr) != 0;
    }

private:
    static bool answers(const std::filesystem::path& socket) {
        wl_display* display = wl_display_connect(socket.c_str());
        if (!display) return false;
        const bool answered = wl_display_roundtrip(display) >= 0;
        wl_display_disconnect(display);
        return answered;
    }

    // A session bus any user may connect to, so that the benchmark, as root, may call the
    // person's compositor; its socket lies in the person's runtime folder, closed to others.
    static std::string busConfiguration(const std::filesystem::path& socket) {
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

    static GDBusConnection* connectTo(const std::string& address) {
        return g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

    Options options_;
    pid_t bus_ = -1;
    std::string busAddress_;
    // One connection for every picture: a connection's setup is not what a picture costs.
    mutable GDBusConnection* screenshotBus_ = nullptr;
};

}  // namespace vorlith::bench
