/*
 * Keeps a record for each compositor output and answers from it where outputs and points lie in
 * the layout. Registry announcements are passed in by the owner; binding an output or the
 * xdg-output manager attaches listeners, and their events fill the records the queries read. The
 * two kinds of global may come in either order, as an output bound first gets its xdg-output when
 * the manager appears. The objects belong to the owner's connection, so the layout must be
 * destroyed while that is still open.
 */
#include "platform/wayland/OutputLayout.h"

#include <wayland-client.h>

#include "xdg-output-unstable-v1-client.h"

#include <algorithm>

namespace vorlith::platform {

// The listeners hold the address of this record, so it must not move or be copied; the map
// therefore keeps it behind a unique_ptr.
struct OutputLayout::Output {
    wl_output* output = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    // Logical pixels (points) of the compositor's layout.
    Rect logical;
    int modeWidth = 0, modeHeight = 0, scale = 1;
    bool hasLogical = false;

    ~Output() {
        if (xdgOutput) zxdg_output_v1_destroy(xdgOutput);
        // The release request exists from version 3 on; for an output bound lower, only the
        // client's own object can be destroyed.
        if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(output);
        else
            wl_output_destroy(output);
    }

    // Without xdg-output a mode of 3840x2160 at scale 2 gives 1920x1080 at the origin.
    Rect place() const {
        if (hasLogical) return logical;
        return Rect{0, 0, static_cast<double>(modeWidth) / scale, static_cast<double>(modeHeight) / scale};
    }

    static void geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                         const char*, const char*, std::int32_t) {}
    static void mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
                     std::int32_t) {
        // A compositor may list modes that are not in use; only the current one gives the size.
        if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
        auto* self = static_cast<Output*>(data);
        self->modeWidth = std::max(width, 0);
        self->modeHeight = std::max(height, 0);
    }
    static void done(void*, wl_output*) {}
    static void scaleFactor(void* data, wl_output*, std::int32_t factor) {
        // At least 1, because place() divides by it.
        static_cast<Output*>(data)->scale = std::max(factor, 1);
    }
    // The output is bound at version 3, which has no name nor description; a compositor that
    // sends them all the same must not end the program, as libwayland does for an event
    // without a listener.
    static void text(void*, wl_output*, const char*) {}
    // The entries stand in the order of the protocol's events; the two text handlers are for name
    // and description.
    static constexpr wl_output_listener outputListener{geometry, mode, done, scaleFactor, text, text};

    static void logicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
        auto* self = static_cast<Output*>(data);
        self->logical.x = x;
        self->logical.y = y;
        self->hasLogical = true;
    }
    static void logicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
        auto* self = static_cast<Output*>(data);
        self->logical.width = std::max(width, 0);
        self->logical.height = std::max(height, 0);
        // Either event alone switches place() over to the logical rectangle.
        self->hasLogical = true;
    }
    static void xdgDone(void*, zxdg_output_v1*) {}
    static void xdgName(void*, zxdg_output_v1*, const char*) {}
    static void xdgDescription(void*, zxdg_output_v1*, const char*) {}
    static constexpr zxdg_output_v1_listener xdgOutputListener{logicalPosition, logicalSize, xdgDone, xdgName,
                                                               xdgDescription};
};

OutputLayout::OutputLayout() = default;

OutputLayout::~OutputLayout() {
    // Cleared by hand, since the members would otherwise be destroyed after this body and the
    // xdg-outputs would outlive their manager.
    outputs_.clear();
    if (xdgOutputs_) zxdg_output_manager_v1_destroy(xdgOutputs_);
}

void OutputLayout::watchPlace(Output& output) {
    // Called from both sides, when an output comes and when the manager does; whichever is second
    // finds both, and an output gets no second xdg-output.
    if (!xdgOutputs_ || output.xdgOutput) return;
    output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(xdgOutputs_, output.output);
    zxdg_output_v1_add_listener(output.xdgOutput, &Output::xdgOutputListener, &output);
}

bool OutputLayout::announced(wl_registry* registry, std::uint32_t name, std::string_view interface,
                             std::uint32_t version) {
    if (interface == wl_output_interface.name) {
        // A repeated name still counts as handled, so the caller does not look at it further.
        if (outputs_.contains(name)) return true;
        auto output = std::make_unique<Output>();
        output->output = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min<std::uint32_t>(version, 3)));
        wl_output_add_listener(output->output, &Output::outputListener, output.get());
        watchPlace(*output);
        outputs_[name] = std::move(output);
        return true;
    }
    if (interface == zxdg_output_manager_v1_interface.name) {
        if (xdgOutputs_) return true;
        xdgOutputs_ = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min<std::uint32_t>(version, 2)));
        // Catches up on the outputs that were announced before the manager.
        for (auto& [outputName, output] : outputs_) watchPlace(*output);
        return true;
    }
    return false;
}

wl_output* OutputLayout::withdrawn(std::uint32_t name) {
    auto found = outputs_.find(name);
    if (found == outputs_.end()) return nullptr;
    // Read before the erase destroys the record. The caller gets a pointer to an object already
    // released, fit for comparing or a null check but not for requests.
    wl_output* gone = found->second->output;
    outputs_.erase(found);
    return gone;
}

std::optional<Rect> OutputLayout::place(const wl_output* output) const {
    for (const auto& [name, listed] : outputs_)
        if (listed->output == output) return listed->place();
    return std::nullopt;
}

std::optional<Rect> OutputLayout::outputAt(double x, double y) const {
    for (const auto& [name, listed] : outputs_) {
        const Rect place = listed->place();
        // The right and bottom edges are left out, so with two outputs 640 wide side by side x =
        // 640 belongs to the second alone.
        if (x >= place.minX() && x < place.maxX() && y >= place.minY() && y < place.maxY()) return place;
    }
    return std::nullopt;
}

Rect maximizedOn(const Rect& output) {
    constexpr double margin = 2;
    // An output of 640x480 at the origin gives 636x476 at (2, 2).
    return Rect{output.x + margin, output.y + margin, output.width - 2 * margin, output.height - 2 * margin};
}

Rect OutputLayout::fromPrimary(const Rect& rect) const {
    if (outputs_.empty()) return rect;
    // The map is sorted, so the first output is the one with the lowest registry name. With it at
    // x = 1920, a rectangle at x = 2000 becomes x = 80.
    const Rect primary = outputs_.begin()->second->place();
    return Rect{rect.x - primary.x, rect.y - primary.y, rect.width, rect.height};
}

}  // namespace vorlith::platform
