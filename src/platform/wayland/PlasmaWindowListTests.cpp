// KWin's window list read from compositors of the test's own: one that says what no sane
// compositor says (more windows than any desktop holds, the same window twice, absurd places,
// sizes and process ids, and a stacking of windows it never announced), and one that takes
// its time to answer.
#include "platform/wayland/PlasmaWindowList.h"
#include "platform/x11/WindowStack.h"
#include "testing/MainContextRun.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <wayland-server.h>

#include "plasma-window-management-server.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

namespace vorlith::platform {
namespace {

// Announces `announced` windows named w0, w1, …, "w0" twice, a few at a time so that the
// connection's buffers never fill. w0 is a full-screen window of process 4242 at
// (100, 50), 800 by 600; every other one lies at the far ends of the coordinates with every
// state flag set.
class HostileCompositor {
public:
    static constexpr int announced = 3000;

    HostileCompositor() {
        display_ = wl_display_create();
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        clientEnd_ = ends[1];
        wl_global_create(display_, &org_kde_plasma_window_management_interface, 16, this, &HostileCompositor::bound);
        wl_client_create(display_, ends[0]);
        thread_ = std::thread([this] { serve(); });
    }
    ~HostileCompositor() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
    }

    // WAYLAND_SOCKET for the client: its end of the connection.
    std::string clientSocket() const { return std::to_string(clientEnd_); }
    int windowsAsked() const { return asked_; }
    bool doneAnnouncing() const { return next_ >= announced; }

private:
    void serve() {
        wl_event_loop* loop = wl_display_get_event_loop(display_);
        while (!stop_) {
            wl_event_loop_dispatch(loop, 5);
            if (manager_ && next_ < announced) {
                for (int i = 0; i < 16 && next_ < announced; ++i, ++next_)
                    org_kde_plasma_window_management_send_window_with_uuid(manager_, static_cast<std::uint32_t>(next_),
                                                                           ("w" + std::to_string(next_)).c_str());
                // The first window again.
                if (next_ == 32) org_kde_plasma_window_management_send_window_with_uuid(manager_, 0, "w0");
            }
            wl_display_flush_clients(display_);
        }
    }

    static void bound(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        auto* self = static_cast<HostileCompositor*>(data);
        self->manager_ =
            wl_resource_create(client, &org_kde_plasma_window_management_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(self->manager_, &managerRequests, self, nullptr);
        // A stacking of windows never announced, as long as a message may be.
        std::string uuids;
        for (int i = 0; uuids.size() < 3900; ++i) uuids += "unknown-" + std::to_string(i) + ";";
        org_kde_plasma_window_management_send_stacking_order_uuid_changed(self->manager_, uuids.c_str());
    }

    static void showDesktop(wl_client*, wl_resource*, std::uint32_t) {}
    static void getWindow(wl_client* client, wl_resource* manager, std::uint32_t id, std::uint32_t) {
        wl_resource_create(client, &org_kde_plasma_window_interface, wl_resource_get_version(manager), id);
    }
    static void getWindowByUuid(wl_client* client, wl_resource* manager, std::uint32_t id, const char* uuid) {
        auto* self = static_cast<HostileCompositor*>(wl_resource_get_user_data(manager));
        ++self->asked_;
        wl_resource* window =
            wl_resource_create(client, &org_kde_plasma_window_interface, wl_resource_get_version(manager), id);
        wl_resource_set_implementation(window, &windowRequests, nullptr, nullptr);
        const bool first = std::string(uuid) == "w0";
        org_kde_plasma_window_send_app_id_changed(window, uuid);
        if (first) {
            org_kde_plasma_window_send_pid_changed(window, 4242);
            org_kde_plasma_window_send_geometry(window, 100, 50, 800, 600);
            org_kde_plasma_window_send_state_changed(window, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_FULLSCREEN);
        } else {
            org_kde_plasma_window_send_pid_changed(window, std::numeric_limits<std::uint32_t>::max());
            org_kde_plasma_window_send_geometry(
                window, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max());
            org_kde_plasma_window_send_state_changed(window, std::numeric_limits<std::uint32_t>::max());
        }
        org_kde_plasma_window_send_initial_state(window);
    }
    static constexpr struct org_kde_plasma_window_management_interface managerRequests {
        showDesktop, getWindow, getWindowByUuid
    };

    static void setState(wl_client*, wl_resource*, std::uint32_t, std::uint32_t) {}
    static void number(wl_client*, wl_resource*, std::uint32_t) {}
    static void setMinimizedGeometry(wl_client*, wl_resource*, wl_resource*, std::uint32_t, std::uint32_t,
                                     std::uint32_t, std::uint32_t) {}
    static void surface(wl_client*, wl_resource*, wl_resource*) {}
    static void plain(wl_client*, wl_resource*) {}
    static void destroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
    static void icon(wl_client*, wl_resource*, std::int32_t fd) { ::close(fd); }
    static void text(wl_client*, wl_resource*, const char*) {}
    static constexpr struct org_kde_plasma_window_interface windowRequests {
        setState, number, setMinimizedGeometry, surface, plain, plain, plain, destroy, icon, text, plain, text, text,
            text, surface
    };

    wl_display* display_ = nullptr;
    wl_resource* manager_ = nullptr;
    int clientEnd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::atomic<int> asked_ = 0;
    std::atomic<int> next_ = 0;
};

TEST(PlasmaWindowList, AHostileCompositorNeitherCrashesItNorMakesItGrowWithoutEnd) {
    HostileCompositor compositor;
    std::unique_ptr<WindowList> list;
    {
        testing::ScopedEnvironment socket("WAYLAND_SOCKET", compositor.clientSocket().c_str());
        list = makePlasmaWindowList({});
    }
    ASSERT_TRUE(testing::runMainContextUntil([&] { return compositor.doneAnnouncing(); }, std::chrono::seconds(60)));
    const WindowListing listing = list->snapshot();
    // What a desktop can hold is followed; the rest is not even asked for.
    EXPECT_EQ(listing.windows.size(), 1024u);
    EXPECT_EQ(compositor.windowsAsked(), 1024);
    int firsts = 0;
    for (const ListedWindow& window : listing.windows) {
        EXPECT_GE(window.pid, 0);
        EXPECT_TRUE(std::isfinite(window.bounds.x) && std::isfinite(window.bounds.width));
        if (window.ownerName != "w0") continue;
        ++firsts;
        EXPECT_EQ(window.pid, 4242);
        EXPECT_EQ(window.bounds, (Rect{100, 50, 800, 600}));
        EXPECT_EQ(window.level, WindowLevel::normal);
    }
    EXPECT_EQ(firsts, 1) << "a window announced twice is listed once";
}

// KWin's window list as a compositor gives it that takes its time to answer: it reads nothing
// of what the program asks until the test lets it.
class SlowCompositor {
public:
    SlowCompositor() {
        display_ = wl_display_create();
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        clientEnd_ = ends[1];
        wl_global_create(display_, &org_kde_plasma_window_management_interface, 16, this, &SlowCompositor::bound);
        wl_client_create(display_, ends[0]);
        thread_ = std::thread([this] { serve(); });
    }
    ~SlowCompositor() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
    }

