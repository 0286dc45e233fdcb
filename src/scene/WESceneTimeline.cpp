/*
 * Reads a property's keyframe animation out of scene JSON and evaluates it, and picks the frame of
 * a sprite sheet for a time. `make` checks the numbers once and copies the key lists unparsed. At
 * playback a time in seconds goes through `frames` to a fractional frame position, and `values`
 * turns that into one number per track by asking `value` at two whole frames. Nothing here
 * advances the time or keeps a playhead, so the same input gives the same result.
 */
#include "scene/WESceneTimeline.h"

#include "platform/base/Text.h"
#include "scene/WESceneDrawPlan.h"
#include "scene/WESceneValues.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vorlith {

std::optional<WESceneTimeline> WESceneTimeline::make(const nlohmann::json& property, std::size_t components) {
    const auto* animation = sceneMember(property, "animation");
    if (animation == nullptr || !animation->is_object()) return std::nullopt;
    const auto* options = sceneMember(*animation, "options");
    if (options == nullptr || !options->is_object()) return std::nullopt;
    const auto* fps = sceneMember(*options, "fps");
    const auto* length = sceneMember(*options, "length");
    if (fps == nullptr || length == nullptr || !fps->is_number() || !length->is_number()) return std::nullopt;
    WESceneTimeline timeline;
    timeline.fps = fps->get<double>();
    const double frames = length->get<double>();
    // Written as negated comparisons so that NaN fails too. The upper bound keeps the cast to an
    // integer length in range, and the last test rejects a duration that rounds to zero.
    if (!(timeline.fps > 0) || !(frames >= 1) || !(frames < 2147483647.0) || !(frames / timeline.fps > 0)) {
        return std::nullopt;
    }
    static constexpr std::array<const char*, 4> trackNames = {"c0", "c1", "c2", "c3"};
    // Collection stops at the first gap: with "c0" and "c2" but no "c1" there is one track, so a
    // property of two components gets no timeline.
    for (const char* name : trackNames) {
        const auto* track = sceneMember(*animation, name);
        if (track == nullptr || !track->is_array()) break;
        timeline.tracks.push_back(*track);
    }
    if (timeline.tracks.size() != components) return std::nullopt;
    // The fraction is dropped, so a length of 30.9 plays as 30 frames; being at least 1 before the
    // cast, it stays at least 1.
    timeline.length = static_cast<std::int64_t>(frames);
    if (const auto* mode = sceneMember(*options, "mode"); mode != nullptr && mode->is_string()) {
        // Any other mode text leaves the default, `loop`.
        const std::string lowered = platform::asciiLowercased(mode->get<std::string>());
        if (lowered == "mirror") timeline.mode = Mode::mirror;
        if (lowered == "single") timeline.mode = Mode::single;
    }
    if (const auto* paused = sceneMember(*options, "startpaused"); paused != nullptr && paused->is_boolean()) {
        timeline.paused = paused->get<bool>();
    }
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
            // `fmod` keeps the sign of its first argument, so negative times are shifted up: with
            // a duration of 2 s, -0.5 becomes 1.5.
            at = std::fmod(position, duration);
            if (at < 0) at += duration;
            break;
        case Mode::mirror:
            // One full cycle is there and back. With a duration of 2 s, 3 s lies on the way back
            // and maps to 1 s, which is frame 30 at 30 fps.
            at = std::fmod(position, 2 * duration);
            if (at < 0) at += 2 * duration;
            if (at > duration) at = 2 * duration - at;
            break;
        case Mode::single: at = std::clamp(position, 0.0, duration); break;
    }
    return at * fps;
}

std::vector<double> WESceneTimeline::values(double frames) const {
    // Without this the clamp below would get an upper bound under its lower one, which is
    // undefined.
    if (length < 1) return std::vector<double>(tracks.size(), 0.0);
    const auto last = static_cast<double>(length);
    const double position = std::isfinite(frames) ? std::clamp(frames, 0.0, last) : 0;
    // Capped one short of the end so that `next` is still a frame of the timeline. At position 60
    // of 60, `whole` is 59 and the fraction 1, which gives exactly frame 60.
    const std::int64_t whole = std::clamp<std::int64_t>(static_cast<std::int64_t>(position), 0, length - 1);
    const double fraction = std::clamp(position - static_cast<double>(whole), 0.0, 1.0);
    const std::int64_t next = std::min(whole + 1, length);
    std::vector<double> result;
    result.reserve(tracks.size());
    for (const nlohmann::json& track : tracks) {
        result.push_back((1 - fraction) * value(track, whole) + fraction * value(track, next));
    }
    return result;
}

// Scans all keys for the nearest one at or before the frame and the nearest one after it, so the
// list need not be sorted. Entries without a numeric "frame" and "value" are skipped.
double WESceneTimeline::value(const nlohmann::json& track, std::int64_t frame) {
    struct Key {
        double frame = 0, value = 0;
        bool step = false;
    };
    std::optional<Key> before, after;
    for (const nlohmann::json& entry : track) {
        const auto* at = sceneMember(entry, "frame");
        const auto* value = sceneMember(entry, "value");
        if (at == nullptr || value == nullptr || !at->is_number() || !value->is_number()) continue;
        const auto* step = sceneMember(entry, "step");
        const Key key{std::trunc(at->get<double>()), value->get<double>(),
                      step != nullptr && step->is_boolean() && step->get<bool>()};
        if (!std::isfinite(key.frame) || !std::isfinite(key.value)) continue;
        // Of several keys on the same frame, the last listed wins here, while the strict
        // comparison below keeps the first listed.
        if (key.frame <= static_cast<double>(frame) && (!before || key.frame >= before->frame)) before = key;
        if (key.frame > static_cast<double>(frame) && (!after || key.frame < after->frame)) after = key;
    }
    if (!before && !after) return 0;
    if (!before) return after->value;
    if (!after || after->step) return before->value;
    // The divisor is above zero because `before` is at or before the frame and `after` beyond it.
    // Keys 0 at frame 0 and 5 at frame 10 give t = 0.4 and a value of 2 at frame 4.
    const double t = (static_cast<double>(frame) - before->frame) / (after->frame - before->frame);
    return before->value + t * (after->value - before->value);
}

std::size_t sheetFrame(const WESceneSheet& sheet, double time) {
    const std::size_t count = std::min(sheet.frames.size(), sheet.ends.size());
    if (count == 0) return 0;
    const double total = sheet.ends[count - 1];
    if (!(total > 0) || !std::isfinite(time) || !(time > 0) || count == 1) return 0;
    const double into = std::fmod(time, total);
    const auto end = sheet.ends.begin() + static_cast<std::ptrdiff_t>(count);
    // `ends` holds running end times and must ascend for this search. With ends 1, 3, 6 and time
    // 7, `into` is 1 and the first end above it is 3, so frame 1 shows: a frame's end already
    // belongs to the next one.
    const auto first = std::upper_bound(sheet.ends.begin(), end, into);
    return first == end ? count - 1 : static_cast<std::size_t>(first - sheet.ends.begin());
}

}  // namespace vorlith
