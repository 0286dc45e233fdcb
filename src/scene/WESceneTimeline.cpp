#include "scene/WESceneTimeline.h"

#include "platform/base/Text.h"
#include "scene/WESceneValues.h"

#include <array>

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
    if (!(timeline.fps > 0) || !(frames >= 1) || !(frames < 2147483647.0) || !(frames / timeline.fps > 0)) {
        return std::nullopt;
    }
    static constexpr std::array<const char*, 4> trackNames = {"c0", "c1", "c2", "c3"};
    for (const char* name : trackNames) {
        const auto* track = sceneMember(*animation, name);
        if (track == nullptr || !track->is_array()) break;
        timeline.tracks.push_back(*track);
    }
    if (timeline.tracks.size() != components) return std::nullopt;
    timeline.length = static_cast<std::int64_t>(frames);
    if (const auto* mode = sceneMember(*options, "mode"); mode != nullptr && mode->is_string()) {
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

}  // namespace vorlith
