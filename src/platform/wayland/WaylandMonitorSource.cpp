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

struct WaylandMonitorSource::Connection {
    wl_display* display = nullptr;
    bool owned = false;
    ~Connection() {
        if (display && owned) wl_display_disconnect(display);
    }
};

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
    ~Output() {
        if (xdgOutput) zxdg_output_v1_destroy(xdgOutput);
        if (output) {
            if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
                wl_output_release(output);
            else
                wl_output_destroy(output);
        }
    }
};

struct Registry {
    std::vector<std::unique_ptr<Output>> outputs;
    zxdg_output_manager_v1* xdgOutputs = nullptr;
};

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

void globalAnnounced(void* data, wl_registry* registry, std::uint32_t globalName, const char* interface,
                     std::uint32_t version) {
    auto* state = static_cast<Registry*>(data);
    const std::string_view offered(interface);
    if (offered == wl_output_interface.name) {
        auto output = std::make_unique<Output>();
        output->globalName = globalName;
        output->output = static_cast<wl_output*>(
            wl_registry_bind(registry, globalName, &wl_output_interface, std::min<std::uint32_t>(version, 4)));
        wl_output_add_listener(output->output, &outputListener, output.get());
        state->outputs.push_back(std::move(output));
    } else if (offered == zxdg_output_manager_v1_interface.name) {
        state->xdgOutputs = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, globalName, &zxdg_output_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
    }
}
void globalWithdrawn(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener outputRegistryListener{globalAnnounced, globalWithdrawn};

}  // namespace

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
    connection_->display = shared ? shared : wl_display_connect(nullptr);
    connection_->owned = !shared;
}

WaylandMonitorSource::~WaylandMonitorSource() = default;

std::vector<MonitorInfo> WaylandMonitorSource::monitors() {
    std::vector<MonitorInfo> result;
    wl_display* display = connection_->display;
    if (!display) return result;
    Registry state;
    // Read on a queue of our own: on a shared connection its owner's dispatching never sees
    // these events, nor we its. What is made from the registry is read on the same queue.
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry, &outputRegistryListener, &state);
    const auto roundtrip = [&] { return wl_display_roundtrip_queue(display, queue) >= 0; };
    // The globals; then the outputs' first descriptions and the xdg-outputs asked for here.
    bool answered = roundtrip();
    if (answered && state.xdgOutputs) {
        for (auto& output : state.outputs) {
            output->xdgOutput = zxdg_output_manager_v1_get_xdg_output(state.xdgOutputs, output->output);
            zxdg_output_v1_add_listener(output->xdgOutput, &xdgOutputListener, output.get());
        }
    }
    answered = answered && roundtrip() && roundtrip();
    if (answered) {
        const double primaryScale = state.outputs.empty() ? 1.0 : [&] {
            const Output& first = *state.outputs.front();
            if (first.logical && first.logical->width > 0 && first.modeWidth > 0)
                return static_cast<double>(first.modeWidth) / first.logical->width;
            return static_cast<double>(first.scale);
        }();
        for (const auto& output : state.outputs) {
            MonitorInfo info;
            info.number = output->globalName;
            info.name = output->name;
            // Without xdg-output: the compositor's place of the output and its mode in points.
            PixelRect logical = output->logical.value_or(PixelRect{output->geometryX, output->geometryY,
                                                                   output->modeWidth / output->scale,
                                                                   output->modeHeight / output->scale});
            auto scaled = [&](int value) { return static_cast<int>(std::lround(value * primaryScale)); };
            info.bounds =
                PixelRect{scaled(logical.x), scaled(logical.y), scaled(logical.width), scaled(logical.height)};
            info.isPrimary = &output == &state.outputs.front();
            info.scale = logical.width > 0 && output->modeWidth > 0
                             ? static_cast<double>(output->modeWidth) / logical.width
                             : static_cast<double>(output->scale);
            info.refreshRate = output->refreshMilliHertz / 1000.0;
            info.edid = connectorEdid(drmRoot_, output->name, output->model);
            if (!info.edid && !output->name.empty())
                info.stableID = displayUuidFromName("wayland-output\n" + output->name + "\n" + output->make + "\n" +
                                                    output->model + "\n" + output->description);
            result.push_back(std::move(info));
        }
    }
    state.outputs.clear();
    if (state.xdgOutputs) zxdg_output_manager_v1_destroy(state.xdgOutputs);
    wl_registry_destroy(registry);
    wl_display_flush(display);
    wl_event_queue_destroy(queue);
    return result;
}

}  // namespace vorlith::platform
