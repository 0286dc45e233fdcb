#pragma once

#include "platform/values/Geometry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

struct wl_output;
struct wl_registry;
struct zxdg_output_manager_v1;

namespace vorlith::platform {

// Where the compositor's outputs lie in its logical layout, as a window list on a connection
// of its own needs them: from xdg-output where offered, else an output's mode in points at the
// origin, all a lone output needs. Fed by the connection's registry; main thread only.
class OutputLayout {
public:
    OutputLayout();
    ~OutputLayout();
    OutputLayout(const OutputLayout&) = delete;
    OutputLayout& operator=(const OutputLayout&) = delete;

    // Binds the global when it is an output or the xdg-output manager; whether it was one.
    bool announced(wl_registry* registry, std::uint32_t name, std::string_view interface, std::uint32_t version);
    // Forgets the output the withdrawn global was; that output, or null when it was none.
    wl_output* withdrawn(std::uint32_t name);

    // The output's place in the layout; none for an output not (or no longer) known.
    std::optional<Rect> place(const wl_output* output) const;
    // The place of the output that holds the point; none when none does.
    std::optional<Rect> outputAt(double x, double y) const;
    // A rectangle of the layout in the global space: from the top left of the first output,
    // which plays the primary display as it does for the monitors.
    Rect fromPrimary(const Rect& rect) const;

private:
    struct Output;
    void watchPlace(Output& output);

    zxdg_output_manager_v1* xdgOutputs_ = nullptr;
    // By the registry's name.
    std::map<std::uint32_t, std::unique_ptr<Output>> outputs_;
};

// What a maximised window on `output` is listed as where the compositor does not say what its
// panels leave: the output but a two-point margin on every side, less than the tolerance a
// maximised window is measured with and more than the point a full-screen one is.
Rect maximizedOn(const Rect& output);

}  // namespace vorlith::platform
