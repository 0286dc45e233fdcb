#pragma once

// The hover, press and click state of the pointer over a scene's hooked layers, turned once
// a script step into the ordered cursor hook calls the prelude makes. Pure: the hit test is
// handed in.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

struct WESceneCursor {
    // Output pixels from the top-left corner, or scene units for world positions.
    using Point = std::array<double, 2>;

    // The index into the prelude's hook names.
    enum class Hook : int { enter = 0, leave = 1, move = 2, down = 3, up = 4, click = 5 };

    struct Button {
        bool down = false;
        std::optional<Point> at;
        // A release that came while the pointer was away and gave no position.
        bool off = false;
        friend bool operator==(const Button&, const Button&) = default;
    };

    struct Hit {
        std::int64_t object = 0;
        Point local{0, 0};
        std::optional<std::string> hitBox;
        friend bool operator==(const Hit&, const Hit&) = default;
    };

    struct Call {
        Hook hook = Hook::move;
        std::int64_t object = 0;  // -1: the scene's own scripts
        Point world{0, 0};
        Point local{0, 0};
        Point screen{0, 0};
        bool held = false;
        std::optional<std::string> hitBox;
        friend bool operator==(const Call&, const Call&) = default;
    };

    struct Answer {
        Point world{0, 0};
        std::vector<Hit> hits;
    };
    using HitTest = std::function<Answer(const Point&)>;

    // Presses and releases that wait between two script steps; more are dropped.
    static constexpr std::size_t maxButtons = 64;

    std::vector<Button> buttons;
    std::vector<std::int64_t> hovered;
    std::vector<std::int64_t> pressed;
    bool held = false;
    std::optional<Point> last;
    bool away = false;

    static std::optional<Hook> hook(int raw);

    // The calls of one step: the queued buttons oldest first, then the pointer's move or
    // its leaving. `scene`: the scene's own scripts have cursor hooks.
    std::vector<Call> calls(const std::optional<Point>& pointer, bool gone, bool scene, const HitTest& hits);

    // "[[hook,object,wx,wy,lx,ly,sx,sy,held,hitBox],…]".
    static std::string json(const std::vector<Call>& calls);

private:
    // Moves to `point`: leave, enter and move calls.
    Answer move(const Point& point, bool scene, const HitTest& hits, std::vector<Call>& out);
    void leaveAll(const HitTest& hits, std::vector<Call>& out);
};

}  // namespace vorlith
