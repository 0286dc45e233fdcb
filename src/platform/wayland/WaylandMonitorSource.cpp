#include "platform/wayland/WaylandMonitorSource.h"

#include "platform/values/Uuid.h"
#include "platform/wayland/ConnectorEdid.h"

#include <openssl/sha.h>
#include <wayland-client.h>

#include "xdg-output-unstable-v1-client.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vorlith::platform {

namespace {

constexpr std::array<std::uint8_t, 16> outputNamespace = {0x3E, 0x91, 0x0B, 0x6D, 0xC2, 0x58, 0x44, 0x1A,
                                                          0x8F, 0x27, 0xD4, 0x60, 0x15, 0xAB, 0x79, 0xE3};

// One output as the compositor describes it, filled by the listeners below.
struct Output {
    std::uint32_t globalName = 0;
    wl_output* output = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    std::string name, description, make, model;
    int geometryX = 0, geometryY = 0;
    int modeWidth = 0, modeHeight = 0, refreshMilliHertz = 0;
    int scale = 1;
    std::optional<PixelRect> logical;
    // Whether the compositor was asked to release `output` already, its proxy kept on.
    bool released = false;
    ~Output() {
        if (xdgOutput) zxdg_output_v1_destroy(xdgOutput);
        if (!output) return;
        if (!released && wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(output);
        else
            wl_output_destroy(output);
    }
};

using Outputs = std::vector<std::unique_ptr<Output>>;

// Outputs let go on a shared connection, destroyed when the compositor answers the sync asked
// after their release, on the connection's default queue.
struct Released {
    Outputs outputs;
    static void answered(void* data, wl_callback* callback, std::uint32_t) {
        delete static_cast<Released*>(data);
        wl_callback_destroy(callback);
    }
    static constexpr wl_callback_listener listener{answered};
};

// Lets outputs of a connection that others read go without losing them. An event that names
// an output as its argument (a surface entering it, a listed window's output_enter) waits on
// the queue of the object it is for, GDK's default queue, and holds the output's proxy; with
// libwayland 1.21 an output destroyed while such an event waits is never freed: the event is
// handed over naming no output, and the hold is kept. So the compositor is asked to release
// the outputs while their proxies are kept, and the proxies are destroyed by the answer to a
// sync asked after that on the default queue: the compositor tells nothing of an output it
// has released, and all it told before comes ahead of the answer on that queue. The outputs
// move to the default queue as well, so that what the compositor says of them meanwhile
// neither waits on a queue of ours nor outlives it. (An output bound below version 3 has no
// release: the compositor goes on telling of it, and its proxy goes at the same answer.)
void letGo(wl_display* display, Outputs outputs) {
    if (outputs.empty()) return;
    auto released = std::make_unique<Released>();
    for (auto& output : outputs) {
        if (output->xdgOutput) zxdg_output_v1_destroy(output->xdgOutput);
        output->xdgOutput = nullptr;
        auto* proxy = reinterpret_cast<wl_proxy*>(output->output);
        wl_proxy_set_queue(proxy, nullptr);
        if (wl_proxy_get_version(proxy) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
            // wl_output_release, but without destroying the proxy.
            wl_proxy_marshal_flags(proxy, WL_OUTPUT_RELEASE, nullptr, wl_proxy_get_version(proxy), 0);
            output->released = true;
        }
        released->outputs.push_back(std::move(output));
    }
    wl_callback* answer = wl_display_sync(display);
    wl_callback_add_listener(answer, &Released::listener, released.release());
}

void geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
              const char* make, const char* model, std::int32_t) {
    auto* output = static_cast<Output*>(data);
    output->geometryX = x;
    output->geometryY = y;
    output->make = make ? make : "";
    output->model = model ? model : "";
}
void mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t refresh) {
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    auto* output = static_cast<Output*>(data);
    output->modeWidth = width;
    output->modeHeight = height;
    output->refreshMilliHertz = refresh;
}
void outputDone(void*, wl_output*) {}
void scale(void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = std::max(factor, 1); }
void name(void* data, wl_output*, const char* text) { static_cast<Output*>(data)->name = text ? text : ""; }
void description(void* data, wl_output*, const char* text) {
    static_cast<Output*>(data)->description = text ? text : "";
}
const wl_output_listener outputListener{geometry, mode, outputDone, scale, name, description};

void logicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto* output = static_cast<Output*>(data);
    PixelRect rect = output->logical.value_or(PixelRect{});
    rect.x = x;
    rect.y = y;
    output->logical = rect;
}
void logicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    auto* output = static_cast<Output*>(data);
    PixelRect rect = output->logical.value_or(PixelRect{});
    rect.width = width;
    rect.height = height;
    output->logical = rect;
}
void xdgDone(void*, zxdg_output_v1*) {}
// The wl_output's own name and description (version 4) win over these.
void xdgName(void* data, zxdg_output_v1*, const char* text) {
    auto* output = static_cast<Output*>(data);
    if (output->name.empty() && text) output->name = text;
}
void xdgDescription(void* data, zxdg_output_v1*, const char* text) {
    auto* output = static_cast<Output*>(data);
    if (output->description.empty() && text) output->description = text;
}
const zxdg_output_v1_listener xdgOutputListener{logicalPosition, logicalSize, xdgDone, xdgName, xdgDescription};

}  // namespace

struct WaylandMonitorSource::Connection {
    wl_display* display = nullptr;
    // Its own connection, else one whose owner reads it (GDK's).
    bool owned = false;
    wl_event_queue* queue = nullptr;
    wl_registry* registry = nullptr;
    zxdg_output_manager_v1* xdgOutputs = nullptr;
    std::uint32_t xdgOutputsName = 0;
    // In the order the compositor announced them.
    Outputs outputs;
    // Whether the last round trip bound something, whose first description is still to come.
    bool bound = false;

    ~Connection() {
        if (owned)
            outputs.clear();
        else if (display)
            letGo(display, std::move(outputs));
        if (xdgOutputs) zxdg_output_manager_v1_destroy(xdgOutputs);
        if (registry) wl_registry_destroy(registry);
        if (display && !owned) wl_display_flush(display);
        if (queue) wl_event_queue_destroy(queue);
        if (display && owned) wl_display_disconnect(display);
    }

    void watchPlace(Output& output) {
        if (!xdgOutputs || output.xdgOutput) return;
        output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(xdgOutputs, output.output);
        zxdg_output_v1_add_listener(output.xdgOutput, &xdgOutputListener, &output);
        bound = true;
    }

    static void announced(void* data, wl_registry* registry, std::uint32_t globalName, const char* interface,
                          std::uint32_t version) {
        auto* self = static_cast<Connection*>(data);
        const std::string_view offered(interface);
        if (offered == wl_output_interface.name) {
            for (const auto& known : self->outputs)
                if (known->globalName == globalName) return;
            auto output = std::make_unique<Output>();
            output->globalName = globalName;
            output->output = static_cast<wl_output*>(
                wl_registry_bind(registry, globalName, &wl_output_interface, std::min<std::uint32_t>(version, 4)));
            wl_output_add_listener(output->output, &outputListener, output.get());
            self->bound = true;
            self->watchPlace(*output);
            self->outputs.push_back(std::move(output));
        } else if (offered == zxdg_output_manager_v1_interface.name && !self->xdgOutputs) {
            self->xdgOutputs = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
                registry, globalName, &zxdg_output_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
            self->xdgOutputsName = globalName;
            for (auto& output : self->outputs) self->watchPlace(*output);
        }
    }

    static void withdrawn(void* data, wl_registry*, std::uint32_t globalName) {
        auto* self = static_cast<Connection*>(data);
        if (self->xdgOutputs && globalName == self->xdgOutputsName) {
            // The xdg-outputs made from it stay; outputs announced later go without.
            zxdg_output_manager_v1_destroy(self->xdgOutputs);
            self->xdgOutputs = nullptr;
            return;
        }
        const auto gone = std::find_if(self->outputs.begin(), self->outputs.end(),
                                       [&](const auto& output) { return output->globalName == globalName; });
        if (gone == self->outputs.end()) return;
        Outputs leaving;
        leaving.push_back(std::move(*gone));
        self->outputs.erase(gone);
        if (!self->owned) letGo(self->display, std::move(leaving));
    }

