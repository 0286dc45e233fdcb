/*
 * Turns a property's JSON animation into keyframe tracks and evaluates them at a playhead time.
 * `make` validates the options, reads one track per component, applies the relative offset and the
 * loop closure, and yields nothing if the basics do not fit. At playback, `frames` maps seconds to
 * a frame position by mode, and `values` takes that position and mixes the results of `value` at
 * the two whole frames around it. Evaluation relies on the strictly increasing key frames that
 * `keys` and `wrapped` maintain, and it changes no state, so the caller keeps the playhead.
 */
#include "scene/graph/WESceneTimeline.h"

#include "platform/base/Text.h"
#include "scene/graph/WESceneValues.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vorlith {

// Takes a pointer so that the result of a member lookup can be passed straight in; a missing
// member then reads like one of the wrong type.
std::optional<double> WESceneTimeline::number(const nlohmann::json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    const double number = value->get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// Strict on purpose of the type: the number 1 or the string "true" counts as false.
bool WESceneTimeline::isTrue(const nlohmann::json* value) {
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::array<double, 2> WESceneTimeline::handle(const nlohmann::json* value) {
    if (value == nullptr || !value->is_object()) return {0, 0};
    // Only an explicit false switches the handle off; a missing or non-Boolean "enabled" leaves it
    // on.
    if (const auto* enabled = sceneMember(*value, "enabled");
        enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>()) {
        return {0, 0};
    }
    return {number(sceneMember(*value, "x")).value_or(0), number(sceneMember(*value, "y")).value_or(0)};
}

std::vector<WESceneTimeline::Key> WESceneTimeline::keys(const nlohmann::json& array) {
    std::vector<Key> result;
    if (!array.is_array()) return result;
    // The cap counts elements looked at, not keys accepted, so unusable elements use it up as
    // well.
    const std::size_t count = std::min(array.size(), maxKeys);
    for (std::size_t i = 0; i < count; ++i) {
        const nlohmann::json& element = array[i];
        if (!element.is_object()) continue;
        const auto frame = number(sceneMember(element, "frame"));
        const auto value = number(sceneMember(element, "value"));
        // The magnitude check has to come before the cast below, since converting a double outside
        // the integer's range is undefined.
        if (!frame || !value || !(std::fabs(*frame) < frameLimit)) continue;
        Key key;
        // Truncation can make frames collide: 3.2 and 3.9 both become 3, and the second is then
        // dropped. -0.5 becomes 0 and is accepted as a first key.
        key.frame = static_cast<std::int64_t>(std::trunc(*frame));
        key.value = *value;
        // Keys are taken in the order written: one that does not move forward is dropped
        // rather than sorted in, so a reordered file cannot reshape the other segments.
        if (result.empty() ? key.frame < 0 : key.frame <= result.back().frame) continue;
        // A step key keeps zero handles, so the segment that leaves it also starts without a front
        // handle.
        if (isTrue(sceneMember(element, "step"))) {
            key.step = true;
        } else {
            key.front = handle(sceneMember(element, "front"));
            key.back = handle(sceneMember(element, "back"));
        }
        result.push_back(key);
    }
    return result;
}

std::vector<WESceneTimeline::Key> WESceneTimeline::wrapped(std::vector<Key> track, std::int64_t length) {
    if (track.size() < 2) return track;
    while (track.size() >= 2 && track.back().frame > length) track.pop_back();
    if (track.size() < 2) return track;
    // With length 30 and keys at 0, 20 and 40, the key at 40 is already gone and one is added at
    // 30. A key already at 30 is reused and its value overwritten. This must precede taking the
    // reference below, because `push_back` may reallocate.
    if (track.back().frame < length) track.push_back(Key{length, 0, {0, 0}, {0, 0}, false});
    Key& closing = track.back();
    closing.value = track.front().value;
    // A first handle of (0.5, 2) gives a closing one of (-0.5, -2).
    closing.back = {-track.front().front[0], -track.front().front[1]};
    return track;
}

std::optional<WESceneTimeline> WESceneTimeline::make(const nlohmann::json& property, std::size_t components) {
    if (!property.is_object()) return std::nullopt;
    const auto* animation = sceneMember(property, "animation");
    if (animation == nullptr || !animation->is_object()) return std::nullopt;
    const auto* options = sceneMember(*animation, "options");
    if (options == nullptr || !options->is_object()) return std::nullopt;
    const auto fps = number(sceneMember(*options, "fps"));
    const auto frames = number(sceneMember(*options, "length"));
    if (!fps || !frames) return std::nullopt;
    // Written as negated comparisons so that anything not clearly in range is refused. The upper
    // bound also keeps the later cast of the length to an integer valid.
    if (!(*fps > 0) || !(*frames >= 1) || !(*frames < frameLimit) || !(*frames / *fps > 0)) return std::nullopt;
    WESceneTimeline timeline;
    timeline.fps = *fps;
    static constexpr std::array<const char*, 4> trackNames = {"c0", "c1", "c2", "c3"};
    for (const char* name : trackNames) {
        const auto* track = sceneMember(*animation, name);
        // Tracks must be contiguous: "c0" and "c2" without "c1" count as one track. An empty array
        // still counts and evaluates to 0.
        if (track == nullptr || !track->is_array()) break;
        timeline.tracks.push_back(keys(*track));
    }
    if (timeline.tracks.size() != components) return std::nullopt;
    // A relative animation moves around the property's own value: whatever "relative" holds,
    // its presence offsets the first three components (a fourth is never offset).
    if (sceneMember(*animation, "relative") != nullptr) {
        if (const auto base = WESceneValues::numbersOf(sceneMember(property, "value"))) {
            // A base value with fewer components than tracks offsets only those it has: two
            // numbers and four tracks move the first two.
            const std::size_t offsets = std::min({timeline.tracks.size(), std::size_t{3}, base->size()});
            for (std::size_t i = 0; i < offsets; ++i) {
                // Handles need no change, as their y is relative to the key's value.
                for (Key& key : timeline.tracks[i]) key.value += (*base)[i];
            }
        }
    }
    // A fractional length loses its fraction, 30.9 becoming 30. The loop closure below needs this
    // final value.
    timeline.length = static_cast<std::int64_t>(*frames);
    if (isTrue(sceneMember(*options, "wraploop"))) {
        for (auto& track : timeline.tracks) track = wrapped(std::move(track), timeline.length);
    }
    // Case does not matter, and an unknown name leaves the default loop.
    if (const auto* mode = sceneMember(*options, "mode"); mode != nullptr && mode->is_string()) {
        const std::string lowered = platform::asciiLowercased(mode->get<std::string>());
        if (lowered == "mirror") timeline.mode = Mode::mirror;
        if (lowered == "single") timeline.mode = Mode::single;
    }
    timeline.paused = isTrue(sceneMember(*options, "startpaused"));
    if (const auto* parent = sceneMember(*options, "parent"); parent != nullptr && parent->is_object()) {
        if (const auto* key = sceneMember(*parent, "key"); key != nullptr && key->is_string()) {
            timeline.parent = key->get<std::string>();
        }
    }
    return timeline;
}

double WESceneTimeline::frames(double position) const {
    const double duration = static_cast<double>(length) / fps;
    // A timeline never made by `make` has no duration to map into.
    if (!std::isfinite(position) || !(duration > 0) || !std::isfinite(duration)) return 0;
    double at = 0;
    switch (mode) {
        case Mode::loop:
            // `fmod` keeps the sign of the position: with a duration of 2 s, -0.5 stays -0.5 and
            // is moved to 1.5. A position of exactly 2 gives 0, so a loop restarts there instead
            // of showing its last frame.
            at = std::fmod(position, duration);
            if (at < 0) at += duration;
            break;
        case Mode::mirror:
            // One period is there and back: with a duration of 2 s, position 3 folds to 4 - 3 = 1.
            at = std::fmod(position, 2 * duration);
            if (at < 0) at += 2 * duration;
            if (at > duration) at = 2 * duration - at;
            break;
        case Mode::single: at = std::clamp(position, 0.0, duration); break;
    }
    return at * fps;
}

std::vector<double> WESceneTimeline::values(double frames) const {
    // Also keeps the clamp below valid, whose upper bound `length - 1` must not fall under 0.
    if (length < 1) return std::vector<double>(tracks.size(), 0.0);
    const auto last = static_cast<double>(length);
    const double position = std::isfinite(frames) && frames > 0 ? std::min(frames, last) : 0;
    // Stops one short of the end so that `next` stays within the length: at position 30 of 30,
    // `whole` is 29 and `fraction` 1, which yields exactly the value at frame 30.
    const std::int64_t whole = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(position)), 0, length - 1);
    const double fraction = std::clamp(position - static_cast<double>(whole), 0.0, 1.0);
    const std::int64_t next = std::min(whole + 1, length);
    std::vector<double> result;
    result.reserve(tracks.size());
    for (const auto& track : tracks) {
        // Position 12.25 takes 0.75 of frame 12 and 0.25 of frame 13. A step therefore ramps over
        // the one frame before its key rather than jumping between frames.
        result.push_back((1 - fraction) * value(track, whole) + fraction * value(track, next));
    }
    return result;
}