    std::string clientSocket() const { return std::to_string(clientEnd_); }
    // From now on it answers.
    void answer() {
        {
            std::lock_guard lock(mutex_);
            answering_ = true;
        }
        wake_.notify_all();
    }

private:
    void serve() {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return answering_ || stop_; });
        }
        wl_event_loop* loop = wl_display_get_event_loop(display_);
        while (!stop_) {
            wl_event_loop_dispatch(loop, 5);
            wl_display_flush_clients(display_);
        }
    }

    // One window: a game of process 4242 full screen at (100, 50), 800 by 600.
    static void bound(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
        wl_resource* manager =
            wl_resource_create(client, &org_kde_plasma_window_management_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(manager, &managerRequests, nullptr, nullptr);
        org_kde_plasma_window_management_send_window_with_uuid(manager, 1, "game");
        org_kde_plasma_window_management_send_stacking_order_uuid_changed(manager, "game");
    }
    static void showDesktop(wl_client*, wl_resource*, std::uint32_t) {}
    static void getWindow(wl_client* client, wl_resource* manager, std::uint32_t id, std::uint32_t) {
        wl_resource_create(client, &org_kde_plasma_window_interface, wl_resource_get_version(manager), id);
    }
    static void getWindowByUuid(wl_client* client, wl_resource* manager, std::uint32_t id, const char*) {
        wl_resource* window =
            wl_resource_create(client, &org_kde_plasma_window_interface, wl_resource_get_version(manager), id);
        org_kde_plasma_window_send_app_id_changed(window, "game");
        org_kde_plasma_window_send_pid_changed(window, 4242);
        org_kde_plasma_window_send_geometry(window, 100, 50, 800, 600);
        org_kde_plasma_window_send_state_changed(window, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_FULLSCREEN);
        org_kde_plasma_window_send_initial_state(window);
    }
    static constexpr struct org_kde_plasma_window_management_interface managerRequests {
        showDesktop, getWindow, getWindowByUuid
    };

    wl_display* display_ = nullptr;
    int clientEnd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool answering_ = false;
    std::atomic<bool> stop_ = false;
};

// The list is made and read while the compositor has not answered yet: neither may wait for
// it. Until its first states come the list is not known and lists nothing; when they come, the
// one who follows the list is told, and the window is there.
TEST(PlasmaWindowList, ACompositorSlowToAnswerHoldsNothingAndTheListComesWhenItAnswers) {
    SlowCompositor compositor;
    testing::ScopedEnvironment socket("WAYLAND_SOCKET", compositor.clientSocket().c_str());
    // Made apart, so that a start that waits for the compositor fails the test instead of
    // hanging it.
    auto making = std::async(std::launch::async, [] { return makePlasmaWindowList({}); });
    if (making.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        compositor.answer();
        FAIL() << "making the list waited for the compositor";
    }
    std::unique_ptr<WindowList> list = making.get();
    int told = 0;
    list->setChangeHandler([&] { ++told; });

    auto reading = std::async(std::launch::async, [&] { return list->snapshot(); });
    if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        compositor.answer();
        FAIL() << "reading the list waited for the compositor";
    }
    EXPECT_TRUE(reading.get().windows.empty()) << "nothing is listed before the compositor said anything";
    EXPECT_EQ(told, 0);

    compositor.answer();
    ASSERT_TRUE(testing::runMainContextUntil([&] { return told > 0; }, std::chrono::seconds(60)))
        << "the list coming is told";
    const WindowListing listing = list->snapshot();
    ASSERT_EQ(listing.windows.size(), 1u);
    EXPECT_EQ(listing.windows.front().pid, 4242);
    EXPECT_EQ(listing.windows.front().bounds, (Rect{100, 50, 800, 600}));
    EXPECT_EQ(listing.windows.front().level, WindowLevel::normal);
}

}  // namespace
}  // namespace vorlith::platform
