#pragma once

#include <array>
#include <optional>

namespace vorlith {

// The scene camera the graph derives from the "general" block and the engine keeps whole.
struct WESceneCamera {
    struct Parallax {
        double amount = 0.5;
        double delay = 0.1;
        double influence = 0.5;
        friend bool operator==(const Parallax&, const Parallax&) = default;
    };
    struct Shake {
        double speed = 3.0;
        double amplitude = 0.5;
        double roughness = 1.0;
        friend bool operator==(const Shake&, const Shake&) = default;
    };

    std::array<double, 2> canvas{0, 0};
    std::optional<Parallax> parallax;
    std::optional<Shake> shake;

    friend bool operator==(const WESceneCamera&, const WESceneCamera&) = default;
};

}  // namespace vorlith
