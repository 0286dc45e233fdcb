#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlith {

// The keyframe animation of one property (one to four components): cubic segments between
// keys whose handles shape the easing, evaluated at whole frames and mixed linearly between
// them.
struct WESceneTimeline {
    enum class Mode { loop, mirror, single };

    struct Key {
        std::int64_t frame = 0;
        double value = 0;
        // Offsets of the segment's control points: x in half segment lengths, y in value units.
        std::array<double, 2> front{0, 0};
        std::array<double, 2> back{0, 0};
        // The segment that ends here holds the previous key's value until this frame.
        bool step = false;

        friend bool operator==(const Key&, const Key&) = default;
    };

    // Keys read from a track: at most this many elements of its array are looked at.
    static constexpr std::size_t maxKeys = 1024;
    // Frames and lengths stay below this magnitude.
    static constexpr double frameLimit = 2147483647.0;

    std::vector<std::vector<Key>> tracks;  // one per component, frames strictly increasing
    double fps = 0;
    std::int64_t length = 0;  // frames
    Mode mode = Mode::loop;
    bool paused = false;
    std::optional<std::string> parent;

    friend bool operator==(const WESceneTimeline&, const WESceneTimeline&) = default;

    // A timeline from a property's JSON object ("animation" with "options" and one key list
    // "c0"… per component), or nothing when it has none it can use: no positive "fps", a
    // "length" outside [1, 2147483647), or a track count other than `components`.
    static std::optional<WESceneTimeline> make(const nlohmann::json& property, std::size_t components);

    // The frame position of a playhead time in seconds, by `mode`; 0 for a time that is
    // not finite.
    double frames(double position) const;
    // One value per track at a frame position: the curve is evaluated at the two whole frames
    // around it and mixed linearly between them.
    std::vector<double> values(double frames) const;
    // A track's value at a whole frame: held before the first key and after the last, held
    // into a step key, otherwise on the cubic segment between the two keys around it.
    static double value(std::span<const Key> track, std::int64_t frame);

    // The keys of a JSON array: elements that are no key, that do not move forward from the
    // last accepted key or start before frame 0 are dropped, never reordered.
    static std::vector<Key> keys(const nlohmann::json& array);
    // A track closed into a seamless loop of `length` frames: keys beyond the end dropped,
    // a key at the end that repeats the first key's value and mirrors its outgoing handle.
    static std::vector<Key> wrapped(std::vector<Key> track, std::int64_t length);

    // A JSON number that is no Boolean and is finite.
    static std::optional<double> number(const nlohmann::json* value);
    static bool isTrue(const nlohmann::json* value);
    // A handle object's (x, y); (0, 0) when it is no object or is switched off.
    static std::array<double, 2> handle(const nlohmann::json* value);
};

}  // namespace vorlith