    static constexpr wl_registry_listener registryListener{announced, withdrawn};
};

std::string displayUuidFromName(std::string_view name) {
    std::vector<std::uint8_t> bytes(outputNamespace.begin(), outputNamespace.end());
    bytes.insert(bytes.end(), name.begin(), name.end());
    std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest{};
    SHA1(bytes.data(), bytes.size(), digest.data());
    Uuid::Bytes uuid{};
    std::copy_n(digest.begin(), uuid.size(), uuid.begin());
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x50);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
    return Uuid(uuid).toString();
}

WaylandMonitorSource::WaylandMonitorSource(std::filesystem::path drmRoot, wl_display* shared)
    : drmRoot_(std::move(drmRoot)), connection_(std::make_unique<Connection>()) {
    Connection& connection = *connection_;
    connection.display = shared ? shared : wl_display_connect(nullptr);
    connection.owned = !shared;
    if (!connection.display) return;
    // Read on a queue of our own: on a shared connection its owner's dispatching never sees
    // these events, nor we its. What is made from the registry is read on the same queue.
    connection.queue = wl_display_create_queue(connection.display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(connection.display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), connection.queue);
    connection.registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(connection.registry, &Connection::registryListener, &connection);
}

WaylandMonitorSource::~WaylandMonitorSource() = default;

std::vector<MonitorInfo> WaylandMonitorSource::monitors() {
    std::vector<MonitorInfo> result;
    Connection& connection = *connection_;
    if (!connection.display) return result;
    // What the compositor said since the last call; the first brings the globals. A round trip
    // that bound something is followed by one for what that asked (the outputs' descriptions,
    // their xdg-outputs), a few at most, so that a compositor that keeps announcing outputs
    // cannot hold the caller.
    constexpr int mostRounds = 3;
    for (int round = 0; round < mostRounds; ++round) {
        connection.bound = false;
        if (wl_display_roundtrip_queue(connection.display, connection.queue) < 0) return result;
        if (!connection.bound) break;
    }
    const Outputs& outputs = connection.outputs;
    const double primaryScale = outputs.empty() ? 1.0 : [&] {
        const Output& first = *outputs.front();
        if (first.logical && first.logical->width > 0 && first.modeWidth > 0)
            return static_cast<double>(first.modeWidth) / first.logical->width;
        return static_cast<double>(first.scale);
    }();
    for (const auto& output : outputs) {
        MonitorInfo info;
        info.number = output->globalName;
        info.name = output->name;
        // Without xdg-output: the compositor's place of the output and its mode in points.
        PixelRect logical =
            output->logical.value_or(PixelRect{output->geometryX, output->geometryY, output->modeWidth / output->scale,
                                               output->modeHeight / output->scale});
        auto scaled = [&](int value) { return static_cast<int>(std::lround(value * primaryScale)); };
        info.bounds = PixelRect{scaled(logical.x), scaled(logical.y), scaled(logical.width), scaled(logical.height)};
        info.isPrimary = &output == &outputs.front();
        info.scale = logical.width > 0 && output->modeWidth > 0 ? static_cast<double>(output->modeWidth) / logical.width
                                                                : static_cast<double>(output->scale);
        info.refreshRate = output->refreshMilliHertz / 1000.0;
        info.edid = connectorEdid(drmRoot_, output->name, output->model);
        if (!info.edid && !output->name.empty())
            info.stableID = displayUuidFromName("wayland-output\n" + output->name + "\n" + output->make + "\n" +
                                                output->model + "\n" + output->description);
        result.push_back(std::move(info));
    }
    // A release asked for as an output went.
    if (!connection.owned) wl_display_flush(connection.display);
    return result;
}

}  // namespace vorlith::platform
