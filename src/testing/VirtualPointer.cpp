/*
 * Drives a compositor's pointer over a Wayland connection of its own, with hand-written protocol
 * tables in place of generated code. The constructor connects, binds the seat and the pointer
 * manager as the registry announces them, and asks the manager for a pointer. moveTo and click
 * then send requests by opcode and wait for a roundtrip. A failed step in the constructor leaves
 * the pointer null, which isReady and moveTo check.
 */
#include "testing/VirtualPointer.h"

#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <string_view>

namespace vorlith::testing {
namespace {

// The two interfaces of wlr-virtual-pointer, requests only, in the compositor's order; no
// XML of them ships here, and a test sends but never reads.
extern const wl_interface virtualPointerInterface;
// One entry for each argument of "?on": the optional seat, then the new pointer object, whose
// interface is defined further down.
const wl_interface* createTypes[] = {&wl_seat_interface, &virtualPointerInterface};
const wl_message managerRequests[] = {
    {"create_virtual_pointer", "?on", createTypes},
    {"destroy", "", nullptr},
};
// Name and version, then the number of requests and their table, then the same for events. The
// counts must match the arrays.
const wl_interface managerInterface = {"zwlr_virtual_pointer_manager_v1", 1, 2, managerRequests, 0, nullptr};
// Five nulls cover the longest signature, that of motion_absolute; none of these arguments is an
// object.
const wl_interface* noTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
// A request's position here is its opcode on the wire, so neither the order nor the gaps may
// change.
const wl_message pointerRequests[] = {
    {"motion", "uff", noTypes},   {"motion_absolute", "uuuuu", noTypes},
    {"button", "uuu", noTypes},   {"axis", "uuf", noTypes},
    {"frame", "", nullptr},       {"axis_source", "u", noTypes},
    {"axis_stop", "uu", noTypes}, {"axis_discrete", "uufi", noTypes},
    {"destroy", "", nullptr},
};
const wl_interface virtualPointerInterface = {"zwlr_virtual_pointer_v1", 1, 9, pointerRequests, 0, nullptr};

// Indexes into the tables above: destroyManager counts in managerRequests, the others in
// pointerRequests.
enum : std::uint32_t { motionAbsolute = 1, button = 2, frame = 4, destroyPointer = 8, destroyManager = 1 };
constexpr std::uint32_t leftButton = 0x110;  // BTN_LEFT

// Timestamps for the events; the cut to 32 bits makes them wrap after about 49.7 days.
std::uint32_t milliseconds() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

struct VirtualPointer::Connection {
    wl_display* display = nullptr;
    wl_seat* seat = nullptr;
    wl_proxy* manager = nullptr;
    wl_proxy* pointer = nullptr;
    int width = 0, height = 0;

    // Runs for each global during the constructor's first roundtrip and binds the first seat and
    // the first manager, both at version 1.
    static void announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        auto* self = static_cast<Connection*>(data);
        const std::string_view offered(interface);
        if (offered == "wl_seat" && !self->seat)
            self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (offered == managerInterface.name && !self->manager)
            self->manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &managerInterface, 1));
    }
    static void withdrawn(void*, wl_registry*, std::uint32_t) {}
    // libwayland keeps the listener's address, so it has static storage.
    static constexpr wl_registry_listener listener{announced, withdrawn};
};

VirtualPointer::VirtualPointer(const std::filesystem::path& socket, int width, int height)
    : connection_(std::make_unique<Connection>()) {
    Connection& connection = *connection_;
    connection.width = width;
    connection.height = height;
    connection.display = wl_display_connect(socket.c_str());
    if (!connection.display) return;
    wl_registry* registry = wl_display_get_registry(connection.display);
    wl_registry_add_listener(registry, &Connection::listener, &connection);
    // Returns once the compositor has answered, by which time the existing globals have gone
    // through `announced`.
    wl_display_roundtrip(connection.display);
    wl_registry_destroy(registry);
    if (!connection.manager || !connection.seat) return;
    // Opcode 0 is create_virtual_pointer. The last nullptr fills the place of the new object's id,
    // which the library assigns.
    connection.pointer =
        wl_proxy_marshal_flags(connection.manager, 0, &virtualPointerInterface, 1, 0, connection.seat, nullptr);
    wl_display_roundtrip(connection.display);
}

VirtualPointer::~VirtualPointer() {
    Connection& connection = *connection_;
    // The proxies go before the connection they belong to, and the roundtrip below delivers the
    // destroy requests before the disconnect.
    if (connection.pointer)
        wl_proxy_marshal_flags(connection.pointer, destroyPointer, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    if (connection.manager)
        wl_proxy_marshal_flags(connection.manager, destroyManager, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    if (connection.seat) wl_seat_destroy(connection.seat);
    if (connection.display) {
        wl_display_roundtrip(connection.display);
        wl_display_disconnect(connection.display);
    }
}

bool VirtualPointer::isReady() const { return connection_->pointer != nullptr; }

bool VirtualPointer::moveTo(int x, int y) {
    Connection& connection = *connection_;
    if (!connection.pointer) return false;
    // The point is sent with the extent it is measured in, so x = 50 of width 200 means a quarter
    // of the way across. Negative values would turn into huge ones in the cast.
    wl_proxy_marshal_flags(connection.pointer, motionAbsolute, nullptr, 1, 0, milliseconds(),
                           static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                           static_cast<std::uint32_t>(connection.width), static_cast<std::uint32_t>(connection.height));
    // A frame marks the events before it as one complete group.
    wl_proxy_marshal_flags(connection.pointer, frame, nullptr, 1, 0);
    return wl_display_roundtrip(connection.display) >= 0;
}

bool VirtualPointer::click(int x, int y) {
    Connection& connection = *connection_;
    if (!moveTo(x, y)) return false;
    // Press (1), then release (0), each in a frame of its own so that they count as separate
    // events.
    for (std::uint32_t state : {1u, 0u}) {
        wl_proxy_marshal_flags(connection.pointer, button, nullptr, 1, 0, milliseconds(), leftButton, state);
        wl_proxy_marshal_flags(connection.pointer, frame, nullptr, 1, 0);
    }
    return wl_display_roundtrip(connection.display) >= 0;
}

}  // namespace vorlith::testing
