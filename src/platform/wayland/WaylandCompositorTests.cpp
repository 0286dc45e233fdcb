// Our Wayland client against a real compositor: headless sway with two outputs.
#include "platform/wayland/CompositorOffer.h"
#include "platform/wayland/WaylandMonitorSource.h"
#include "testing/HeadlessSway.h"
#include "testing/ScopedEnvironment.h"
#include "testing/SpawnWithOutput.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <wayland-client.h>

#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

#include <chrono>
#include <functional>
#include <set>
#include <string_view>

namespace vorlith::platform {
namespace {
using namespace std::chrono_literals;

#define VORLITH_REQUIRE_SWAY()                                                                 \
    do {                                                                                       \
        if (auto reason = testing::HeadlessSway::unavailableReason()) GTEST_SKIP() << *reason; \
    } while (false)

std::vector<MonitorInfo> monitorsOf(const testing::HeadlessSway& sway, const std::filesystem::path& drmRoot) {
    testing::ScopedEnvironment display("WAYLAND_DISPLAY", sway.socket().c_str());
    WaylandMonitorSource source(drmRoot);
    return source.monitors();
}

TEST(WaylandCompositor, SwayOffersLayerShellAndItsWindowList) {
    VORLITH_REQUIRE_SWAY();
    testing::HeadlessSway sway;
    ASSERT_TRUE(sway.isRunning());
    const auto offer = probeCompositor(sway.socket().c_str());
    ASSERT_TRUE(offer);
    EXPECT_TRUE(offer->hasLayerShell());
    EXPECT_TRUE(offer->hasForeignToplevels());
    EXPECT_TRUE(offer->offers("zxdg_output_manager_v1"));
    EXPECT_FALSE(probeCompositor((sway.folder() / "run" / "wayland-9").c_str()));
}

TEST(WaylandCompositor, OutputsComeWithNamesPlacesSizesAndLastingIds) {
    VORLITH_REQUIRE_SWAY();
    testing::TemporaryFolder noDrm;
    std::vector<MonitorInfo> first;
    {
        testing::HeadlessSway sway(testing::HeadlessSway::Options{{{640, 400}, {480, 320}}});
        ASSERT_TRUE(sway.isRunning());
        first = monitorsOf(sway, noDrm.path());
    }
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].name, "HEADLESS-1");
    EXPECT_TRUE(first[0].isPrimary);
    EXPECT_EQ(first[0].bounds, (PixelRect{0, 0, 640, 400}));
    EXPECT_EQ(first[0].scale, 1);
    EXPECT_EQ(first[1].name, "HEADLESS-2");
    EXPECT_FALSE(first[1].isPrimary);
    EXPECT_EQ(first[1].bounds, (PixelRect{640, 0, 480, 320}));
    // Headless outputs have no EDID: their ids come from what names them, and differ.
    EXPECT_FALSE(first[0].edid);
    ASSERT_TRUE(first[0].stableID && first[1].stableID);
    EXPECT_NE(*first[0].stableID, *first[1].stableID);

    // A new start of the compositor: the same outputs keep their ids.
    testing::HeadlessSway again(testing::HeadlessSway::Options{{{640, 400}, {480, 320}}});
    ASSERT_TRUE(again.isRunning());
    const auto second = monitorsOf(again, noDrm.path());
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].stableID, first[0].stableID);
    EXPECT_EQ(second[1].stableID, first[1].stableID);
}

// A client that lists the compositor's windows on its connection's default queue, as the
// application's window list does on GDK's connection, and binds the outputs, as GDK does.
// wlroots tells a listed window's handle of every output bound on the connection that the
// window is on, the moment it is bound, and when the window leaves it: events on this queue
// that name the outputs whatever else shares the connection binds.
class WindowListingClient {
public:
    explicit WindowListingClient(const std::filesystem::path& socket) : display(wl_display_connect(socket.c_str())) {
        if (!display) return;
        registry_ = wl_display_get_registry(display);
        wl_registry_add_listener(registry_, &registryListener, this);
        wl_display_roundtrip(display);
    }
    ~WindowListingClient() {
        // What is left, as GDK reads until the end: what others let go of on the connection
        // may wait for it.
        if (!display) return;
        wl_display_roundtrip(display);
        for (auto* window : windows_) zwlr_foreign_toplevel_handle_v1_destroy(window);
        for (auto* output : outputs_) {
            if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
                wl_output_release(output);
            else
                wl_output_destroy(output);
        }
        if (manager_) zwlr_foreign_toplevel_manager_v1_destroy(manager_);
        wl_registry_destroy(registry_);
        wl_display_disconnect(display);
    }
    WindowListingClient(const WindowListingClient&) = delete;
    WindowListingClient& operator=(const WindowListingClient&) = delete;

