// The main loop's read of a Wayland connection against a compositor of the test's own that
// speaks only when told: once a round trip has read the socket dry, the read the main loop
// was woken for must come back at once, not wait for the compositor's next word.
#include "platform/wayland/WaylandEvents.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <wayland-client.h>
#include <wayland-server.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string_view>
#include <thread>

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;

// One output, which says "done" each time the test asks it to and otherwise nothing.
class SilentCompositor {
public:
    SilentCompositor() {
        display_ = wl_display_create();
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        clientEnd_ = ends[1];
        wl_global_create(display_, &wl_output_interface, 3, this, &SilentCompositor::bound);
        wl_client_create(display_, ends[0]);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentCompositor() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
    }

    std::string clientSocket() const { return std::to_string(clientEnd_); }
    void speak() { ++toSay_; }

private:
    void serve() {
        wl_event_loop* loop = wl_display_get_event_loop(display_);
        while (!stop_) {
            wl_event_loop_dispatch(loop, 5);
            for (; output_ && toSay_ > 0; --toSay_) wl_output_send_done(output_);
            wl_display_flush_clients(display_);
        }
    }
    static void bound(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        auto* self = static_cast<SilentCompositor*>(data);
        self->output_ = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(self->output_, &outputRequests, nullptr, nullptr);
    }
    static void release(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
    static constexpr struct wl_output_interface outputRequests { release };

    wl_display* display_ = nullptr;
    std::atomic<wl_resource*> output_ = nullptr;
    int clientEnd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::atomic<int> toSay_ = 0;
};

struct Client {
    wl_display* display = nullptr;
    wl_output* output = nullptr;
    int said = 0;

    static void announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        auto* self = static_cast<Client*>(data);
        if (std::string_view(interface) == wl_output_interface.name)
            self->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 3));
    }
    static void withdrawn(void*, wl_registry*, std::uint32_t) {}
    static void geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                         const char*, const char*, std::int32_t) {}
    static void mode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
    static void done(void* data, wl_output*) { ++static_cast<Client*>(data)->said; }
    static void scale(void*, wl_output*, std::int32_t) {}
    static void text(void*, wl_output*, const char*) {}
};

// Whether the connection's socket holds bytes within `limit`.
bool becomesReadable(wl_display* display, std::chrono::milliseconds limit) {
    pollfd polled{wl_display_get_fd(display), POLLIN, 0};
    return ::poll(&polled, 1, static_cast<int>(limit.count())) == 1;
}

TEST(WaylandEvents, AReadAfterARoundTripEmptiedTheSocketReturnsAtOnceAndLaterWordsAreDispatched) {
    SilentCompositor compositor;
    Client client;
    {
        testing::ScopedEnvironment socket("WAYLAND_SOCKET", compositor.clientSocket().c_str());
        client.display = wl_display_connect(nullptr);
    }
    ASSERT_NE(client.display, nullptr);
    static constexpr wl_registry_listener registryListener{&Client::announced, &Client::withdrawn};
    static constexpr wl_output_listener outputListener{&Client::geometry, &Client::mode, &Client::done,
                                                       &Client::scale,    &Client::text, &Client::text};
    wl_registry* registry = wl_display_get_registry(client.display);
    wl_registry_add_listener(registry, &registryListener, &client);
    ASSERT_GE(wl_display_roundtrip(client.display), 0);
    ASSERT_NE(client.output, nullptr);
    wl_output_add_listener(client.output, &outputListener, &client);
    ASSERT_GE(wl_display_roundtrip(client.display), 0);

    // The socket wakes the main loop; a round trip elsewhere reads it before the loop's read.
    compositor.speak();
    ASSERT_TRUE(becomesReadable(client.display, 10s));
    ASSERT_GE(wl_display_roundtrip(client.display), 0);
    ASSERT_EQ(client.said, 1);
    auto reading = std::async(std::launch::async, [&] { return dispatchWithoutWaiting(client.display); });
    const bool returned = reading.wait_for(30s) == std::future_status::ready;
    // A read that waits for the compositor is let go, to end the test rather than hang it.
    if (!returned) compositor.speak();
    ASSERT_TRUE(returned) << "the read waited for the compositor's next word";
    EXPECT_TRUE(reading.get());
    EXPECT_EQ(client.said, 1);

    // What the compositor says next is read and handed to the listeners.
    compositor.speak();
    ASSERT_TRUE(becomesReadable(client.display, 10s));
    EXPECT_TRUE(dispatchWithoutWaiting(client.display));
    EXPECT_EQ(client.said, 2);

    wl_output_release(client.output);
    wl_registry_destroy(registry);
    wl_display_disconnect(client.display);
}

}  // namespace
}  // namespace vorlith::platform
