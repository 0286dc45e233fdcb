/*
 * Asks a Wayland compositor for its globals over a short-lived connection and returns their
 * interface names. The registry listener fills a local `CompositorOffer` during one roundtrip.
 */
#include "platform/wayland/CompositorOffer.h"

#include <wayland-client.h>

namespace vorlith::platform {
namespace {

void offerAnnounced(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
    static_cast<CompositorOffer*>(data)->interfaces.insert(interface);
}
void offerWithdrawn(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener offerRegistryListener{offerAnnounced, offerWithdrawn};

}  // namespace

std::optional<CompositorOffer> probeCompositor(const char* displayName) {
    wl_display* display = wl_display_connect(displayName);
    if (!display) return std::nullopt;
    CompositorOffer offer;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &offerRegistryListener, &offer);
    // The globals are sent before the roundtrip's reply, so one trip collects the initial set. A
    // negative result means the connection failed.
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!answered) return std::nullopt;
    return offer;
}

}  // namespace vorlith::platform