    // Reads and dispatches the default queue until `done` holds; false when it does not
    // within `limit` or the connection fails.
    bool readUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            while (wl_display_prepare_read(display) != 0)
                if (wl_display_dispatch_pending(display) < 0) return false;
            wl_display_flush(display);
            pollfd polled{wl_display_get_fd(display), POLLIN, 0};
            if (::poll(&polled, 1, 100) > 0) {
                if (wl_display_read_events(display) < 0) return false;
            } else {
                wl_display_cancel_read(display);
            }
            if (wl_display_dispatch_pending(display) < 0) return false;
        }
        return true;
    }
    // What the compositor said until now, handed to this queue's listeners.
    bool catchUp() { return wl_display_roundtrip(display) >= 0; }

    bool lists(std::string_view appID) const { return listed_.find(std::string(appID)) != listed_.end(); }

    wl_display* display = nullptr;
    // Events that named an output as a window entered or left it: one of this client's own,
    // one another bound on the connection, or one released while the event waited on this
    // queue, which libwayland hands over as none and (1.21) never frees.
    int ownOutputsNamed = 0;
    int othersOutputsNamed = 0;
    int releasedOutputsNamed = 0;

private:
    static void announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version) {
        auto* self = static_cast<WindowListingClient*>(data);
        const std::string_view offered(interface);
        if (offered == wl_output_interface.name) {
            auto* output = static_cast<wl_output*>(
                wl_registry_bind(registry, name, &wl_output_interface, std::min<std::uint32_t>(version, 3)));
            wl_output_add_listener(output, &outputListener, self);
            self->outputs_.insert(output);
        } else if (offered == zwlr_foreign_toplevel_manager_v1_interface.name && !self->manager_) {
            self->manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
                registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
            zwlr_foreign_toplevel_manager_v1_add_listener(self->manager_, &managerListener, self);
        }
    }
    static void withdrawn(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registryListener{announced, withdrawn};

    static void geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                         const char*, const char*, std::int32_t) {}
    static void mode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
    static void outputDone(void*, wl_output*) {}
    static void scale(void*, wl_output*, std::int32_t) {}
    static void text(void*, wl_output*, const char*) {}
    static constexpr wl_output_listener outputListener{geometry, mode, outputDone, scale, text, text};

    static void toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* window) {
        auto* self = static_cast<WindowListingClient*>(data);
        self->windows_.push_back(window);
        zwlr_foreign_toplevel_handle_v1_add_listener(window, &windowListener, self);
    }
    static void finished(void*, zwlr_foreign_toplevel_manager_v1*) {}
    static constexpr zwlr_foreign_toplevel_manager_v1_listener managerListener{toplevel, finished};

    static void title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void appID(void* data, zwlr_foreign_toplevel_handle_v1*, const char* id) {
        if (id) static_cast<WindowListingClient*>(data)->listed_.insert(id);
    }
    static void outputNamed(void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output) {
        auto* self = static_cast<WindowListingClient*>(data);
        if (!output)
            ++self->releasedOutputsNamed;
        else if (self->outputs_.contains(output))
            ++self->ownOutputsNamed;
        else
            ++self->othersOutputsNamed;
    }
    static void state(void*, zwlr_foreign_toplevel_handle_v1*, wl_array*) {}
    static void done(void*, zwlr_foreign_toplevel_handle_v1*) {}
    static void closed(void*, zwlr_foreign_toplevel_handle_v1*) {}
    static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
    static constexpr zwlr_foreign_toplevel_handle_v1_listener windowListener{title, appID, outputNamed, outputNamed,
                                                                             state, done,  closed,      parent};

    wl_registry* registry_ = nullptr;
    zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
    std::set<wl_output*> outputs_;
    std::vector<zwlr_foreign_toplevel_handle_v1*> windows_;
    std::set<std::string> listed_;
};

