// The monitor source on a connection it shares with its owner (GDK's, in the application),
// against a compositor of the test's own that tells a surface of each output the client binds
// and of each it withdraws, as wlroots and KWin do: those events go to the owner's queue and
// name the source's outputs.
#include "platform/wayland/WaylandMonitorSource.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-server.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vorlith::platform {
namespace {

// Outputs side by side and surfaces that are on all of them, served on a thread of its own to
// one client at the other end of a socket pair. Each binding of an output is described at
// once and every surface is told it entered it; a withdrawn output tells every surface it
// left it before its global goes. All its state is its thread's: the test asks through `run`.
class OutputsCompositor {
public:
    struct Output {
        std::string name;
        int width = 0, height = 0;
    };

    explicit OutputsCompositor(std::vector<Output> outputs) {
        display_ = wl_display_create();
        wl_global_create(display_, &wl_compositor_interface, 4, this, &OutputsCompositor::boundCompositor);
        int x = 0;
        for (auto& output : outputs) {
            auto global = std::make_unique<Global>();
            global->output = output;
            global->x = x;
            global->compositor = this;
            global->global =
                wl_global_create(display_, &wl_output_interface, 4, global.get(), &OutputsCompositor::boundOutput);
            x += output.width;
            outputs_.push_back(std::move(global));
        }
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        clientEnd_ = ends[1];
        wl_client_create(display_, ends[0]);
        thread_ = std::thread([this] { serve(); });
    }
    ~OutputsCompositor() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
    }
    OutputsCompositor(const OutputsCompositor&) = delete;
    OutputsCompositor& operator=(const OutputsCompositor&) = delete;

    // The client's end of the socket, handed over once.
    int takeClientEnd() { return std::exchange(clientEnd_, -1); }

    // Tells every surface it left the output, as a window moved to another output is.
    void leave(std::size_t index) {
        run([this, index] { leaveOutput(*outputs_.at(index)); });
    }
    // Withdraws the output's global, the surfaces told they left it first.
    void withdraw(std::size_t index) {
        run([this, index] {
            leaveOutput(*outputs_.at(index));
            wl_global_remove(outputs_.at(index)->global);
        });
    }
    // How many bindings of outputs the client holds: each ends with its release.
    std::size_t bindings() {
        std::size_t count = 0;
        run([&] {
            for (const auto& output : outputs_) count += output->bindings.size();
        });
        return count;
    }

private:
    struct Global {
        Output output;
        int x = 0;
        OutputsCompositor* compositor = nullptr;
        wl_global* global = nullptr;
        std::vector<wl_resource*> bindings;
    };

    void leaveOutput(const Global& output) {
        for (wl_resource* binding : output.bindings)
            for (wl_resource* surface : surfaces_) wl_surface_send_leave(surface, binding);
    }

    // Runs `task` on the compositor's thread, what it sent flushed to the client, and waits.
    void run(std::function<void()> task) {
        std::packaged_task<void()> packaged(std::move(task));
        auto done = packaged.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(packaged));
        }
        done.wait();
    }

    void serve() {
        wl_event_loop* loop = wl_display_get_event_loop(display_);
        while (!stop_) {
            wl_event_loop_dispatch(loop, 5);
            std::vector<std::packaged_task<void()>> tasks;
            {
                std::lock_guard lock(mutex_);
                tasks.swap(tasks_);
            }
            wl_display_flush_clients(display_);
            for (auto& task : tasks) {
                task();
                wl_display_flush_clients(display_);
            }
        }
    }

    static void boundCompositor(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        wl_resource* resource = wl_resource_create(client, &wl_compositor_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(resource, &compositorRequests, data, nullptr);
    }
    static void createSurface(wl_client* client, wl_resource* compositor, std::uint32_t id) {
        auto* self = static_cast<OutputsCompositor*>(wl_resource_get_user_data(compositor));
        wl_resource* surface =
            wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(compositor), id);
        wl_resource_set_implementation(surface, &surfaceRequests, self, &OutputsCompositor::surfaceGone);
        self->surfaces_.push_back(surface);
        for (const auto& output : self->outputs_)
            for (wl_resource* binding : output->bindings) wl_surface_send_enter(surface, binding);
    }
    static void surfaceGone(wl_resource* surface) {
        auto* self = static_cast<OutputsCompositor*>(wl_resource_get_user_data(surface));
        std::erase(self->surfaces_, surface);
    }
    static void destroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
    // The client here asks nothing more of a compositor or a surface.
    static constexpr struct wl_compositor_interface compositorRequests { .create_surface = createSurface };
    static constexpr struct wl_surface_interface surfaceRequests { .destroy = destroy };

    static void boundOutput(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        auto* output = static_cast<Global*>(data);
        wl_resource* binding = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(binding, &outputRequests, output, &OutputsCompositor::bindingGone);
        output->bindings.push_back(binding);
        wl_output_send_geometry(binding, output->x, 0, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN, "test", "test",
                                WL_OUTPUT_TRANSFORM_NORMAL);
        wl_output_send_mode(binding, WL_OUTPUT_MODE_CURRENT, output->output.width, output->output.height, 60000);
        wl_output_send_scale(binding, 1);
        wl_output_send_name(binding, output->output.name.c_str());
        wl_output_send_description(binding, output->output.name.c_str());
        wl_output_send_done(binding);
        for (wl_resource* surface : output->compositor->surfaces_) wl_surface_send_enter(surface, binding);
    }
    static void bindingGone(wl_resource* binding) {
        std::erase(static_cast<Global*>(wl_resource_get_user_data(binding))->bindings, binding);
    }
    static constexpr struct wl_output_interface outputRequests { destroy };

    wl_display* display_ = nullptr;
    std::vector<std::unique_ptr<Global>> outputs_;
    std::vector<wl_resource*> surfaces_;
    int clientEnd_ = -1;
    std::mutex mutex_;
    std::vector<std::packaged_task<void()>> tasks_;
    std::thread thread_;
    std::atomic<bool> stop_ = false;
};

