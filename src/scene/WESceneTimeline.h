#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

struct WESceneSheet;

// The index of the sheet frame shown at a time in seconds: the frames repeat over the
// sheet's total time; frame 0 for no frames, no total time or a time not above 0.
std::size_t sheetFrame(const WESceneSheet& sheet, double time);

// The keyframe animation of one property, as far as the load reads it: whether a property
// carries a usable animation and its shape. Evaluating keys belongs to the frame loop.
struct WESceneTimeline {
    enum class Mode { loop, mirror, single };

    std::vector<nlohmann::json> tracks;  // one key list per component, as written
    double fps = 0;
    std::int64_t length = 0;  // frames
    Mode mode = Mode::loop;
    bool paused = false;
    std::optional<std::string> parent;

    // A timeline from a property's JSON object ("animation" with "options" and one key list
    // "c0"… per component), or nothing when it has none it can use: no positive "fps", a
    // "length" outside [1, 2147483647), or a track count other than `components`.
    static std::optional<WESceneTimeline> make(const nlohmann::json& property, std::size_t components);

    // The frame position of a playhead time in seconds, by `mode`; 0 for a time that is
    // not finite.
    double frames(double position) const;
    // One value per track at a frame position, mixed between the two whole frames around it.
    std::vector<double> values(double frames) const;
    // A track's value at a whole frame: held before the first key and after the last,
    // stepped where the later key says so, otherwise straight between the two keys.
    static double value(const nlohmann::json& track, std::int64_t frame);
};

}  // namespace vorlith