// An ordinary native window of the person's, closed with the object.
struct PersonWindow {
    PersonWindow(const testing::HeadlessSway& sway, const std::string& appID) {
        auto environment = sway.environment();
        environment["GDK_BACKEND"] = "wayland";
        pid = testing::spawnWithOutput(sway.asUser({VORLITH_PERSON_WINDOW, appID}), environment,
                                       sway.folder() / "window.log", 0644);
    }
    ~PersonWindow() {
        if (pid <= 0) return;
        ::kill(-pid, SIGTERM);
        testing::waitForProcess(pid, 10s);
    }
    PersonWindow(const PersonWindow&) = delete;
    PersonWindow& operator=(const PersonWindow&) = delete;
    pid_t pid = -1;
};

// The monitors read on a connection that plays GDK's, as the application reads them: reads
// again and again follow the outputs as they move and come, and every event the rest of the
// connection is given about the source's outputs names a live one, up to the source's end.
// An output let go while such an event waits for the connection's owner to read it is lost
// with libwayland 1.21, which the leak check at the program's exit reports besides.
TEST(WaylandCompositor, MonitorsReadAgainOnASharedConnectionFollowTheOutputsAndEveryEventAboutThemNamesALiveOne) {
    VORLITH_REQUIRE_SWAY();
    testing::TemporaryFolder noDrm;
    testing::HeadlessSway sway(testing::HeadlessSway::Options{{{640, 400}, {480, 320}}});
    ASSERT_TRUE(sway.isRunning());
    PersonWindow person(sway, "person-window");
    ASSERT_GT(person.pid, 0);
    WindowListingClient gdk(sway.socket());
    ASSERT_NE(gdk.display, nullptr);
    ASSERT_TRUE(gdk.readUntil([&] { return gdk.lists("person-window") && gdk.ownOutputsNamed > 0; }))
        << "the window is listed, on an output: " << testing::readTextFile(sway.folder() / "window.log");

    {
        WaylandMonitorSource source(noDrm.path(), gdk.display);
        for (int read = 0; read < 3; ++read) {
            const auto monitors = source.monitors();
            ASSERT_EQ(monitors.size(), 2u);
            EXPECT_EQ(monitors[0].bounds, (PixelRect{0, 0, 640, 400}));
            EXPECT_EQ(monitors[1].bounds, (PixelRect{640, 0, 480, 320}));
            ASSERT_TRUE(gdk.catchUp());
        }
        EXPECT_GT(gdk.othersOutputsNamed + gdk.releasedOutputsNamed, 0)
            << "the window's handle was told of the source's binding of its output";

        ASSERT_TRUE(sway.message({"output", "HEADLESS-2", "position", "640", "100"}));
        auto monitors = source.monitors();
        ASSERT_EQ(monitors.size(), 2u);
        EXPECT_EQ(monitors[1].bounds, (PixelRect{640, 100, 480, 320}));
        EXPECT_EQ(monitors[1].name, "HEADLESS-2");
        ASSERT_TRUE(gdk.catchUp());

        // A third output: bound as it is announced, described at the same read.
        ASSERT_TRUE(sway.message({"create_output"}));
        ASSERT_TRUE(sway.message({"output", "HEADLESS-3", "resolution", "320x200", "position", "1120", "0"}));
        monitors = source.monitors();
        ASSERT_EQ(monitors.size(), 3u);
        EXPECT_EQ(monitors[2].name, "HEADLESS-3");
        EXPECT_EQ(monitors[2].bounds, (PixelRect{1120, 0, 320, 200}));
        ASSERT_TRUE(gdk.catchUp());
    }
    // What the source let go of when it went, the connection's owner reads after it.
    ASSERT_TRUE(gdk.catchUp());
    EXPECT_EQ(gdk.releasedOutputsNamed, 0) << "events named outputs released while they waited";
}

TEST(WaylandCompositor, NoCompositorNoMonitors) {
    testing::TemporaryFolder empty;
    const std::string missing = (empty.path() / "wayland-0").string();
    testing::ScopedEnvironment display("WAYLAND_DISPLAY", missing.c_str());
    WaylandMonitorSource source;
    EXPECT_TRUE(source.monitors().empty());
}

}  // namespace
}  // namespace vorlith::platform