// What owns the connection, as GDK does: a surface, read on the default queue, that counts
// what it is told of outputs it is on.
class ConnectionOwner {
public:
    explicit ConnectionOwner(int fd) : display(wl_display_connect_to_fd(fd)) {
        if (!display) return;
        registry_ = wl_display_get_registry(display);
        wl_registry_add_listener(registry_, &registryListener, this);
        wl_display_roundtrip(display);
        if (!compositor_) return;
        surface_ = wl_compositor_create_surface(compositor_);
        wl_surface_add_listener(surface_, &surfaceListener, this);
    }
    ~ConnectionOwner() {
        // What is left, as GDK reads until the end: what the source let go of waits for it.
        if (!display) return;
        wl_display_roundtrip(display);
        if (surface_) wl_surface_destroy(surface_);
        if (compositor_) wl_compositor_destroy(compositor_);
        wl_registry_destroy(registry_);
        wl_display_disconnect(display);
    }
    ConnectionOwner(const ConnectionOwner&) = delete;
    ConnectionOwner& operator=(const ConnectionOwner&) = delete;

    // What the compositor said until now, handed to the default queue's listeners.
    bool catchUp() { return wl_display_roundtrip(display) >= 0; }
    bool hasSurface() const { return surface_ != nullptr; }

    wl_display* display = nullptr;
    int entered = 0, left = 0;
    // Events that named an output destroyed while they waited on this queue: libwayland hands
    // them over with no output, and (1.21) never frees the output's proxy.
    int namedDestroyedOutput = 0;

private:
    static void announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        auto* self = static_cast<ConnectionOwner*>(data);
        if (std::string_view(interface) == wl_compositor_interface.name && !self->compositor_)
            self->compositor_ =
                static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    }
    static void withdrawn(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registryListener{announced, withdrawn};

    static void enter(void* data, wl_surface*, wl_output* output) {
        auto* self = static_cast<ConnectionOwner*>(data);
        ++(output ? self->entered : self->namedDestroyedOutput);
    }
    static void leave(void* data, wl_surface*, wl_output* output) {
        auto* self = static_cast<ConnectionOwner*>(data);
        ++(output ? self->left : self->namedDestroyedOutput);
    }
    static constexpr wl_surface_listener surfaceListener{enter, leave};

    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_surface* surface_ = nullptr;
};

TEST(WaylandMonitorSource, OnASharedConnectionEveryEventThatNamesItsOutputsFindsThemAliveUntilTheOwnerHasReadIt) {
    OutputsCompositor compositor({{"OUT-1", 640, 400}, {"OUT-2", 480, 320}});
    ConnectionOwner owner(compositor.takeClientEnd());
    ASSERT_NE(owner.display, nullptr);
    ASSERT_TRUE(owner.hasSurface());
    ASSERT_TRUE(owner.catchUp());
    {
        WaylandMonitorSource source("/nonexistent", owner.display);
        // The owner reads its queue between the reads, as the main loop runs.
        for (int read = 0; read < 3; ++read) {
            const auto monitors = source.monitors();
            ASSERT_EQ(monitors.size(), 2u);
            EXPECT_EQ(monitors[0].name, "OUT-1");
            EXPECT_EQ(monitors[0].bounds, (PixelRect{0, 0, 640, 400}));
            EXPECT_EQ(monitors[1].name, "OUT-2");
            EXPECT_EQ(monitors[1].bounds, (PixelRect{640, 0, 480, 320}));
            ASSERT_TRUE(owner.catchUp());
        }
        EXPECT_EQ(owner.entered, 2) << "each output was bound once, so the surface was told of it once";
        EXPECT_EQ(compositor.bindings(), 2u);

        // The surface is told it left the output in the same read of the socket that brings
        // the source the output's withdrawal.
        compositor.withdraw(1);
        const auto monitors = source.monitors();
        ASSERT_EQ(monitors.size(), 1u);
        EXPECT_EQ(monitors[0].name, "OUT-1");
        ASSERT_TRUE(owner.catchUp());
        EXPECT_EQ(owner.left, 1);
        EXPECT_EQ(compositor.bindings(), 1u) << "the withdrawn output was released";

        // The surface leaves the other output as the source reads for the last time: the
        // owner reads of it once the source is gone.
        compositor.leave(0);
        EXPECT_EQ(source.monitors().size(), 1u);
    }
    ASSERT_TRUE(owner.catchUp());
    EXPECT_EQ(owner.left, 2);
    EXPECT_EQ(compositor.bindings(), 0u) << "the source released the outputs it held";
    EXPECT_EQ(owner.namedDestroyedOutput, 0) << "an event named an output destroyed before the owner read it";
}

}  // namespace
}  // namespace vorlith::platform