namespace {

// One coordinate of a cubic Bézier curve; `value` uses it on x to find t and on y to read the
// result.
double bezier(double t, double p0, double p1, double p2, double p3) {
    const double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

}  // namespace

double WESceneTimeline::value(std::span<const Key> track, std::int64_t frame) {
    if (track.empty()) return 0;
    if (frame <= track.front().frame) return track.front().value;
    if (frame >= track.back().frame) return track.back().value;
    // The first key after `frame`; the first key is at or before it, so `next` is never it.
    const auto next = std::upper_bound(track.begin() + 1, track.end(), frame,
                                       [](std::int64_t f, const Key& key) { return f < key.frame; });
    const Key& after = *next;
    const Key& before = *(next - 1);
    // On a key the stored value is returned exactly, without the tolerance of the search below.
    if (frame == before.frame || after.step) return before.value;

    const auto x0 = static_cast<double>(before.frame);
    const auto x3 = static_cast<double>(after.frame);
    // For keys at 0 and 20, a front x of 0.5 puts the control point at 5 and a back x of -0.5 puts
    // the other at 15.
    const double half = (x3 - x0) * 0.5;
    const double x1 = x0 + half * before.front[0];
    const double x2 = x3 + half * after.back[0];
    const double y0 = before.value;
    const double y1 = y0 + before.front[1];
    const double y3 = after.value;
    const double y2 = y3 + after.back[1];

    // The curve's x is not linear in t once the handles move sideways, so t is found by
    // bisection on x; 64 halvings bound the work for any handles.
    const auto target = static_cast<double>(frame);
    double t = 0;
    // The first step is half of this, and the steps together stay below 0.999. For keys at 0 and
    // 10 with zero handles, frame 5 is found after one step: t = 0.4995 gives x = 4.9925, within
    // the 0.01 frame tolerance.
    double stepSize = 0.999;
    for (int i = 0; i < 64; ++i) {
        const double x = bezier(t, x0, x1, x2, x3);
        if (std::fabs(x - target) < 0.01) break;
        stepSize *= 0.5;
        t += x > target ? -stepSize : stepSize;
    }
    t = std::clamp(t, 0.0, 1.0);
    return bezier(t, y0, y1, y2, y3);
}

}  // namespace vorlith
